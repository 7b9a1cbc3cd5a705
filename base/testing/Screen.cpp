#include "testing/Screen.h"

#include "testing/Xdotool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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

QImage settledScreen(const std::function<QImage()>& grab, const QImage& before, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QImage previous;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QImage shot = grab();
        if (shot.isNull()) continue;
        if (!before.isNull() && shot == before) continue;
        if (shot == previous) return shot;
        previous = shot;
    }
    return QImage();
}
