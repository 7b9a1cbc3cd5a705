// The file handler's side of photographs, cut-outs and compositions: the
// last folder and recent files, opening and closing a photograph, a new or
// discarded cut-out, a new composition.

#include "files/FileHandler.h"

#include "document/BlingObject.h"
#include "files/FileHandlerHost.h"
#include "files/PhotographPrefetch.h"
#include "import/NamedImage.h"
#include "jobs/WorkWithProgress.h"
#include "log/Log.h"
#include "model/GmModel.h"
#include "model/PhotographSetUp.h"
#include "model/SnSourceImage.h"
#include "prompt/Prompt.h"
#include "scene/CutoutController.h"
#include "web/ShownAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <utility>

namespace {

const QString kGroup = QStringLiteral("FileHandling");

// The group needs no endGroup, as the settings object ends with the call. A key that was never
// stored gives the fallback.
QVariant fileHandlingValue(const QString& key, const QVariant& fallback = QVariant())
{
    QSettings settings;
    settings.beginGroup(kGroup);
    return settings.value(key, fallback);
}

void setFileHandlingValue(const QString& key, const QVariant& value)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(key, value);
}

}  // namespace

// --- settings -----------------------------------------------------------------

QString FileHandler::lastImageDir()
{
    return fileHandlingValue(QStringLiteral("LastImageDir"), QDir::homePath()).toString();
}

void FileHandler::setLastImageDir(const QString& path)
{
    // Works on the text alone, without looking at the disk: "/a/b/c.jpg" stores "/a/b", whether or
    // not the file exists.
    setFileHandlingValue(QStringLiteral("LastImageDir"), QFileInfo(path).path());
}

void FileHandler::addRecentFile(const QString& path)
{
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    if (!info.exists()) return;
    // The canonical path resolves links and "..", so one file reached by two paths makes one
    // entry. It is empty when the file vanished after the check above.
    const QString entry = QDir::toNativeSeparators(info.canonicalFilePath());
    if (entry.isEmpty()) return;
    // Reopening the newest file neither writes the settings nor emits the signal.
    if (!m_recentFiles.isEmpty() && m_recentFiles.first() == entry) return;
    // Removing before prepending moves an entry instead of doubling it: A B C D E with C added
    // becomes C A B D E, while adding F gives F A B C D and drops E.
    m_recentFiles.removeAll(entry);
    m_recentFiles.prepend(entry);
    while (m_recentFiles.size() > kMaxRecentFiles) m_recentFiles.removeLast();
    setFileHandlingValue(QStringLiteral("RecentFiles"), m_recentFiles);
    emit recentFilesChanged(m_recentFiles);
}

int FileHandler::modificationCount() const
{
    // Without a host the count is 0, so the saved picture count stays 0 as well.
    return m_host ? m_host->engineModificationCount() : 0;
}

// --- opening a photograph -------------------------------------------------------

QString FileHandler::imageFileFilter()
{
    // The formats "png" and "bmp" give "Images (*.png *.bmp)"; the two semicolons start the
    // dialog's next entry.
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.%1").arg(QString::fromLatin1(format));
    return tr("Images (%1)").arg(patterns.join(QLatin1Char(' '))) + QStringLiteral(";;") + tr("All files (*)");
}

// Only reads the last folder. A caller that loads the file leaves storing the folder to
// setSourceImage; askImageFilename, which just returns the name, stores it itself.
QString FileHandler::openImageDialog(QWidget* parent)
{
    PromptFileRequest request;
    request.parent = parent;
    request.caption = tr("Open");
    request.directory = lastImageDir();
    request.filter = imageFileFilter();
    return Prompt::instance().openFileName(request);
}

QString FileHandler::askImageFilename(QWidget* parent)
{
    const QString fileName = openImageDialog(parent);
    if (!fileName.isEmpty()) setLastImageDir(fileName);
    return fileName;
}

QString FileHandler::askImageFilename()
{
    return askImageFilename(nullptr);
}

