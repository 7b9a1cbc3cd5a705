// The main window's slots: engine feedback in the status bar and progress
// bar, undo and redo, the rules that enable actions, tool choice after model
// changes, the tab switch, web pages and the about box.

#include "mainwindow/SnMainWindow.h"

#include "document/BlingObject.h"
#include "identity/Identity.h"
#include "model/GmModel.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecCommand.h"
#include "model/ZorvecThread.h"
#include "options/ViewOptions.h"
#include "prompt/Prompt.h"
#include "scene/BlingWidget.h"
#include "scene/PropertyPanelWindow.h"
#include "scene/ZoomViewOptionsWidget.h"
#include "theme/Theme.h"
#include "timing/PauseTimer.h"
#include "tools/EdgeBlendingTool.h"
#include "tools/GmTool.h"
#include "tools/SelectTools.h"
#include "tools/ToolOptions.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The engine's last reported stack depths, kept between reports because
// updateUndoRedoEnabledness() takes no arguments and a report may bring news of one stack alone.
// They are shared by the whole process, not held per window.
uint32_t lastUndoCount = 0;
uint32_t lastRedoCount = 0;
// True between a tab change's first pass through viewTabChangedSlot and the pass that follows it.
// It keeps the repeat from arming another repeat without end.
bool tabChangeRepeated = false;

// Bits tested in the statusesPresent mask. A value of 6, for instance, means that keep and delete
// marks are present and blend marks are not.
constexpr unsigned char kKeep = 2;
constexpr unsigned char kDelete = 4;
constexpr unsigned char kBlend = 8;
// Masking-side tab bits.
constexpr int kMaskingSide = 1 | 2 | 4;

// An empty address is skipped silently, so a menu entry without a page does nothing when chosen.
void openPage(const QString& address)
{
    if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
}
}  // namespace

// When the photograph goes away, a tool still in hand has nothing to work on, so the neutral tool
// takes its place before the actions are updated. With a picture present the current tool stays.
void SnMainWindow::imageChangedSlot(const SnSourceImage* image)
{
    if (!image && GmTool::currentTool() != m_noTool && m_noTool) m_noTool->installSlot();
    updateActionEnablednessSlot(image);
}

void SnMainWindow::imageAnalysisHasBegunSlot()
{
    // A tool other than the neutral one means that a choice has already been made, and neither the
    // tab nor that tool is then disturbed.
    if (GmTool::currentTool() != m_noTool) return;
    switchTo(ImageView::CutOutTab);
    if (m_deleteLocalTool) m_deleteLocalTool->installSlot();
}

// Variant for callers without a picture at hand. GmModel::current() may be null, which counts as
// having no photograph.
void SnMainWindow::updateActionEnablednessSlot()
{
    GmModel* model = GmModel::current();
    updateActionEnablednessSlot(model ? model->photo() : nullptr);
}

// Saving and printing depend on the composition, not on the masking photograph, so a null image
// does not disable them. Of everything set here, the vector edges option alone follows the image.
void SnMainWindow::updateActionEnablednessSlot(const SnSourceImage* image)
{
    if (m_addCutoutAction) m_addCutoutAction->setEnabled(m_imageView->currentViewTab() != ImageView::CutOutTab);
    const bool composition = BlingObject::instance()->isNewComposition();
    for (QAction* a : {m_saveAction, m_saveAsAction, m_printAction})
        if (a) a->setEnabled(composition);
    for (QAction* a : {m_zoomInAction, m_zoomOutAction, m_fitAction, m_actualPixelsAction, m_canvasSettingsAction,
                       m_addTextAction, m_addBubbleAction, m_previewAction})
        if (a) a->setEnabled(true);
    if (m_blingWidget) m_blingWidget->setEnabled(true);
    if (m_propertyPanelWindow) m_propertyPanelWindow->setEnabled(true);
    if (m_zoomControls) m_zoomControls->setEnabled(true);
    if (m_viewOptions) m_viewOptions->setShowVectorEdgesEnabled(image != nullptr);
    setWindowTitleSlot();
}

void SnMainWindow::setWindowTitleSlot()
{
    // The title is rebuilt from the product name each time, so an earlier photograph's name cannot
    // linger. The directory is stripped: a photograph at /a/b/cat.png adds ": cat.png".
    GmModel* model = GmModel::current();
    QString title = productName();
    if (model && model->photo()) title += tr(": %1").arg(QFileInfo(model->photo()->fileName()).fileName());
    setWindowTitle(title);
}

