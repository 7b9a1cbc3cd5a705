// The cut-out flow between the two tabs: a picture opened on the masking tab,
// finished into a composition item (its masking state kept in a temporary
// file) or cancelled, an item's cut-out reopened for editing, and the
// masking tab's "Save and Apply" and "Start Again".

#include "mainwindow/SnMainWindow.h"

#include "commands/CompositionCommands.h"
#include "document/BlingObject.h"
#include "engine/MaskingValues.h"
#include "fileio/PrivateFolder.h"
#include "files/FileHandler.h"
#include "files/ProjectStreamWriter.h"
#include "files/WorkWithProgress.h"
#include "flow/SavedCutoutState.h"
#include "log/Log.h"
#include "model/GenerateMaskCommand.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SelectionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"
#include "prompt/Prompt.h"
#include "state/MaskingState.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

SavedCutoutState* SnMainWindow::currentSavedState() const
{
    return m_savedState.data();
}

void SnMainWindow::createCutoutItem()
{
    createCutoutItem(QString());
}

void SnMainWindow::createCutoutItem(QString filename)
{
    if (filename.isEmpty()) filename = askImageFilename(this);
    if (filename.isEmpty()) return;
    if (openImage(filename)) switchTo(ImageView::CutOutTab);
}

void SnMainWindow::receivedImageSlot(NamedImage image)
{
    if (!confirmDiscardCutoutChanges(tr("Closing cut-out"))) {
        // A finish that waits for the engine: the picture opens after it.
        if (isFinishPending()) m_imageAfterFinish = image;
        return;
    }
    if (!openImage(image)) return;
    // A cut-out that was being edited is given up: finishing the new
    // picture makes a cut-out of its own, the edited one stays as it was.
    m_savedState = nullptr;
    switchTo(ImageView::CutOutTab);
}

void SnMainWindow::editCutoutItem(SavedCutoutState* savedState)
{
    if (!savedState) return;
    if (!savedState->isKept()) {
        Prompt::ask(this, QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    tr("The masking state of this cut-out could not be kept when it was finished.\n"
                       "The cut-out cannot be edited again."),
                    QMessageBox::Ok);
        return;
    }
    m_savedState = savedState;
    if (!savedState->open()) return;
    savedState->seek(0);
    QVariantMap restored;
    const bool loaded = m_fileHandler->loadProject(*savedState, &restored);
    savedState->close();
    if (loaded) {
        m_editStart.status = maskingstate::statusPicture(restored.value(maskingstate::kStatusArray).value<QImage>());
        m_editStart.arrowTargets = restored.value(maskingstate::kArrowTargets);
        // Everything the restore asked of the engine is counted by now.
        m_editStart.modificationCount = engineModificationCount();
        switchTo(ImageView::CutOutTab);
    } else {
        // A stream that cannot be restored leaves nothing being edited.
        m_savedState = nullptr;
    }
}

namespace {

// What finishing a cut-out makes on a thread of its own: the trimmed cut-out,
// ready to be shown, and the masking state written whole into a file of its
// own beside the record's, which then takes its place.
struct FinishWork {
    QImage cutout;
    QVariant state;
    quint16 fingerprint = 0;
    QString folder;

    QImage trimmed;
    QPoint offset;
    QString written;  // the file holding the whole stream; empty when it could not be written
    QString why;
    // Set by whichever of the thread and the window lets go of the work
    // first: the other removes a written file nobody took.
    std::atomic<bool> letGo{false};
};

// Any thread; false only when stopped.
bool finishAway(FinishWork& work, const DecodeControl& control)
{
    work.trimmed = SnSourceImage::trimmedPicture(work.cutout, work.offset, control, {0, 300});
    work.cutout = QImage();
    if (control.stopped()) return false;
    if (!work.folder.isEmpty()) {
        QTemporaryFile file(work.folder + QStringLiteral("/Tessaly.XXXXXX"));
        file.setAutoRemove(false);
        if (file.open()) {
            const bool whole = projectstream::writeStream(file, work.fingerprint, work.state, control) &&
                               file.flush() && file.error() == QFileDevice::NoError;
            if (!whole) work.why = control.stopped() ? QStringLiteral("given up") : file.errorString();
            file.close();
            if (whole) {
                work.written = file.fileName();
            } else {
                QFile::remove(file.fileName());
            }
        } else {
            work.why = file.errorString();
        }
    } else {
        work.why = QStringLiteral("no temporary folder");
    }
    work.state = QVariant();
    // A file the window no longer waits for is not left behind.
    if (work.letGo.exchange(true) && !work.written.isEmpty()) QFile::remove(work.written);
    return !control.stopped();
}

}  // namespace