bool FileHandler::setSourceImage(SnSourceImage* image, SnSourceImage* second)
{
    // Refused before anything changes, so the current photograph stays and the caller still owns
    // both pictures.
    if (!image || !m_gmModel) return false;
    // A picture that came without a file (a drop, a download) names no folder.
    if (QFileInfo::exists(image->fileName())) setLastImageDir(image->fileName());
    if (m_host) m_host->showStatusMessage(image->fileName(), 2000);
    m_projectFileName.clear();
    // The old photograph is closed before the new one is offered, and a refusal by setImage below
    // does not bring it back. Callers therefore rule out unusable pictures first.
    m_gmModel->closeImage();
    if (QWidget* window = m_host ? m_host->hostWindow() : nullptr) {
        if (window->isMinimized()) window->showNormal();
        window->activateWindow();
    }
    if (!m_gmModel->setImage(image, second, 1)) return false;
    // In a hosted run the model keeps the host's photograph across a close:
    // pictures it did not take are not kept.
    const bool taken = m_gmModel->photo() == image;
    // The second picture is judged separately from the first: it is deleted whenever the model
    // does not hold it as its cut-out image, even if the photograph was taken.
    if (second && m_gmModel->cutoutImage() != second) delete second;
    // True is returned although the picture is deleted, because ownership has passed to the
    // handler. After true a caller must not use or delete either pointer.
    if (!taken) {
        delete image;
        return true;
    }
    // A picture without a file behind it drops out here, as addRecentFile ignores names that do
    // not exist.
    addRecentFile(image->fileName());
    return true;
}

// Ends the caller's ownership either way: on failure the picture is deleted here. Validity is
// tested first, so an unreadable picture does not close the current photograph.
bool FileHandler::takeSourceImage(SnSourceImage* image)
{
    if (image->isValid() && setSourceImage(image)) return true;
    delete image;
    return false;
}

bool FileHandler::loadImage(const QString& fileName)
{
    // An unreadable file has told the user already. The photograph of the
    // command line may have been read while the window was built.
    if (std::optional<PhotographPrefetch::Read> read = PhotographPrefetch::take(fileName, dialogParent())) {
        if (read->givenUp) return false;  // cancelled: everything stays as it was
        // The pixels read ahead are moved into the photograph together with the reader's reason,
        // so the file is not passed on by name alone as below.
        return takeSourceImage(new SnSourceImage(fileName, std::move(read->image), read->why));
    }
    return takeSourceImage(new SnSourceImage(fileName));
}

bool FileHandler::loadImage(const NamedImage& image, LoseWorkCheck check)
{
    if (check == CheckForLostWork && m_host && !m_host->confirmDiscardChanges(tr("Unsaved changes"))) return false;
    // A local file keeps its path; a download its address, without a password.
    const QUrl url = image.url();
    const QString name = url.isLocalFile() ? url.toLocalFile() : shownAddress(url);
    // Without a GmModel there is no divisor to ask for, and setSourceImage will refuse: the
    // picture is deleted and false returned.
    if (!m_gmModel || image.isNull()) return takeSourceImage(new SnSourceImage(image, name));
    // The picture keeps its size: its set-up runs on a thread of its own,
    // with progress and Cancel, while the window goes on.
    const int divisor = m_gmModel->divisorForNewPhotograph(image.size(), 1);
    auto ready = std::make_shared<photographsetup::Ready>();
    // Taken by value for the job. QImage shares its pixels between copies, so this costs little
    // and frees the job from the caller's reference.
    const QImage picture = image;
    QString why;
    const workwithprogress::Outcome outcome = workwithprogress::run(
        dialogParent(), tr("Preparing %1").arg(image.displayName()),
        [ready, picture, name, divisor](const JobControl& control, QString& failure) {
            return photographsetup::fromPicture(*ready, picture, name, divisor, control, failure);
        },
        &why);
    if (outcome == workwithprogress::Outcome::GivenUp) {
        // Everything stays as it was.
        logStream() << "FileHandler: the set-up of " << name << " was given up";
        logEndLine();
        return false;
    }
    // Unlike a cancelled set-up, a failed one is told to the user, with the reason the job left in
    // why.
    if (outcome == workwithprogress::Outcome::Failed) {
        SnSourceImage::tellNotOpened(name, why);
        return false;
    }
    // Released to raw pointers because setSourceImage takes ownership only when it returns true.
    // Keeping them in owning pointers would delete them twice on success; after false they are
    // deleted below, where a null cut-out does no harm.
    SnSourceImage* photo = ready->photo.release();
    SnSourceImage* cutout = ready->cutout.release();
    if (setSourceImage(photo, cutout)) return true;
    delete photo;
    delete cutout;
    return false;
}

