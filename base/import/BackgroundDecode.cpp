#include "import/BackgroundDecode.h"

#include "import/BoundedImageReading.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <chrono>
#include <system_error>
#include <utility>

namespace {
std::atomic<bool> held{false};
}

void BackgroundDecode::holdForTests(bool hold)
{
    held.store(hold);
}

BackgroundDecode::BackgroundDecode(Decode decode)
{
    // Qt's limit is one setting for all threads: made sure of before the thread reads.
    usePictureAllocationLimit();
    auto run = [this, decode = std::move(decode)] {
        while (held.load() && !m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        try {
            const DecodeControl control{&m_stop, &m_permille};
            m_image = decode(control, m_why);
            if (m_stop.load()) {
                m_image = QImage();
                m_why = QStringLiteral("the reading was given up");
            }
        } catch (...) {
            m_image = QImage();
            m_why = QStringLiteral("the picture could not be read");
        }
        m_done.store(true);
    };
    try {
        m_thread = std::thread(run);
    } catch (const std::system_error&) {
        run();
    }
}

BackgroundDecode::~BackgroundDecode()
{
    stop();
    join();
}

void BackgroundDecode::join()
{
    if (m_thread.joinable()) m_thread.join();
}

bool BackgroundDecode::wait(QWidget* parent, const QString& label)
{
    if (!m_done.load() && QCoreApplication::instance()) {
        QProgressDialog dialog(label, QCoreApplication::translate("BackgroundDecode", "Cancel"), 0, 1000, parent);
        dialog.setObjectName(QStringLiteral("pictureDecodeProgress"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setMinimumDuration(300);
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(25);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (dialog.wasCanceled()) stop();
            if (m_done.load() || m_stop.load())
                loop.quit();
            else if (const int value = std::min(999, m_permille.load()); value != dialog.value())
                dialog.setValue(value);  // a value set again would put the showing of the dialog off
        });
        const auto giveUp = [&] {
            stop();
            loop.quit();
        };
        QObject::connect(&dialog, &QProgressDialog::canceled, &loop, giveUp);
        // A quit ends this loop too; the decode is then no longer wanted.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, giveUp);
        dialog.setValue(0);
        poll.start();
        // The dialog turns the event loop itself: it may have been cancelled already.
        if (!m_done.load() && !m_stop.load()) loop.exec();
    }
    if (!m_done.load()) stop();
    join();
    return !m_stop.load();
}

QImage BackgroundDecode::takeImage()
{
    join();
    return std::exchange(m_image, QImage());
}
