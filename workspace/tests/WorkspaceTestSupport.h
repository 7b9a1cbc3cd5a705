#pragma once
// Shared by the workspace tests: photographs drawn in the test, a recording
// engine in front of the real one, and waits on the engine thread.

#include "engine/ZorvecEngine.h"
#include "model/ZorvecThread.h"
#include "testing/QtPrinting.h"
#include "testing/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>

#include <ostream>

namespace wstest {

using ::waitUntil;

// A two-colour photograph: a red block on a blue background.
inline QImage twoColourPhoto(int width = 160, int height = 120, QRect object = QRect(30, 30, 110, 60))
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 70, 200));
    QPainter painter(&image);
    painter.fillRect(object, QColor(220, 40, 30));
    return image;
}

// Waits, running the event loop, until the thread has nothing queued or
// running; false only when the run hung (the hang guard).
inline bool waitIdle(ZorvecThread& thread, const Awaited& awaited = Awaited())
{
    return waitGuarded(
        [&](int ms) {
            QElapsedTimer clock;
            clock.start();
            while (thread.isBusy() || thread.queueLength() > 0) {
                const qint64 left = ms - clock.elapsed();
                if (left <= 0 || waitHung()) return false;
                QEventLoop loop;
                QObject::connect(&thread, &ZorvecThread::queueEmptied, &loop, &QEventLoop::quit);
                QObject::connect(&thread, &ZorvecThread::closureComplete, &loop, &QEventLoop::quit);
                QObject::connect(&thread, &ZorvecThread::stateChanged, &loop, &QEventLoop::quit);
                QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
                loop.exec();
            }
            return true;
        },
        awaited.orSay("the engine thread to have nothing queued or running"));
}