bool FileHandler::loadImage(const NamedImage& image)
{
    // Callers that name no check get the unsaved-changes question.
    return loadImage(image, CheckForLostWork);
}

void FileHandler::loadFile(const QString& fileName)
{
    if (m_host && !m_host->confirmDiscardCutoutChanges(tr("Closing cut-out"))) return;
    // In a hosted run the photograph comes from the host program, so a named file is not opened.
    if (m_host && m_host->isHostedMode()) return;
    loadImage(fileName);
}

void FileHandler::fileOpenSlot()
{
    // Asked before the dialog opens: a user who wants to keep the work never gets to choose a
    // file. A handler without a host asks nothing.
    if (m_host && !m_host->confirmDiscardChanges(tr("Unsaved changes"))) return;
    const QString fileName = openImageDialog(dialogParent());
    if (!fileName.isEmpty()) loadImage(fileName);
}

void FileHandler::fileCloseSlot()
{
    if (m_host && !m_host->confirmDiscardChanges(tr("Unsaved changes"))) return;
    m_projectFileName.clear();
    if (m_gmModel) m_gmModel->closeImage();
}

void FileHandler::projectSaveSlot() {}
void FileHandler::projectSaveAsSlot() {}
void FileHandler::projectLoadSlot() {}
void FileHandler::loadProject(const QString&) {}
void FileHandler::loadProject() {}

void FileHandler::imageChangedSlot(const SnSourceImage*) {}

void FileHandler::projectRevertSlot()
{
    // Reverting goes no further than the question: no project is ever named.
    if (!m_projectFileName.isEmpty() && m_host) m_host->confirmDiscardChanges(tr("Reverting project..."));
}

// --- cut-outs -------------------------------------------------------------------

bool FileHandler::checkCutoutSlots()
{
    // Six cut-outs leave room for one more; at seven the box appears and the answer is false.
    // Without a controller there is nothing to count, and the way is free.
    const CutoutController* controller = CutoutController::instance();
    if (!controller || controller->cutouts().size() < kCutoutSlots) return true;
    Prompt::ask(dialogParent(), QMessageBox::Information, tr("New Cutout"),
                tr("No more cutout slots available.\nYou can discard cutouts from the Cutout Palette to make slots "
                   "available"),
                QMessageBox::Ok);
    return false;
}

bool FileHandler::confirmNewCutout()
{
    // With no photograph open there is no cut-out to make immutable, so the question is skipped
    // and the answer is yes.
    if (!m_gmModel || !m_gmModel->photo()) return true;
    PromptMessage message;
    message.parent = dialogParent();
    message.icon = QMessageBox::Warning;
    message.title = tr("New cutout");
    message.text = tr("Creating a new cutout will make the current cutout immutable.\nDo you wish to proceed with a "
                      "new cutout?");
    message.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    message.defaultButton = QMessageBox::Cancel;
    // Only the label changes; the button still answers as Ok, which is what the return line tests.
    message.relabelled.insert(QMessageBox::Ok, tr("New cutout"));
    return Prompt::instance().message(message).is(QMessageBox::Ok);
}

