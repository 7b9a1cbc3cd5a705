// The cut-out flow between the two tabs: a picture opened on the masking tab,
// finished into a composition item (its masking state kept in a temporary
// file) or cancelled, an item's cut-out reopened for editing, and the
// masking tab's "Save and Apply" and "Start Again".

#include "mainwindow/SnMainWindow.h"

#include "commands/CompositionCommands.h"
#include "document/BlingObject.h"
#include "engine/MaskingValues.h"
#include "files/FileHandler.h"
#include "files/ProjectStreamWriter.h"
#include "flow/SavedCutoutState.h"
#include "jobs/WorkWithProgress.h"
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
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

// What finishing a cut-out makes on a thread of its own: the trimmed cut-out,
// ready to be shown (when there is a cut-out picture), and the masking state
// written whole into a file of its own beside the record's, which then takes
// its place (when asked).
struct FinishWork {
    QImage cutout;
    QVariant state;
    quint16 fingerprint = 0;
    QString folder;
    bool writeState = true;

    QImage trimmed;
    QPoint offset;
    QString written;  // the file holding the whole stream; empty when it could not be written
    QString why;
    // Set by whichever of the thread and the window lets go of the work
    // first: the other removes a written file nobody took.
    std::atomic<bool> letGo{false};
};

void writeStateAway(FinishWork& work, const JobControl& control)
{
    if (work.folder.isEmpty()) {
        work.why = QStringLiteral("no temporary folder");
        return;
    }
    QTemporaryFile file(work.folder + QStringLiteral("/Tessaly.XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) {
        work.why = file.errorString();
        return;
    }
    const bool whole = projectstream::writeStream(file, work.fingerprint, work.state, control) && file.flush() &&
                       file.error() == QFileDevice::NoError;
    if (!whole) work.why = control.stopped() ? QStringLiteral("given up") : file.errorString();
    file.close();
    if (whole)
        work.written = file.fileName();
    else
        QFile::remove(file.fileName());
}

// Any thread; false only when stopped.
bool finishAway(FinishWork& work, const JobControl& control)
{
    if (!work.cutout.isNull()) {
        work.trimmed = SnSourceImage::trimmedPicture(work.cutout, work.offset, control, {0, 300});
        work.cutout = QImage();
    }
    if (control.stopped()) return false;
    if (work.writeState) {
        writeStateAway(work, control);
        work.state = QVariant();
    }
    // A file the window no longer waits for is not left behind.
    if (work.letGo.exchange(true) && !work.written.isEmpty()) QFile::remove(work.written);
    return !control.stopped();
}

// Runs the work with progress; given up, what it wrote is let go of.
bool runFinishWork(QWidget* window, const std::shared_ptr<FinishWork>& work)
{
    const workwithprogress::Outcome outcome = workwithprogress::run(
        window, QCoreApplication::translate("SnMainWindow", "Finishing the cut-out"),
        [work](const JobControl& control, QString&) { return finishAway(*work, control); });
    if (outcome == workwithprogress::Outcome::Done) return true;
    if (work->letGo.exchange(true) && !work->written.isEmpty()) QFile::remove(work->written);
    return false;
}

// The record takes the written state; false (with why) when it could not.
bool keepWrittenState(SavedCutoutState& record, FinishWork& work)
{
    QString why = work.why;
    const bool kept = !work.written.isEmpty() && record.takeContentOf(work.written, &why);
    record.setKept(kept);
    if (!kept) {
        logStream() << "The cut-out's masking state could not be kept in " << record.fileName() << ": " << why;
        logEndLine();
    }
    return kept;
}

}  // namespace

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

bool SnMainWindow::keepPendingState(SavedCutoutState& record)
{
    if (!record.hasPendingState()) return true;
    auto work = std::make_shared<FinishWork>();
    work->state = record.pendingState();
    work->fingerprint = record.pendingFingerprint();
    work->folder = SavedCutoutState::folder();
    if (!runFinishWork(this, work)) return false;
    record.clearPendingState();
    if (!keepWrittenState(record, *work)) {
        Prompt::ask(this, QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    tr("The cut-out's masking state could not be kept (the temporary folder may be full).\n"
                       "The cut-out is in the composition, but it cannot be edited again."),
                    QMessageBox::Ok);
    }
    return true;
}

void SnMainWindow::keepPendingStates()
{
    const QList<QPointer<SavedCutoutState>> pending = std::exchange(m_pendingStates, {});
    for (const QPointer<SavedCutoutState>& record : pending)
        if (record && !keepPendingState(*record)) m_pendingStates.append(record);
}

void SnMainWindow::editCutoutItem(SavedCutoutState* savedState)
{
    if (!savedState) return;
    // A state the close kept in memory is written before it is read.
    if (!keepPendingState(*savedState)) return;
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
        // their own: for a large photograph they take seconds. The close's
        // finish keeps the state in memory: the program is about to end, and
        // the state is written only if it does not (keepPendingStates).
        auto work = std::make_shared<FinishWork>();
        work->cutout = model->cutoutImage()->fullImage();
        work->state = model->saveState();
        work->fingerprint = model->photoFingerprint();
        work->folder = SavedCutoutState::folder();
        work->writeState = !forClose;
        m_finishing = true;
        const bool done = runFinishWork(this, work);
        m_finishing = false;
        if (!done || !model->cutoutImage()) {
            // Given up: the cut-out stays on the masking tab as it was, and
            // what waited for the finish does not happen.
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
        if (work->writeState) {
            state->clearPendingState();
            stateLost = !keepWrittenState(*state, *work);
        } else {
            state->setPendingState(work->state, work->fingerprint);
            m_pendingStates.append(state);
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