// The masking tab is brought forward first, so the user sees the marks change. The step itself is
// queued on the engine thread, so the undo and redo counts are not touched here; they change when
// zvUndoStackChangedSlot is told of new ones.
void SnMainWindow::undoSlot()
{
    switchTo(ImageView::CutOutTab);
    if (m_engineThread) m_engineThread->submit(new ZvCmdUndo(GmModel::instance()));
}

void SnMainWindow::redoSlot()
{
    switchTo(ImageView::CutOutTab);
    if (m_engineThread) m_engineThread->submit(new ZvCmdRedo(GmModel::instance()));
}

// Expects m_engineThread to be set already, and to be called once per thread: Qt would keep a
// second set of connections beside the first and run each slot twice per signal.
void SnMainWindow::connectEngineThread()
{
    ZorvecThread* thread = m_engineThread;
    connect(thread, &ZorvecThread::commandStarted, this, &SnMainWindow::commandStartedSlot);
    connect(thread, &ZorvecThread::commandFinished, this, &SnMainWindow::commandFinishedSlot);
    connect(thread, &ZorvecThread::commandCancelling, this, &SnMainWindow::commandCancellingSlot);
    connect(thread, &ZorvecThread::commandDiscarded, this, &SnMainWindow::commandDiscardedSlot);
    // The signal carries a second number that the progress bar has no use for, so a lambda drops
    // it.
    connect(thread, &ZorvecThread::commandProgress, this, [this](int percent, int) { commandProgressSlot(percent); });
    connect(thread, &ZorvecThread::stateChanged, this, &SnMainWindow::updateCancelEnabledness);
    connect(thread, &ZorvecThread::deadLibrary, this, &SnMainWindow::deadLibrarySlot);
    connect(thread, &ZorvecThread::submissionRejectedLibraryDead, this, &SnMainWindow::submissionRejectedOnDeadLibSlot);
}

void SnMainWindow::commandStartedSlot(ZorvecCommand* command)
{
    // A null command gives an empty text, which blanks the tooltip and the status bar rather than
    // leaving the previous command's words there.
    const QString text = command ? command->statusText() : QString();
    m_progressBar->setToolTip(text);
    statusBar()->showMessage(text);
}

void SnMainWindow::commandFinishedSlot(ZorvecCommand*)
{
    m_progressBar->setValue(0);
    statusBar()->clearMessage();
    m_progressBar->setToolTip(QString());
}

void SnMainWindow::commandCancellingSlot(ZorvecCommand*)
{
    statusBar()->showMessage(tr("Cancelling..."));
}

void SnMainWindow::commandDiscardedSlot(ZorvecCommand*)
{
    m_progressBar->setValue(0);
    m_progressBar->setToolTip(QString());
}

void SnMainWindow::deadLibrarySlot(ZorvecCommand* command, QString message)
{
    // All five values go into one arg() call, which substitutes in a single pass. An engine
    // message that happens to contain something like "%3" is therefore shown as it is and not
    // filled in by a later value.
    const QString text =
        tr("<p>%1 has detected an internal error:</p><p><center>%2</center></p><p>while performing the "
           "operation:</p><p><center>%3</center></p><p>If possible, you should Save your work in a<br/>Project File "
           "(%4) and then Exit.</p><p>When you restart %1, you can <br/>Load the Project File (%5) and<br/>continue "
           "with your work.</p>")
            .arg(productName(), message, command ? command->statusText() : QString(), QString(), QString());
    // The box is answered first; the reminder set after it has no timeout, so it remains in the
    // status bar until another message replaces or clears it.
    Prompt::ask(this, QMessageBox::Critical, tr("Internal Error"), text, QMessageBox::Ok);
    statusBar()->showMessage(tr("Please save project and exit"));
}

void SnMainWindow::submissionRejectedOnDeadLibSlot(ZorvecCommand*)
{
    statusBar()->showMessage(tr("Please save project and exit"));
}

void SnMainWindow::commandProgressSlot(int percent)
{
    m_progressBar->setValue(percent);
}

void SnMainWindow::zvUndoStackChangedSlot(uint32_t numUndos, uint32_t numRedos)
{
    // The largest uint32_t stands for "no news of this stack" and leaves the stored count alone. A
    // report of (3, uint32_t(-1)) sets the undo count to 3 and keeps the redo count as it was.
    if (numUndos != uint32_t(-1)) lastUndoCount = numUndos;
    if (numRedos != uint32_t(-1)) lastRedoCount = numRedos;
    updateUndoRedoEnabledness();
}

