// The main window's calls into its file handler.

#include "mainwindow/SnMainWindow.h"

#include "files/FileHandler.h"
#include "model/SnSourceImage.h"
#include "mainwindow/MainWindowApp.h"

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
    m_fileHandler->compositionNewSlot();
}