void SnMainWindow::createCutoutItemDone()
{
    // A finish under way waits below (its event loop turns): this one is the same.
    if (m_finishing) return;
    m_finishGivenUp = false;
    if (m_engineThread) m_engineThread->cancelCommandsSlot();
    if (!isEngineThreadIdle()) {
        // Once, however often it is asked while the queue drains.
        if (!m_finishConnection)
            m_finishConnection = connect(m_engineThread, &ZorvecThread::queueEmptied, this,
                                         &SnMainWindow::createCutoutItemDone);
        return;
    }
    if (m_finishConnection) {
        disconnect(m_finishConnection);
        m_finishConnection = {};
    }

    GmModel* model = GmModel::instance();
    bool stateLost = false;
    const bool forClose = m_finishingForClose;
    m_finishingForClose = false;
    if (model->cutoutImage()) {
        // A cut-out the user left untouched is the photograph as it was
        // opened. Finished into a composition as it started, or by the close
        // into one with nothing unsaved, it adds nothing the user could lose.
        BlingObject* document = BlingObject::instance();
        const bool addsNothingOfTheUsers = isCutoutUntouched() && !document->isModified() &&
                                           (forClose || document->isAsStarted());
        // The trimmed picture and the masking state are made on a thread of
        // their own: for a large photograph they take seconds.
        auto work = std::make_shared<FinishWork>();
        work->cutout = model->cutoutImage()->fullImage();
        work->state = model->saveState();
        work->fingerprint = model->photoFingerprint();
        work->folder = temporaryFolder();
        m_finishing = true;
        const workwithprogress::Outcome outcome = workwithprogress::run(
            this, tr("Finishing the cut-out"),
            [work](const DecodeControl& control, QString&) { return finishAway(*work, control); });
        m_finishing = false;
        if (outcome != workwithprogress::Outcome::Done || !model->cutoutImage()) {
            // Given up: the cut-out stays on the masking tab as it was, and
            // what waited for the finish does not happen.
            if (work->letGo.exchange(true) && !work->written.isEmpty()) QFile::remove(work->written);
            m_finishGivenUp = true;
            m_saveAfterFinish = m_saveAsAfterFinish = m_closeAfterFinish = m_newCompositionAfterFinish = false;
            m_imageAfterFinish.reset();
            logStream() << "Finishing the cut-out was given up";
            logEndLine();
            return;
        }
        SavedCutoutState* state = m_savedState.data();
        if (!state) {
            state = new SavedCutoutState;
            m_savedState = state;
        }
        // An edited cut-out replaces the whole content of its record.
        QString why = work->why;
        const bool kept = !work->written.isEmpty() && state->takeContentOf(work->written, &why);
        state->setKept(kept);
        if (!kept) {
            logStream() << "The cut-out's masking state could not be kept in " << state->fileName() << ": " << why;
            logEndLine();
            stateLost = true;
        }
        state->setOffset(work->offset);
        const bool owned = state->item() != nullptr;
        CreateCutoutItemCommand command(QPixmap::fromImage(work->trimmed, Qt::NoFormatConversion), state);
        work->trimmed = QImage();
        command.execute();
        if (addsNothingOfTheUsers) document->markUnmodified();
        // A record that no item took (an empty cut-out) is not kept.
        if (!owned && !state->item()) delete state;
    }
    m_savedState = nullptr;
    model->closeImage();
    switchTo(ImageView::BlingTab);
    if (stateLost) {
        // The cut-out itself is in the composition; only its editing is lost.
        Prompt::ask(this, QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    tr("The cut-out's masking state could not be kept (the temporary folder may be full).\n"
                       "The cut-out is in the composition, but it cannot be edited again."),
                    QMessageBox::Ok);
    }
    runAfterFinish();
}