void SnMainWindow::updateUndoRedoEnabledness()
{
    // Undo is offered while nothing is queued or running, since a command still under way may yet
    // change what the last step is. Without an engine thread this is false and undo stays
    // disabled.
    const bool idle = m_engineThread && m_engineThread->queueLength() == 0 && !m_engineThread->isBusy();
    if (m_undoAction) m_undoAction->setEnabled(idle && lastUndoCount != 0);
    if (m_redoAction) m_redoAction->setEnabled(lastRedoCount != 0);
}

void SnMainWindow::statusesPresentChangedSlot(unsigned char statusesPresent)
{
    const bool keep = statusesPresent & kKeep;
    const bool del = statusesPresent & kDelete;
    const bool blend = statusesPresent & kBlend;
    // Remembered because viewTabChangedSlot needs it to restore "Start Again" when the user comes
    // back to the masking side, where no new status report need arrive.
    m_deleteOrBlendPresent = del || blend;
    // Needs both something to revert and a masking-side tab. With statusesPresent at 8, blend
    // alone, this action can be enabled while "Save and Apply", which wants keep or delete, is
    // not.
    if (m_revertAction)
        m_revertAction->setEnabled(m_deleteOrBlendPresent && (int(m_imageView->currentViewTab()) & kMaskingSide));
    if (m_saveAndApplyAction) m_saveAndApplyAction->setEnabled(keep || del);
    // The tools hear of the new statuses before chooseUsableTool() asks them whether they are
    // available; the other way round it would choose by their old state.
    for (SelectTool* tool :
         std::initializer_list<SelectTool*>{m_deleteLocalTool, m_deleteExactTool, m_complexExactTool, m_eraseExactTool})
        if (tool) tool->statusesPresentSlot(statusesPresent);
    chooseUsableTool();
}

// Makes sure the current tool can be used on the tab shown. On the masking tab a usable tool is
// kept, but the neutral one is replaced by the first available tool in the list, so the list's
// order is the order of preference. On other tabs nothing is picked: an unusable tool just gives
// way to the neutral one.
void SnMainWindow::chooseUsableTool()
{
    GmTool* current = GmTool::currentTool();
    auto usable = [](const GmTool* tool) { return tool && tool->isAvailable(); };
    if (m_imageView->currentViewTab() == ImageView::CutOutTab) {
        if (usable(current) && current != m_noTool) return;
        for (GmTool* tool :
             std::initializer_list<GmTool*>{m_deleteLocalTool, m_complexExactTool, m_deleteExactTool, m_eraseExactTool})
            if (usable(tool)) {
                tool->installSlot();
                break;
            }
        // The current tool is asked for again because the loop may have installed another one
        // since it was first read.
        if (!usable(GmTool::currentTool()) && m_noTool) m_noTool->installSlot();
    } else if (!usable(current) && m_noTool) {
        m_noTool->installSlot();
    }
}

void SnMainWindow::viewTabChangedSlot(ImageView::ViewTab tab)
{
    const bool maskingSide = int(tab) & kMaskingSide;
    if (maskingSide) {
        // findChildren searches the whole widget tree, so buttons nested in inner panels are
        // enabled too.
        for (QToolButton* button : m_viewOptions->findChildren<QToolButton*>()) button->setEnabled(true);
        m_revertAction->setEnabled(m_deleteOrBlendPresent);
        // The local delete tool is the starting choice on each pass; chooseUsableTool() below
        // replaces it if it turns out to be unavailable.
        if (m_deleteLocalTool) m_deleteLocalTool->installSlot();
        m_undoRedoToolBar->show();
        m_undoRedoToolBar->setEnabled(true);
        m_optionsToolBar->setEnabled(true);
        m_toolOptions->setEnabled(true);
        chooseUsableTool();
        m_previewAction->setEnabled(false);
    } else {
        m_revertAction->setEnabled(false);
        m_undoRedoToolBar->hide();
        m_edgeBlendingOptionsAction->setVisible(false);
        m_edgeFindingOptionsAction->setVisible(false);
        m_optionsToolBar->setEnabled(true);
        m_toolOptions->setEnabled(true);
        m_previewAction->setEnabled(true);
    }
    // The work runs once more a moment later, when the tab's widgets have
    // settled, for the tab shown last: a change within the pause (the finish
    // of a cut-out, then the masking tab of a dropped photograph) must not
    // have the earlier tab's work undo its own.
    m_tabRepeatMaskingSide = maskingSide;
    // The first pass finds the flag false, sets it and starts the timer. The next pass has done
    // the same work above, finds the flag true, clears it and returns without starting the timer,
    // which ends the round and leaves the flag ready for the next change.
    if (tabChangeRepeated) {
        tabChangeRepeated = false;
        return;
    }
    tabChangeRepeated = true;
    m_tabRepeat->start();
}