bool FileHandler::confirmCutoutDiscard()
{
    if (!m_gmModel || !m_gmModel->photo()) return true;
    PromptMessage message;
    message.parent = dialogParent();
    message.icon = QMessageBox::Critical;
    message.title = tr("Discard cutout");
    message.text = tr("Discarding the cutout will discard the masking done on tab 1.\nDiscarding the cutout will "
                      "also delete all instances of this cutout from the composition.\nDo you wish to discard the "
                      "cutout including masking and all instances thereof?");
    // Cancel is the only standard button and also the default, so discarding takes a deliberate
    // press of the custom button.
    message.buttons = QMessageBox::Cancel;
    message.defaultButton = QMessageBox::Cancel;
    message.customButtons.append({tr("Discard"), QMessageBox::DestructiveRole});
    // Index 0 is the position of "Discard" in customButtons; a button inserted before it would
    // shift the index. Any other answer keeps the cut-out.
    return Prompt::instance().message(message).isCustom(0);
}

void FileHandler::cutoutNewSlot()
{
    if (!checkCutoutSlots() || !confirmNewCutout()) return;
    const QString fileName = openImageDialog(dialogParent());
    if (fileName.isEmpty()) return;
    // Stored only once a file is chosen, so a cancelled dialog leaves the cut-out in work. It must
    // also come before loadImage, which closes the photograph on its way through setSourceImage.
    if (CutoutController* controller = CutoutController::instance()) controller->storeCurrentCutout();
    loadImage(fileName);
}

void FileHandler::cutoutRecentSlot(const QString& fileName)
{
    // The same order as in cutoutNewSlot, with the name given by the caller instead of the dialog.
    if (!checkCutoutSlots() || !confirmNewCutout()) return;
    if (fileName.isEmpty()) return;
    if (CutoutController* controller = CutoutController::instance()) controller->storeCurrentCutout();
    loadImage(fileName);
}

void FileHandler::cutoutDiscardSlot()
{
    // The cut-out is not stored first, unlike when a new one is begun. With no photograph open the
    // question is skipped.
    if (confirmCutoutDiscard() && m_gmModel) m_gmModel->closeImage();
}

// --- compositions ---------------------------------------------------------------

void FileHandler::resetForNewComposition()
{
    // Clears away the old composition but does not begin the next one; compositionNewSlot calls
    // newComposition afterwards.
    BlingObject* document = BlingObject::instance();
    document->setNewComposition(false);
    if (m_host) m_host->updateActions();
    document->reset();
    m_projectFileName.clear();
    // With no export name left, the next fileSaveSlot goes to the Save As dialog instead of
    // writing over the previous composition's picture.
    m_exportFileName.clear();
    if (m_gmModel) m_gmModel->closeImage();
    if (m_host) m_host->switchToMaskingTab();
}

void FileHandler::compositionNewSlot()
{
    BlingObject* document = BlingObject::instance();
    // An unmodified composition has nothing to lose, so neither the question nor
    // resetForNewComposition is run on this path.
    if (!document->isModified()) {
        // The last picture's name belongs to the composition that goes: a
        // later Save asks for a name instead of writing over that picture.
        m_exportFileName.clear();
        document->newComposition();
        return;
    }
    PromptMessage message;
    message.parent = dialogParent();
    message.icon = QMessageBox::Critical;
    message.title = tr("New composition");
    message.text = tr("Starting a new composition will discard the current composition.\nDo you wish to proceed "
                      "with a new composition?");
    message.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    message.defaultButton = QMessageBox::Cancel;
    message.relabelled.insert(QMessageBox::Ok, tr("New composition"));
    // Any other answer leaves everything as it was, including the export name, so Save keeps its
    // target.
    if (!Prompt::instance().message(message).is(QMessageBox::Ok)) return;
    resetForNewComposition();
    // Must follow the reset, which would otherwise clear the composition just begun.
    document->newComposition();
}
