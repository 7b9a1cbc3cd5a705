// What the tests of a large photograph's paths read on standard error while
// the program works (under TESSALY_TEST_REPORT): each time the event loop did
// not turn for a while, each progress dialog shown and hidden, the next turn
// of the event loop after one was hidden, and the canvas settings: where
// their buttons are on the screen, the canvas size they hold, and when they
// are hidden. Times are the system's monotonic clock in milliseconds, which
// the test reads too. Each wait for long work as it ends, and each key and
// click a wait held back. And each engine command as it starts, by its text.

#include "testing/TestHooks.h"

#include "jobs/BackgroundJob.h"
#include "jobs/WorkWithProgress.h"
#include "model/ZorvecCommand.h"
#include "model/ZorvecThread.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

qint64 monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void say(const QByteArray& line)
{
    std::fputs(("tessaly: " + line + "\n").constData(), stderr);
    std::fflush(stderr);
}

QByteArray centreOf(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return QByteArray::number(centre.x()) + "," + QByteArray::number(centre.y());
}

class WaitWatcher : public QObject {
public:
    explicit WaitWatcher(QObject* parent) : QObject(parent)
    {
        // A turn of the event loop every 10 ms, however deep the loop is.
        connect(&m_tick, &QTimer::timeout, this, [this] {
            const qint64 now = monotonicMs();
            const qint64 gap = now - m_last - 10;
            m_last = now;
            if (gap >= 100) say("stall " + QByteArray::number(gap) + " ms until " + QByteArray::number(now));
            reportCanvasSize();
        });
        m_last = monotonicMs();
        m_tick.start(10);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow()) return false;
        // A dialog that goes while it shows (its wait ended by the work's
        // end) is hidden as a plain widget, its own class already gone.
        if (type == QEvent::Hide && m_progressShown.contains(widget)) {
            say("progress hidden at " + QByteArray::number(monotonicMs()) + " label=" + m_progressShown.take(widget));
            // The window is free once its event loop turns again.
            QTimer::singleShot(0, this, [] { say("window free at " + QByteArray::number(monotonicMs())); });
        } else if (auto* progress = qobject_cast<QProgressDialog*>(widget); progress && type == QEvent::Show) {
            const QLabel* label = progress->findChild<QLabel*>();
            say("progress shown at " + QByteArray::number(monotonicMs()) + " window=" +
                QByteArray::number(progress->winId()) + " label=" + (label ? label->text().toUtf8() : QByteArray()));
            m_progressShown.insert(widget, label ? label->text().toUtf8() : QByteArray());
            connect(widget, &QObject::destroyed, this, [this, widget] { m_progressShown.remove(widget); });
        } else if (widget->objectName() == QLatin1String("CanvasSettingsDialog")) {
            m_canvasSettings = widget;
            if (type == QEvent::Hide) {
                say("canvas settings hidden at " + QByteArray::number(monotonicMs()));
                QTimer::singleShot(0, this, [] { say("window free at " + QByteArray::number(monotonicMs())); });
                return false;
            }
            // Once laid out and placed.
            QTimer::singleShot(0, this, [dialog = QPointer<QWidget>(widget)] {
                if (!dialog) return;
                const auto* set = dialog->findChild<QPushButton*>(QStringLiteral("setImagePushButton"));
                const auto* buttons = dialog->findChild<QDialogButtonBox*>();
                const QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
                if (set && ok) say("canvas settings set=" + centreOf(set) + " ok=" + centreOf(ok));
            });
        }
        return false;
    }

private:
    // The canvas size the canvas settings hold, each time it changes.
    void reportCanvasSize()
    {
        if (!m_canvasSettings) return;
        const auto* width = m_canvasSettings->findChild<QSpinBox*>(QStringLiteral("widthSpinBox"));
        const auto* height = m_canvasSettings->findChild<QSpinBox*>(QStringLiteral("heightSpinBox"));
        if (!width || !height) return;
        const QSize size(width->value(), height->value());
        if (size == m_canvasSize) return;
        m_canvasSize = size;
        say("canvas settings size=" + QByteArray::number(size.width()) + "x" + QByteArray::number(size.height()));
    }

    QTimer m_tick;
    qint64 m_last = 0;
    // The progress dialogs showing now, with their labels.
    QHash<QObject*, QByteArray> m_progressShown;
    QPointer<QWidget> m_canvasSettings;
    QSize m_canvasSize;
};

}  // namespace

namespace testhooks {

void reportWaits(QObject* parent)
{
    qApp->installEventFilter(new WaitWatcher(parent));
    // Each wait for long work as it ends: the keys and clicks it held back
    // reach the windows again.
    workwithprogress::setWaitEndedForTests([] { say("wait over at " + QByteArray::number(monotonicMs())); });
    // Each key press and click a wait holds back, with the window it was meant for.
    BackgroundJob::setInputHeldBackForTests([](QObject* watched, QEvent* event) {
        QWidget* widget = qobject_cast<QWidget*>(watched);
        const QWindow* window = widget ? widget->window()->windowHandle() : qobject_cast<QWindow*>(watched);
        say(QByteArray("input held back ") + (event->type() == QEvent::KeyPress ? "key" : "click") +
            " window=" + QByteArray::number(window ? window->winId() : 0));
    });
    if (ZorvecThread* thread = ZorvecThread::instance())
        QObject::connect(thread, &ZorvecThread::commandStarted, parent,
                         [](ZorvecCommand* command) { say("command started " + command->statusText().toUtf8()); });
}

}  // namespace testhooks