void SnMainWindow::viewTabChangedToBlingSlot()
{
    viewTabChangedSlot(ImageView::BlingTab);
}

void SnMainWindow::viewTabChangedToCutOutSlot()
{
    viewTabChangedSlot(ImageView::CutOutTab);
}

void SnMainWindow::toolChangedSlot(const GmTool* tool)
{
    // The local delete tool gets a medium blending width and visible edges, every other tool a
    // thin width and no edges. A null tool counts as one of the others.
    const bool floodErase = tool && tool == m_deleteLocalTool;
    if (m_viewOptions && m_edgeBlendingOptionsAction && m_edgeBlendingTool) {
        m_edgeBlendingOptionsAction->setVisible(false);
        m_edgeBlendingTool->chooseAutoBlueWidth(floodErase ? CommonBlendOptsWidget::Medium
                                                           : CommonBlendOptsWidget::Thin);
        m_edgeBlendingOptionsAction->setEnabled(true);
    }
    if (m_viewOptions && m_edgeFindingOptionsAction) {
        if (ViewOptions::ShowEdgesBox* box = m_viewOptions->showEdgesBox()) {
            // setChecked() would otherwise emit the box's signals as if the user had clicked it.
            // The blocker lasts to the end of this block.
            const QSignalBlocker blocker(box);
            box->setChecked(floodErase);
        }
        m_viewOptions->setEnabled(true);
        m_edgeFindingOptionsAction->setVisible(false);
        m_edgeFindingOptionsAction->setEnabled(true);
    }
}

// Reached, but the windows, actions and panels they would act on are not part of this program.
void SnMainWindow::activeRegionChangedSlot(GmRegion*, int) {}
void SnMainWindow::updateCancelEnabledness() {}
void SnMainWindow::updateShowEdgesSlot() {}
void SnMainWindow::setDefaultSubWindowStateSlot() {}
void SnMainWindow::focusChangedSlot(QWidget*, QWidget*) {}
void SnMainWindow::hidePhotoshopWindowsSlot() {}

void SnMainWindow::addTabAction(QAction* action)
{
    // Attached to the window itself, since a Qt action's shortcut works only once the action
    // belongs to a widget.
    addAction(action);
}

void SnMainWindow::homePageSlot()
{
    openPage(productSiteUrl());
}

void SnMainWindow::facebookCommunitySlot()
{
    openPage(productPageUrl(QStringLiteral("facebook_group.html")));
}

void SnMainWindow::flickrCommunitySlot()
{
    openPage(productPageUrl(QStringLiteral("flickr_group.html")));
}

void SnMainWindow::tutorialsSlot()
{
    openPage(tutorialsIndexUrl());
}

void SnMainWindow::aboutSlot()
{
    // The dialog lives on the stack and exec() below holds this function until it is closed. The
    // labels are created without a parent, but adding them to the layout makes them the dialog's
    // children, so they are destroyed with it.
    QDialog dialog(this);
    dialog.setWindowTitle(tr("About %1").arg(productName()));
    auto* layout = new QVBoxLayout(&dialog);
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap(QStringLiteral(":/images/kiv/icons48pix/cutout.png")));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto* text = new QLabel;
    text->setTextFormat(Qt::RichText);
    text->setAlignment(Qt::AlignCenter);
    const int size = dialog.font().pointSize() + 1;
    // The number goes in first and takes %1; the three strings then fill %2 to %4 together. A
    // dialog font of 9 points gives a heading of 10.
    text->setText(tr("<p><b><span style='font-size:%1pt'>%2</span></b></p><p>Version %3</p>"
                     "<p>Made by %4.</p><p>Cuts objects out of photographs along their edges,<br/>"
                     "and composes them with text and backgrounds into new pictures.</p><hr/>"
                     "<p>For everyone who ever wanted a picture without its background.</p>")
                      .arg(size)
                      .arg(nonBreakingSpaces(), QStringLiteral("1.0.1 (7492)"), organisationName()));
    layout->addWidget(text);
    Prompt::instance().exec(dialog);
}