namespace {

// Whether two status pictures hold the same status bytes, whatever their colour tables.
bool sameStatuses(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.depth() != 8 || b.depth() != 8) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width())) != 0) return false;
    return true;
}

}  // namespace

bool SnMainWindow::isCutoutUntouched() const
{
    // An edited cut-out is judged by its marks since it was reopened (while
    // it is being restored its model may look blank).
    return m_savedState ? isEditUnchanged() : isMaskingModelBlank();
}

bool SnMainWindow::isEditUnchanged() const
{
    if (!m_savedState) return false;
    // Nothing has been asked of the engine since the restore: the marks are
    // those it restores, whether or not it has got to them yet.
    if (engineModificationCount() == m_editStart.modificationCount) return true;
    // The mask renderings that follow the restore count too: compare the
    // marks themselves, once the engine has shown all it was asked for.
    GmModel* model = GmModel::current();
    if (!model || !model->statusArray() || !isEngineThreadIdle()) return false;
    return sameStatuses(model->statusArray()->displayedStatus(), m_editStart.status) &&
           maskingstate::saveArrowTargets(model->arrowTargets()) == m_editStart.arrowTargets.toList();
}

void SnMainWindow::runAfterFinish()
{
    const bool save = m_saveAfterFinish;
    const bool saveAs = m_saveAsAfterFinish;
    const bool close = m_closeAfterFinish;
    const bool startAfresh = m_newCompositionAfterFinish;
    const std::optional<NamedImage> image = std::exchange(m_imageAfterFinish, std::nullopt);
    m_saveAfterFinish = m_saveAsAfterFinish = m_closeAfterFinish = m_newCompositionAfterFinish = false;
    if (save) fileSaveSlot();
    if (saveAs) fileSaveAsSlot();
    if (image) receivedImageSlot(*image);
    if (startAfresh) newComposition();
    if (close) this->close();
}

void SnMainWindow::createCutoutItemCancelled()
{
    if (!m_cutoutQuestionAnswered && !confirmDiscardCutoutChanges(tr("Closing cut-out"))) return;
    // An answer "Save" may have started a finish that waits for the engine.
    if (isFinishPending()) return;
    m_savedState = nullptr;
    if (GmModel* model = GmModel::current()) model->closeImage();
    switchTo(ImageView::BlingTab);
}

bool SnMainWindow::fileSaveSlot()
{
    return doFileSave(false);
}

bool SnMainWindow::fileSaveAsSlot()
{
    return doFileSave(true);
}

bool SnMainWindow::doFileSave(bool saveAs)
{
    if (m_imageView->currentViewTab() == ImageView::CutOutTab) {
        // The finish closes the photograph; the save must not go over it all the same.
        m_fileHandler->notePhotographBeingFinished();
        createCutoutItemDone();
        // The picture is saved once the cut-out is really in it.
        if (isFinishPending()) {
            (saveAs ? m_saveAsAfterFinish : m_saveAfterFinish) = true;
            return false;
        }
        // A finish given up saves nothing.
        if (m_finishGivenUp) {
            m_fileHandler->forgetPhotographBeingFinished();
            return false;
        }
    }
    const bool saved = exportFinalImage(saveAs);
    m_fileHandler->forgetPhotographBeingFinished();
    return saved;
}

void SnMainWindow::saveAndApplySlot()
{
    // A host program's run ends here; a stand-alone run has nothing to hand back.
    if (!isHostedMode()) return;
    // No tab carries the cut-out view: the current tab stays.
    m_imageView->switchToViewTab(ImageView::CutoutView, ImageView::CutoutView);
    m_askOnClose = 0;
    if (m_engineThread && m_engineThread->modificationCount() != ZvCmdGenerateMask::cutoutModificationCount)
        m_engineThread->submit(new ZvCmdGenerateMask(GmModel::instance()), ZorvecThread::MustRun);
    close();
}

void SnMainWindow::revertSlot()
{
    m_revertAction->setEnabled(false);
    switchTo(ImageView::CutOutTab);
    GmModel* model = GmModel::instance();
    if (m_engineThread)
        m_engineThread->submit(new ZvCmdSelect(model, nullptr, pixelStatus::MarkedClasses, ZvStatusKeep));
    model->resetRegionFlags();
}
