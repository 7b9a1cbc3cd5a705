#pragma once
// The background worker that composes the document's layer job onto a
// canvas-sized picture and encodes it as JPEG at the job's target size.

#include "pipeline/FinalImageJob.h"
#include "processors/AbortableThread.h"

#include <QByteArray>
#include <QImage>

class ProcessorFinalImage : public tamrel::AbortableThread {
    Q_OBJECT
public:
    ProcessorFinalImage() = default;
    ~ProcessorFinalImage() override { stopBeforeDestruction(); }

    // Only while the worker is stopped.
    void setJob(const FinalImageJob& job) { m_job = job; }
    const FinalImageJob& job() const { return m_job; }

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