// The real engine, with every call written to a log the test reads, and a
// few answers the real engine cannot be made to give on demand.
class RecordingEngine : public ZorvecEngine {
public:
    RecordingEngine() { ZorvecEngine::install(this); }
    ~RecordingEngine() override { ZorvecEngine::install(nullptr); }

    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QStringList callNames() const
    {
        QStringList names;
        for (const QString& c : calls()) names.append(c.section(QLatin1Char('('), 0, 0));
        return names;
    }
    void clearCalls()
    {
        QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

    // Answer this code for the named call instead of the engine (0: forward).
    void answer(const QString& call, int code)
    {
        QMutexLocker lock(&m_mutex);
        m_answers[call] = code;
    }
    // Answer this code for the next such call only.
    void answerOnce(const QString& call, int code)
    {
        QMutexLocker lock(&m_mutex);
        m_once[call] = code;
    }
    // The analysis keeps reporting progress until it is cancelled.
    std::atomic<bool> slowAnalysis{false};
    // Mask renderings wait on the engine's worker while this is set; the
    // count says how many got there.
    std::atomic<bool> holdMaskRendering{false};
    std::atomic<int> maskRenderingsHeld{0};
    std::atomic<bool> analysisRunning{false};

    ZvLibrary* init() override { return note("init"), ZorvecEngine::init(); }
    ZvResult finish(ZvLibrary* l) override
    {
        return forward("finish", [&] { return ZorvecEngine::finish(l); });
    }
    ZvSession* beginSession(ZvLibrary* l, int w, int h, int stride, int format, unsigned char* p) override
    {
        note(QStringLiteral("beginSession(%1,%2,%3,%4)").arg(w).arg(h).arg(stride).arg(format));
        return ZorvecEngine::beginSession(l, w, h, stride, format, p);
    }
    ZvResult endSession(ZvSession* s) override
    {
        return forward("endSession", [&] { return ZorvecEngine::endSession(s); });
    }
    ZvResult setEdgeParameters(ZvSession* s, float sensitivity, int width, int options) override
    {
        note(QStringLiteral("setEdgeParameters(%1,%2,%3)").arg(double(sensitivity)).arg(width).arg(options));
        return ZorvecEngine::setEdgeParameters(s, sensitivity, width, options);
    }
    ZvResult analyseImage(ZvSession* s, ZvProgressCallback callback) override
    {
        note("analyseImage");
        if (const int code = injected("analyseImage")) return code;
        if (slowAnalysis) {
            analysisRunning = true;
            // Reports until the thread asks it to stop, like a long analysis.
            while (callback(0, 0) != 2) QThread::yieldCurrentThread();
            analysisRunning = false;
            return ZvCancelled;
        }
        return ZorvecEngine::analyseImage(s, callback);
    }
    ZvImage* newStatusImage(ZvLibrary* l, int w, int h, int stride, int format, const unsigned char* p) override
    {
        note(QStringLiteral("newStatusImage(%1,%2,%3,%4)").arg(w).arg(h).arg(stride).arg(format));
        return ZorvecEngine::newStatusImage(l, w, h, stride, format, p);
    }
    ZvResult deleteStatusImage(ZvImage* i) override
    {
        return forward("deleteStatusImage", [&] { return ZorvecEngine::deleteStatusImage(i); });
    }
    ZvResult setStatus(ZvImage* st, ZvSession* s, const ZvRegion* r) override
    {
        return forward("setStatus", [&] { return ZorvecEngine::setStatus(st, s, r); });
    }
    ZvResult select(ZvImage* st, int method, ZvSession* s, const ZvRegion* r, int mode, unsigned char mask, float level,
                    ZvProgressCallback cb) override
    {
        note(QStringLiteral("select(%1,%2,%3)").arg(method).arg(mode).arg(int(mask)));
        if (const int code = injected("select")) return code;
        return ZorvecEngine::select(st, method, s, r, mode, mask, level, cb);
    }
    ZvResult despeckleSelection(ZvImage* st, ZvSession* s, unsigned char amount) override
    {
        return forward("despeckleSelection", [&] { return ZorvecEngine::despeckleSelection(st, s, amount); });
    }
    ZvResult autoComplex(ZvImage* st, ZvSession* s, float p, ZvProgressCallback cb) override
    {
        return forward("autoComplex", [&] { return ZorvecEngine::autoComplex(st, s, p, cb); });
    }
    ZvResult beginUndoStep(ZvSession* s) override
    {
        return forward("beginUndoStep", [&] { return ZorvecEngine::beginUndoStep(s); });
    }
    ZvResult undo(ZvSession* s) override
    {
        return forward("undo", [&] { return ZorvecEngine::undo(s); });
    }
    ZvResult redo(ZvSession* s) override
    {
        return forward("redo", [&] { return ZorvecEngine::redo(s); });
    }
    ZvResult numAvailableUndo(ZvSession* s, int* count) override
    {
        return forward("numAvailableUndo", [&] { return ZorvecEngine::numAvailableUndo(s, count); });
    }
    ZvResult numAvailableRedo(ZvSession* s, int* count) override
    {
        return forward("numAvailableRedo", [&] { return ZorvecEngine::numAvailableRedo(s, count); });
    }
    ZvResult clearUndoRedo(ZvSession* s) override
    {
        return forward("clearUndoRedo", [&] { return ZorvecEngine::clearUndoRedo(s); });
    }
    ZvResult generateMask(const int* rect, ZvSession* s, ZvImage out, ZvImage src, ZvImage* st,
                          const ZvEdgeStroke* strokes, int n, float band, float ratio, const ZvMaskRegion* regions,
                          int regionCount) override
    {
        // The pixel formats of the cut-out and of the photograph.
        note(QStringLiteral("generateMask(%1,%2)").arg(out.pixelFormat).arg(src.pixelFormat));
        if (const int code = injected("generateMask")) return code;
        if (holdMaskRendering) {
            ++maskRenderingsHeld;
            while (holdMaskRendering) QThread::yieldCurrentThread();
        }
        return ZorvecEngine::generateMask(rect, s, out, src, st, strokes, n, band, ratio, regions, regionCount);
    }

private:
    void note(const QString& call)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
    }
    void note(const char* call) { note(QString::fromLatin1(call)); }
    int injected(const char* call)
    {
        QMutexLocker lock(&m_mutex);
        const QString name = QString::fromLatin1(call);
        if (m_once.contains(name)) return m_once.take(name);
        return m_answers.value(name, 0);
    }
    ZvResult forward(const char* call, const std::function<ZvResult()>& real)
    {
        note(call);
        if (const int code = injected(call)) return code;
        return real();
    }

    mutable QMutex m_mutex;
    QStringList m_calls;
    QMap<QString, int> m_answers;
    QMap<QString, int> m_once;
};

}  // namespace wstest
