#pragma once
// JPEG encoding to a target size: searches the quality whose encoding comes
// within 2 % below the target, and shows the result in the destination.

#include "processors/ProcessorThread.h"

#include <QByteArray>

#include <atomic>

#include <functional>

namespace tamrel {

class ProcessorJPEG : public ProcessorThread {
    Q_OBJECT
public:
    // Encodes the picture at the quality into the bytes; false when it fails.
    using Encoder = std::function<bool(const QImage& image, int quality, QByteArray& bytes)>;

    ProcessorJPEG(QImage* destination, const QImage* source, unsigned int targetSize);

    unsigned int targetSize() const { return m_targetSize; }
    // The bytes of the last encoding done (empty when none was done or it failed).
    const QByteArray& encoded() const { return m_encoded; }

    // Replaces the JPEG encoder (tests count and steer the encodings). The
    // one in place stops within the picture once the processor is aborted.
    void setEncoder(Encoder encoder) { m_encoder = std::move(encoder); }
    // Fails, soon after it is set, once stop is set.
    static bool encodeJpeg(const QImage& image, int quality, QByteArray& bytes,
                           const std::atomic<bool>* stop = nullptr);

    ~ProcessorJPEG() override { stopBeforeDestruction(); }

protected:
    void run() override;

private:
    unsigned int m_targetSize;
    QByteArray m_encoded;
    Encoder m_encoder;
};

}  // namespace tamrel
