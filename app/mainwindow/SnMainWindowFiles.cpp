// The main window's calls into its file handler.

#include "mainwindow/SnMainWindow.h"

#include "files/FileHandler.h"
#include "mainwindow/MainWindowApp.h"
#include "model/SnSourceImage.h"

#include <QScopedValueRollback>

void SnMainWindow::openFile(const QString& name)
{
    m_fileHandler->loadFile(name);
}

void SnMainWindow::openHostedImages()
{
    MainWindowApp* app = MainWindowApp::instance();
    // A host program hands its pictures over; this program's hosts hand none.
    if (!app || !app->hostedImage()) return;
    auto* image = new SnSourceImage(*app->hostedImage(), QString());
    SnSourceImage* second = app->hostedSecondImage() ? new SnSourceImage(*app->hostedSecondImage(), QString())
                                                     : nullptr;
    if (!m_fileHandler->setSourceImage(image, second)) {
        delete image;
        delete second;
    }
}

bool SnMainWindow::openImage(const QString& name)
{
    return m_fileHandler->loadImage(name);
}

bool SnMainWindow::openImage(const NamedImage& image)
{
    // The one decision a dropped picture asks for is the cut-out's, asked
    // before: opening it leaves the composition as it is, so there is no
    // composition to save first.
    return m_fileHandler->loadImage(image, FileHandler::NoLostWorkCheck);
}

QString SnMainWindow::askImageFilename(QWidget* parent)
{
    return m_fileHandler->askImageFilename(parent ? parent : this);
}

bool SnMainWindow::exportFinalImage(bool saveAs)
{
    return saveAs ? m_fileHandler->fileSaveAsSlot() : m_fileHandler->fileSaveSlot();
}

bool SnMainWindow::isSavedModificationCount(int count) const
{
    return count == m_fileHandler->savedPictureCount() || count == m_fileHandler->savedProjectCount();
}

void SnMainWindow::newComposition()
{
    // The cut-out on the masking tab is settled before anything of the
    // composition goes. "Save" puts it into the composition, so the question
    // about that composition, which follows, can still keep it; "Cancel"
    // leaves everything as it was.
    if (!confirmDiscardCutoutChanges(tr("Closing cut-out"))) {
        // A finish that waits for the engine: the new composition follows it.
        if (isFinishPending()) m_newCompositionAfterFinish = true;
        return;
    }
    // Answered: giving the cut-out up on the way asks no more.
    const QScopedValueRollback<bool> answered(m_cutoutQuestionAnswered, true);
    m_fileHandler->compositionNewSlot();
}
