#pragma once
// A worker that processes one image: reads the source, writes the destination.
// Neither image is owned; the owner must not touch them while the worker runs.

#include "processors/AbortableThread.h"

#include <QImage>

namespace tamrel {

class ProcessorThread : public AbortableThread {
    Q_OBJECT
public:
    ProcessorThread(QImage* destination, const QImage* source, QObject* parent = nullptr)
        : AbortableThread(parent), m_destination(destination), m_source(source)
    {
    }

protected:
    QImage* m_destination;
    const QImage* m_source;
};

}  // namespace tamrel
