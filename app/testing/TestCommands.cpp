// What the tests of the whole program do to it from outside and read of it
// without a window system: keys written on its standard input, and each
// dialog shown or hidden on standard error (TestHooks.h lists the switches).

#include "testing/TestHooks.h"

#include "mainwindow/SnMainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

void reportLine(const QByteArray& line)
{
    std::fputs(("tessaly: " + line + "\n").constData(), stderr);
    std::fflush(stderr);
}

// The window a key pressed now goes to: the dialog in front, else the active
// window, else the main window; within it, the widget with the keyboard.
QWidget* keyTarget()
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window) window = QApplication::activePopupWidget();
    if (!window) window = QApplication::activeWindow();
    if (!window) window = SnMainWindow::instance();
    if (!window) return nullptr;
    QWidget* focus = window->focusWidget();
    return focus ? focus : window;
}

// Presses and releases the key as the keyboard would: shortcuts first.
void pressKey(const QKeySequence& sequence)
{
    QWidget* target = keyTarget();
    if (sequence.isEmpty() || !target) {
        reportLine("key refused " + sequence.toString(QKeySequence::PortableText).toUtf8());
        return;
    }
    const QKeyCombination key = sequence[0];
    const QString text = key.keyboardModifiers() & ~Qt::ShiftModifier ? QString() : sequence.toString().toLower();
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers(), text);
    QCoreApplication::sendEvent(target, &press);
    // The press may have closed the target.
    if (QWidget* now = keyTarget()) {
        QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers(), text);
        QCoreApplication::sendEvent(now, &release);
    }
}

// Lines on standard input: "key <sequence>" presses a key ("Ctrl+Q",
// "Return"); "echo <text>" says the text back, in the turn of whichever
// event loop reads it; "release save" lets the held saves go on, "release
// one save" the one held now or next.
class CommandReader : public QObject {
public:
    explicit CommandReader(QObject* parent) : QObject(parent), m_notifier(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &CommandReader::readInput);
    }

private:
    void readInput()
    {
        char bytes[256];
        ssize_t count;
        do {
            count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            m_notifier.setEnabled(false);  // the test closed its end
            return;
        }
        m_pending.append(bytes, count);
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            run(line);
        }
    }
    void run(const QByteArray& line)
    {
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = space < 0 ? line : line.left(space);
        const QString argument = space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1));
        if (verb == "key")
            pressKey(QKeySequence::fromString(argument, QKeySequence::PortableText));
        else if (verb == "echo")
            reportLine("echo " + argument.toUtf8());
        else if (line == "release save")
            testhooks::releaseHeldSaves();
        else if (line == "release one save")
            testhooks::releaseOneHeldSave();
        else if (!line.isEmpty())
            reportLine("unknown command " + line);
    }

    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

// Each dialog shown or hidden, with its class, title and window, on stderr.
class DialogWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow()) return false;
        reportLine(QByteArray("dialog ") + (type == QEvent::Show ? "shown" : "hidden") +
                   " class=" + dialog->metaObject()->className() + " title=" + dialog->windowTitle().toUtf8() +
                   " window=" + QByteArray::number(dialog->winId()));
        return false;
    }
};

}  // namespace

namespace testhooks {

void readCommands(QObject* parent)
{
    new CommandReader(parent);
}

void reportDialogs(QObject* parent)
{
    qApp->installEventFilter(new DialogWatcher(parent));
}

}  // namespace testhooks
