/*
 * Takes pictures of the screen and polls until two successive ones match. The grabber is passed
 * in, so one loop serves both this process's windows and another's. A failed grab is a null image,
 * which the loop skips and tries again.
 */
#include "testing/Screen.h"

#include "testing/Xdotool.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

QImage grabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

QImage importScreen()
{
    QTemporaryDir folder;
    if (!folder.isValid()) return QImage();
    const QString path = folder.filePath(QStringLiteral("screen.bmp"));
    if (!runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path})) return QImage();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QImage settledScreen(const std::function<QImage()>& grab, const QImage& before, const Awaited& awaited)
{
    QImage previous;
    QImage settled;
    waitUntil(
        [&] {
            QCoreApplication::processEvents();
            QImage shot = grab();
            if (shot.isNull()) return false;
            if (!before.isNull() && shot == before) return false;
            // The first usable shot never matches, as previous is still null, so settling takes at
            // least two equal grabs.
            if (shot == previous) {
                settled = shot;
                return true;
            }
            previous = shot;
            return false;
        },
        awaited.orSay(before.isNull() ? "the screen to come to rest" : "the screen to change and then come to rest"));
    return settled;
}
