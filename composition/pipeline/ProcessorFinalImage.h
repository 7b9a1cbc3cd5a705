#pragma once
// The background worker that composes the document's layer job onto a
// canvas-sized picture and encodes it as JPEG at the job's target size.

#include "pipeline/FinalImageJob.h"
#include "processors/AbortableThread.h"

#include <QByteArray>
#include <QImage>

#include <functional>

class ProcessorFinalImage : public tamrel::AbortableThread {
    Q_OBJECT
public:
    ProcessorFinalImage() = default;
    ~ProcessorFinalImage() override { stopBeforeDestruction(); }

    // Only while the worker is stopped.
    void setJob(const FinalImageJob& job) { m_job = job; }
    const FinalImageJob& job() const { return m_job; }

    // For tests of the ways out of the program: while set, every job's encode
    // calls began() as it starts, is then held until its job is aborted (or
    // letGo, when set, answers true: a test that lets the work go),
    // encodes with the real writer and calls ended() once that returns. The
    // calls come from the encoding thread. Null functions end the hold.
    struct EncodeHold {
        std::function<void()> began;
        std::function<void()> ended;
        std::function<bool()> letGo;
    };
    static void setEncodeHold(const EncodeHold& hold);
    // For tests: while set, called from the working thread as each band of
    // rows the canvas is filled, drawn or made opaque in begins.
    static void setBandHook(const std::function<void()>& hook);

signals:
    // The job has a canvas and composing begins.
    void started();
    // The composed picture as decoded from its encoding, and the encoded bytes.
    void finalImageDone(const QImage& image, const QByteArray& bytes);

protected:
    void run() override;

private:
    FinalImageJob m_job;
};
