/*
 * Holds the main window and item controller that callers reach through free functions, and builds
 * the open-image dialog. A request for an image name goes through the registered window if there
 * is one, otherwise straight to the dialog.
 */
#include "document/CompositionHost.h"

#include "prompt/Prompt.h"

#include <QImageReader>
#include <QObject>
#include <QStringList>

namespace {
// Plain pointers, null until set and never deleted here; whoever registers an object must replace
// the pointer before that object goes.
CompositionMainWindow* registeredWindow = nullptr;
CompositionItemController* registeredController = nullptr;
}  // namespace

void CompositionMainWindow::editCutoutItem(SavedCutoutState*) {}

QString CompositionMainWindow::askImageFilename(QWidget* parent)
{
    // Calling compositionHost::askImageFilename here instead would come back to this method
    // without end.
    return compositionHost::openImageDialog(parent);
}

namespace compositionHost {

void setMainWindow(CompositionMainWindow* window)
{
    registeredWindow = window;
}

CompositionMainWindow* mainWindow()
{
    return registeredWindow;
}

void setItemController(CompositionItemController* controller)
{
    registeredController = controller;
}

CompositionItemController* itemController()
{
    return registeredController;
}

QString askImageFilename(QWidget* parent)
{
    if (registeredWindow) return registeredWindow->askImageFilename(parent);
    return openImageDialog(parent);
}

QString openImageDialog(QWidget* parent)
{
    QStringList patterns;
    // A format "png" becomes "*.png"; the patterns are joined with spaces into one filter entry.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.%1").arg(QString::fromLatin1(format)));
    PromptFileRequest request;
    request.parent = parent;
    request.caption = QObject::tr("Open");
    request.filter = QObject::tr("Images (%1)").arg(patterns.join(QLatin1Char(' '))) + QStringLiteral(";;") +
                     QObject::tr("All files (*)");
    return Prompt::instance().openFileName(request);
}

}  // namespace compositionHost
