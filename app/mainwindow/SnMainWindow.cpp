/*
 * Builds the program's main window, wires its two tabs, tools, menus and bars to the masking model
 * and the engine thread, and takes the window down again. The constructor makes the views and the
 * thread first, since the create functions that follow connect to them, and leaves whatever may
 * ask or wait to the event loop. Closing may take several close events: long work is given up, a
 * cut-out is finished, unsaved changes are asked about, and the engine is drained before the last
 * event is accepted. The file-level pointer and closing flag are shared by all windows of the
 * process.
 */
#include "mainwindow/SnMainWindow.h"

#include "actions/GmAction.h"
#include "commands/CommandMapper.h"
#include "commands/CompositionCommands.h"
#include "control/GasPipe.h"
#include "document/BlingObject.h"
#include "files/FileHandler.h"
#include "flow/SavedCutoutState.h"
#include "identity/Identity.h"
#include "import/ImageReceiver.h"
#include "items/CutoutState.h"
#include "jobs/WorkWithProgress.h"
#include "log/Log.h"
#include "log/ProblemReports.h"
#include "mainwindow/MainWindowApp.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"
#include "model/ZorvecThread.h"
#include "options/ViewOptions.h"
#include "panels/ItemPanels.h"
#include "prompt/Prompt.h"
#include "scene/BlingWidget.h"
#include "scene/PropertyPanelWindow.h"
#include "scene/ZoomViewOptionsWidget.h"
#include "timing/PauseTimer.h"
#include "tools/EdgeBlendingTool.h"
#include "tools/EdgeFindingTool.h"
#include "tools/GmTool.h"
#include "tools/SelectTools.h"
#include "tools/ToolBarPalette.h"
#include "tools/ToolOptions.h"
#include "web/WebChecks.h"
#include "windows/GmSubWindow.h"
#include "windows/Navigator.h"
#include "windows/SnWorkspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>
#include <utility>

namespace {
// Set by the constructor and cleared by the destructor of the same window; null while no window
// exists.
SnMainWindow* theMainWindow = nullptr;
// True once the user's answers are in and only the engine's end is awaited; a close event then
// goes straight to closeClosingPassTwo and asks nothing again.
bool closing = false;
}  // namespace

SnMainWindow* SnMainWindow::instance()
{
    return theMainWindow;
}

bool SnMainWindow::isClosing()
{
    return closing;
}

SnMainWindow::SnMainWindow() : QMainWindow(nullptr)
{
    theMainWindow = this;
    // The flag belongs to the process, not the window: left over from an earlier window, it would
    // make this one's first close skip every question.
    closing = false;
    WorkspaceHost::setMainWindow(this);
    WorkspaceHost::setProductName(productName());
    compositionHost::setMainWindow(this);
    // Records outlive the window (items go with the scene): the access stays.
    static SavedCutoutStateAccess stateAccess;
    // The access is a function-level static because a pointer to it is registered here and must
    // stay valid after this window is deleted.
    cutoutState::setAccess(&stateAccess);

    // An accepted close deletes the window, so it has to live on the heap, and nothing may use it
    // after that. An ignored close leaves it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    // Each timeout repeats the tab slot of the side that m_tabRepeatMaskingSide names at that
    // moment, so changing the flag while the timer runs changes the side.
    m_tabRepeat = new PauseTimer(333, this);
    connect(m_tabRepeat, &PauseTimer::timeout, this, [this] {
        if (m_tabRepeatMaskingSide)
            viewTabChangedToCutOutSlot();
        else
            viewTabChangedToBlingSlot();
    });
    setIconSize(QSize(48, 48));
    setWindowTitle(productName());

    // The tab host; its masking canvas makes the masking model.
    m_imageView = new ImageView(this);
    m_imageView->setObjectName(QStringLiteral("imageView_"));
    GmModel* model = GmModel::instance();
    model->setStartMode(startMode());
    connect(m_imageView, &ImageView::viewTabChanged, this, [this] { updateActionEnablednessSlot(); });

    auto* central = new QWidget;
    auto* centralLayout = new QHBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->addWidget(m_imageView, 1);
    // Made before the dock windows because createDockWindows hands it to both of them.
    m_fakeDock = new FakeDock;
    centralLayout->addWidget(m_fakeDock, 0);
    setCentralWidget(central);

    // The composition view.
    m_blingWidget = new BlingWidget;
    m_blingWidget->setObjectName(QStringLiteral("blingWidget_"));
    // Like the masking tab, it explains itself through What's This, with no tool tip.
    m_imageView->addViewTab(m_blingWidget, tr("2. Compose Picture"),
                            tr("<p><b>Compose Picture</b> (2)</p><p>Set the canvas size the eventual size of the "
                               "picture; resize and rotate your object; and add a new background.</p>"),
                            QString(), ImageView::BlingTab);
    // The composition view and the window both hear toolChanged; these connections come before
    // createToolBars installs the first tool, so that neither misses it.
    connect(model, &GmModel::toolChanged, m_blingWidget, &BlingWidget::toolChangedSlot);
    connect(model, &GmModel::cursorChanged, m_blingWidget, &BlingWidget::cursorChangedSlot);
    connect(model, &GmModel::toolChanged, this, &SnMainWindow::toolChangedSlot);
    connect(m_blingWidget, &BlingWidget::imageDropped, this, &SnMainWindow::receivedImageSlot);
    m_imageView->switchToViewTab(ImageView::BlingTab, ImageView::BlingTab);

    m_fileHandler = new FileHandler(*this, *model);
    // The handler is built from references to the window and the model; the parent set here makes
    // the window delete it.
    m_fileHandler->setParent(this);

    // Must exist before createActions, which connects the thread's stateChanged signal to the undo
    // and redo state.
    m_engineThread = new ZorvecThread;
    connectEngineThread();

    // Made this early because createActions connects the fit and 1:1 actions to it; it gets its
    // place in the window only in createStatusBar.
    m_zoomControls = new ZoomViewOptionsWidget;

    // createCutoutToolBar picks these labels by index, so a text inserted or moved here puts the
    // wrong heading over a group without any error.
    for (const QString& text : {tr("1. Start"), tr("2. Create"), tr("3. Finish"), tr("Cut-Out"), tr("Background"),
                                tr("Touch-Up"), tr("Finish")})
        m_groupLabels.append(groupLabel(text));

    // The order of these five calls matters. The menus and tool bars take the actions made first,
    // createStatusBar places the zoom controls, and createToolBars puts the edge tools' panels
    // into the options bar that createDockWindows makes.
    createActions();
    createStatusBar();
    createMenus();
    createDockWindows();
    createToolBars();

    connect(m_zoomInAction, &QAction::triggered, m_zoomControls, &ZoomViewOptionsWidget::zoomIn);
    connect(m_zoomOutAction, &QAction::triggered, m_zoomControls, &ZoomViewOptionsWidget::zoomOut);

    connect(model->statusArray(), &GmStatusArray::statusesPresentChanged, this,
            &SnMainWindow::statusesPresentChangedSlot);
    connect(model, &GmModel::smegChanged, this, &SnMainWindow::updateShowEdgesSlot);
    connect(model, &GmModel::activeRegionChanged, this, &SnMainWindow::updateShowEdgesSlot);

    // The signal tells only of later changes, and the composing tab was chosen before these
    // windows existed, so each is also told the current tab by hand.
    for (GmSubWindow* window : std::as_const(m_subWindows)) {
        connect(m_imageView, &ImageView::viewTabChanged, window, &GmSubWindow::viewTabChangedSlot);
        window->viewTabChangedSlot(m_imageView->currentViewTab());
    }
    connect(m_imageView, &ImageView::viewTabChanged, this, &SnMainWindow::viewTabChangedSlot);
    connect(m_imageView, &ImageView::viewTabChanged, m_blingWidget, &BlingWidget::viewTabChangedSlot);
    // Needs the navigator window, so it can only come after createDockWindows.
    m_zoomControls->connectViews(m_blingWidget, m_navigatorWindow, m_imageView);
    connect(qApp, &QApplication::focusChanged, this, &SnMainWindow::focusChangedSlot);

    // Files named by the desktop: control files are read, pictures opened.
    if (MainWindowApp* app = MainWindowApp::instance()) {
        app->connectFileOpenRequests(this, [this](const QString& name) {
            // The ending is compared without regard to case, so both "a.zrkc" and "A.ZRKC" are
            // read as control files; every other name is opened as a picture.
            if (name.endsWith(QLatin1String(".zrkc"), Qt::CaseInsensitive))
                GasPipe::create(name)->read(this, productName());
            else
                openFile(name);
        });
    }

    applyWindowState();

    // What may ask or wait (a control file's boxes, the report of an earlier
    // crash) comes once the window stands and its event loop runs: nothing
    // waits inside the constructor, and a quit reaches every box.
    if (GasPipe::current())
        QTimer::singleShot(0, this, [this] {
            // The pipe is looked up again when the timer fires, because the one seen in the
            // constructor may be gone by then.
            if (GasPipe* pipe = GasPipe::current()) pipe->read(this, productName());
        });

    // createActions set the actions up for no photograph; this repeats it with what the model
    // really holds.
    updateActionEnablednessSlot(model->photo());

    // A file named on the command line is opened only in a stand-alone run. Modes 2 and 3 take the
    // host's pictures instead, and mode 1 does neither here.
    if (startMode() == 0) {
        // The first argument is the program itself, so a file is present only from a size of two
        // on; further arguments are not looked at.
        const QStringList arguments = QCoreApplication::arguments();
        // Once the window is up: the photograph is still being read, and the
        // window shows its progress meanwhile.
        if (arguments.size() > 1) QTimer::singleShot(0, this, [this, name = arguments.at(1)] { openFile(name); });
    } else if (startMode() == 2 || startMode() == 3) {
        openHostedImages();
    }

    // Tied to this window as its context, so the check is dropped if the window is deleted before
    // the event loop reaches it.
    QTimer::singleShot(0, this, &SnMainWindow::checkProblemReports);

    // Both the application object and its checks may be null, as in tests; the window then runs
    // without any web checks.
    if (MainWindowApp* app = MainWindowApp::instance(); app && app->webChecks()) {
        app->webChecks()->setMainWindow(this);
        app->webChecks()->startChecks();
    }

    setAcceptDrops(true);
}

SnMainWindow::~SnMainWindow()
{
    // The widget base closes a window still shown, and the application then
    // reports the focus leaving it: by then this part of the window is gone.
    disconnect(qApp, &QApplication::focusChanged, this, &SnMainWindow::focusChangedSlot);
    // The tools are not children of the window.
    GmTool::setUsableToolChooser({});
    // The tool chooser is emptied before the tools go, since its function calls into this window
    // and could otherwise choose among deleted tools.
    delete m_deleteExactTool;
    delete m_complexExactTool;
    delete m_eraseExactTool;
    delete m_deleteLocalTool;
    delete m_edgeFindingTool;
    delete m_edgeBlendingTool;
    delete m_noTool;
    // The hosts are cleared only when they still name this window, so a newer window that has
    // registered itself keeps its place.
    if (compositionHost::mainWindow() == this) compositionHost::setMainWindow(nullptr);
    if (WorkspaceHost::mainWindow() == this) WorkspaceHost::setMainWindow(nullptr);
    // A thread that was never drained (a window deleted without closing).
    if (m_engineThread) {
        // After a normal close the pointer is already null, because closeClosingPassTwo hands the
        // thread to deleteLater; only other ways of deletion come here.
        if (m_engineThread->isBusy() || m_engineThread->queueLength() > 0) m_engineThread->open = false;
        delete m_engineThread.data();
    }
    // A second window made before this one was deleted has replaced the pointer, and must not lose
    // it here.
    if (theMainWindow == this) theMainWindow = nullptr;
}

QLabel* SnMainWindow::groupLabel(const QString& text)
{
    // Made without a parent; the labels are handed to the palette later, in createCutoutToolBar.
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("KivGroupLabel"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QAction* SnMainWindow::action(const QString& name) const
{
    // Searches all actions below the window and returns the first whose text or object name
    // matches. Texts are translated and keep their ampersand, so "&Undo" is found in English only,
    // while "Undo Action" is found in any language. Returns null when nothing matches.
    for (QAction* a : findChildren<QAction*>())
        if (a->text() == name || a->objectName() == name) return a;
    return nullptr;
}

int SnMainWindow::startMode() const
{
    // Without an application object the run counts as stand-alone, so windows made in tests behave
    // like mode 0.
    MainWindowApp* app = MainWindowApp::instance();
    return app ? app->mode() : 0;
}

int SnMainWindow::engineModificationCount() const
{
    // The thread is gone once the last close pass has run; the count is then 0.
    return m_engineThread ? m_engineThread->modificationCount() : 0;
}

void SnMainWindow::showStatusMessage(const QString& text, int milliseconds)
{
    statusBar()->showMessage(text, milliseconds);
}

void SnMainWindow::switchToMaskingTab()
{
    switchTo(ImageView::CutOutTab);
}

void SnMainWindow::switchTo(int tab)
{
    m_imageView->switchToViewTab(tab, tab);
}

// --- actions ----------------------------------------------------------------

void SnMainWindow::createActions()
{
    auto icon = [](const char* path) { return QIcon(QString::fromLatin1(path)); };

    m_saveAction = new GmAction(icon(":kiv/icon_floppydisc_orange_48.png"), tr("&Save"), QKeySequence(tr("Ctrl+S")),
                                this);
    m_saveAction->setWhatsThis(tr("Export the final image to a file"));
    // The lambda drops the checked flag that triggered carries, so the slot is called without
    // arguments, just as confirmDiscardChanges calls it.
    connect(m_saveAction, &QAction::triggered, this, [this] { fileSaveSlot(); });

    m_saveAsAction = new GmAction(tr("Save &As..."), QKeySequence(), this);
    m_saveAsAction->setWhatsThis(tr("Export the final image to a file, specifying the file name"));
    connect(m_saveAsAction, &QAction::triggered, this, [this] { fileSaveAsSlot(); });

    m_printAction = new GmAction(icon(":images/kiv/icons48pix/print.png"), tr("&Print..."), QKeySequence(tr("Ctrl+P")),
                                 this);
    m_printAction->setWhatsThis(tr("Print the generated image"));
    connect(m_printAction, &QAction::triggered, BlingObject::instance(), &BlingObject::printSlot);

    m_undoAction = new GmAction(icon(":/images/kiv/icons48pix/undo.png"), tr("&Undo"), QKeySequence(tr("Ctrl+Z")),
                                this);
    m_undoAction->setWhatsThis(tr("<p><b>Undo</b></p><p>Undo any <b>Delete</b>, <b>Blend</b> or <b>Erase</b> strokes. "
                                  "There are an unlimited number of Undo steps.</p>"));
    // A fixed, untranslated name, so that action() can find it whatever the language; the redo
    // action has one for the same reason.
    m_undoAction->setObjectName(QStringLiteral("Undo Action"));
    connect(m_undoAction, &QAction::triggered, this, &SnMainWindow::undoSlot);

    m_redoAction = new GmAction(icon(":/images/kiv/icons48pix/redo.png"), tr("&Redo"), QKeySequence(tr("Ctrl+Y")),
                                this);
    m_redoAction->setWhatsThis(tr("<p><b>Redo</b></p><p>Redo any <b>Undo</b> steps.</p>"));
    m_redoAction->setObjectName(QStringLiteral("Redo Action"));
    connect(m_redoAction, &QAction::triggered, this, &SnMainWindow::redoSlot);

    m_zoomInAction = new QAction(icon(":images/kiv/cursors32pix/zoom_in.png"), tr("Zoom &In"), this);
    // The plain "=" is listed beside "+" because on many keyboards both share a key and "+" would
    // need Shift.
    m_zoomInAction->setShortcuts({QKeySequence(tr("=", "Zoom-in shortcut")), QKeySequence(tr("+", "Zoom-in shortcut")),
                                  QKeySequence(tr("Ctrl+=", "Zoom-in shortcut")),
                                  QKeySequence(tr("Ctrl++", "Zoom-in shortcut"))});
    m_zoomOutAction = new QAction(icon(":/images/kiv/cursors32pix/zoom_out.png"), tr("Zoom &Out"), this);
    m_zoomOutAction->setShortcuts(
        {QKeySequence(tr("-", "Zoom-out shortcut")), QKeySequence(tr("Ctrl+-", "Zoom-out shortcut"))});

    m_fitAction = new GmAction(icon(":/images/kiv/navigation16pix/fit_to_screen.png"), tr("&Fit on Screen"),
                               QKeySequence(tr("Ctrl+0")), this);
    connect(m_fitAction, &QAction::triggered, m_zoomControls, &ZoomViewOptionsWidget::fitScreenSlot);
    m_actualPixelsAction = new GmAction(icon(":/images/kiv/navigation16pix/actual_size.png"), tr("Actual Pixels (1:1)"),
                                        QKeySequence(tr("Alt+Ctrl+0")), this);
    connect(m_actualPixelsAction, &QAction::triggered, m_zoomControls, &ZoomViewOptionsWidget::actualPixelsSlot);

    m_exitAction = new GmAction(tr("E&xit ") + productName(), QKeySequence(tr("Ctrl+Q")), this);
    // Leaving goes through close(), so the menu entry and its key meet the same questions in
    // closeEvent as the window's own close button.
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);

    // Only the hosted modes finish this way; it has no shortcut of its own,
    // so Ctrl+S always means "Save".
    m_saveAndApplyAction = new GmAction(tr("&Save and Apply"), QKeySequence(), this);
    connect(m_saveAndApplyAction, &QAction::triggered, this, &SnMainWindow::saveAndApplySlot);

    m_revertAction = new QAction(tr("Start A&gain"), this);
    connect(m_revertAction, &QAction::triggered, this, &SnMainWindow::revertSlot);

    m_newCompositionAction = new GmAction(tr("New Composition..."), QKeySequence(tr("Ctrl+N")), this);
    connect(m_newCompositionAction, &QAction::triggered, this, &SnMainWindow::newComposition);

    m_previewAction = new GmAction(icon(":/images/kiv/icons48pix/preview_image.png"), tr("Preview Result..."),
                                   QKeySequence(tr("Ctrl+Shift+P")), this);
    m_addCutoutAction = new GmAction(icon(":/images/kiv/icons48pix/cutout.png"), tr("Add &Cut-out..."),
                                     QKeySequence(tr("Ctrl+Shift+C")), this);
    m_addTextAction = new GmAction(icon(":/images/kiv/icons48pix/text_tool.png"), tr("Add Text"),
                                   QKeySequence(tr("Ctrl+Shift+T")), this);
    m_addBubbleAction = new GmAction(icon(":/images/kiv/icons48pix/speech_bubble.png"), tr("Add Speech Bubble"),
                                     QKeySequence(tr("Ctrl+Shift+S")), this);
    m_canvasSettingsAction = new GmAction(icon(":/images/kiv/icons48pix/canvas_size.png"), tr("Canvas Settings"),
                                          QKeySequence(tr("S")), this);
    CommandMapper* mapper = CommandMapper::instance();
    // These five actions get no slot here: the mapper ties each to a command type, and it needs
    // the actions to exist already.
    mapper->addMapping<PreviewFinalImageCommand>(m_previewAction);
    mapper->addMapping<NewCutoutCommand>(m_addCutoutAction);
    mapper->addMapping<NewTextFieldCommand>(m_addTextAction);
    mapper->addMapping<NewSpeechBubbleCommand>(m_addBubbleAction);
    mapper->addMapping<CanvasSettingsCommand>(m_canvasSettingsAction);

    m_finishAction = new GmAction(icon(":/images/kiv/icons48pix/apply.png"), tr("Finish"), QKeySequence(Qt::Key_Return),
                                  tr("Return to the canvas, adding this finished cut-out"), this);
    connect(m_finishAction, &QAction::triggered, this, &SnMainWindow::createCutoutItemDone);
    m_cancelAction = new GmAction(icon(":/images/kiv/icons48pix/cancel.png"), tr("Cancel"),
                                  QKeySequence(Qt::Key_Escape), tr("Return to the canvas, discarding this cut-out"),
                                  this);
    connect(m_cancelAction, &QAction::triggered, this, &SnMainWindow::createCutoutItemCancelled);

    m_tutorialsAction = new QAction(tr("&Tutorials"), this);
    connect(m_tutorialsAction, &QAction::triggered, this, &SnMainWindow::tutorialsSlot);
    m_homePageAction = new QAction(tr("%1 Home Page").arg(productName()), this);
    connect(m_homePageAction, &QAction::triggered, this, &SnMainWindow::homePageSlot);
    m_checkUpdatesAction = new QAction(tr("&Check for Updates"), this);
    MainWindowApp* app = MainWindowApp::instance();
    const WebChecks* checks = app ? app->webChecks() : nullptr;
    // The checks' own news page goes before the product's built-in one. When the chosen address is
    // empty no action is made and m_newsAction stays null, which createMenus tests for.
    const QString newsPage = checks ? checks->pages().newsPageUrl : newsPageUrl();
    if (!newsPage.isEmpty()) {
        m_newsAction = new QAction(tr("Latest %1 &News").arg(productName()), this);
        // With no application object there is nobody to ask about news, so the action is simply
        // enabled.
        m_newsAction->setEnabled(app ? app->newsAvailable() : true);
    }
    // The news action passed here may be null; the interface allows for that.
    if (app) app->connectCheckActions(m_checkUpdatesAction, m_newsAction);
    m_aboutAction = new QAction(tr("&About ") + productName() + QStringLiteral("..."), this);
    connect(m_aboutAction, &QAction::triggered, this, &SnMainWindow::aboutSlot);
    // The community pages: none while the product has no site.
    if (!productPageUrl(QStringLiteral("facebook_group.html")).isEmpty()) {
        m_facebookAction = new QAction(tr("%1 Facebook Group", "Entry on Community Menu").arg(productName()), this);
        connect(m_facebookAction, &QAction::triggered, this, &SnMainWindow::facebookCommunitySlot);
    }
    if (!productPageUrl(QStringLiteral("flickr_group.html")).isEmpty()) {
        m_flickrAction = new QAction(tr("%1 Flickr Group", "Entry on Community Menu").arg(productName()), this);
        connect(m_flickrAction, &QAction::triggered, this, &SnMainWindow::flickrCommunitySlot);
    }

    // A second key for redo, beside the Ctrl+Y of the action, made as a shortcut of the window
    // that calls the same slot.
    auto* redoShortcut = new QShortcut(QKeySequence(tr("Ctrl+Shift+Z", "Edit|Redo")), this);
    connect(redoShortcut, &QShortcut::activated, this, &SnMainWindow::redoSlot);
    // The platform's usual close key is offered only in a stand-alone run; under a host program it
    // does nothing here.
    if (startMode() == 0) {
        auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
        connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);
    }

    // The slots are called by hand with empty values, here and further down, so that the actions
    // start out as for a window without a photograph; the signals connected below report only
    // later changes.
    statusesPresentChangedSlot(0);
    GmModel* model = GmModel::instance();
    connect(model, &GmModel::tellImageChanged, this, &SnMainWindow::imageChangedSlot);
    updateActionEnablednessSlot(nullptr);
    connect(model, &GmModel::imageAnalysisHasBegun, this, &SnMainWindow::imageAnalysisHasBegunSlot);
    connect(model, &GmModel::activeRegionChanged, this, &SnMainWindow::activeRegionChangedSlot);
    connect(model, &GmModel::zvUndoStackChanged, this, &SnMainWindow::zvUndoStackChangedSlot);
    connect(m_engineThread, &ZorvecThread::stateChanged, this, &SnMainWindow::updateUndoRedoEnabledness);
    zvUndoStackChangedSlot(0, 0);
}

void SnMainWindow::createStatusBar()
{
    m_statusContainer = new QWidget;
    m_statusLayout = new QHBoxLayout(m_statusContainer);
    m_statusLayout->setSpacing(10);
    m_statusLayout->setContentsMargins(0, 0, 0, 0);
    m_progressBar = new QProgressBar;
    // Progress is shown in percent, so values run from 0 to 100.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setWhatsThis(tr("<b>Progress Bar</b><p>Lets you know the time spent and the time remaining until "
                                   "a command is complete.</p>"));
    m_statusLayout->addWidget(m_progressBar);
    statusBar()->addPermanentWidget(m_statusContainer);

    m_viewOptions = new ViewOptions;
    viewOptions = m_viewOptions;
    // This is where the zoom controls, made without a parent in the constructor, get their place
    // in the window.
    m_viewOptions->rowLayout()->addWidget(m_zoomControls);
    statusBar()->addPermanentWidget(m_viewOptions);
    // signalDirtyImageSlot is overloaded; qOverload<>() picks the version without arguments, so a
    // changed view option asks for a repaint without saying where.
    connect(m_viewOptions, &ViewOptions::modified, GmModel::instance(), qOverload<>(&GmModel::signalDirtyImageSlot));
    // The show-edges switch starts disabled; it comes back with its state
    // from the settings once a photograph is open.
    m_viewOptions->setShowVectorEdgesEnabled(false);

    // sizePolicy() returns a copy, so the changed policy has to be set back to take effect.
    QSizePolicy policy = statusBar()->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::MinimumExpanding);
    statusBar()->setSizePolicy(policy);
}

void SnMainWindow::createMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(m_newCompositionAction);
    file->addAction(m_addCutoutAction);
    file->addAction(m_saveAction);
    file->addAction(m_saveAsAction);
    file->addAction(m_previewAction);
    file->addSeparator();
    // "Save and Apply" ends a run that a host program started; a user's own
    // run has nothing to hand back and would lose the composition.
    if (startMode() >= 1 && startMode() <= 3) file->addAction(m_saveAndApplyAction);
    file->addAction(m_revertAction);
    file->addSeparator();
    file->addSeparator();
    file->addAction(m_printAction);
    file->addAction(m_exitAction);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(m_zoomInAction);
    view->addAction(m_zoomOutAction);
    view->addAction(m_actualPixelsAction);
    view->addAction(m_fitAction);

    QMenu* community = menuBar()->addMenu(tr("&Community"));
    // The community and news actions are null when there is no page for them; the menu then leaves
    // them out, and the Community menu may end up empty.
    if (m_facebookAction) community->addAction(m_facebookAction);
    if (m_flickrAction) community->addAction(m_flickrAction);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(m_tutorialsAction);
    help->addAction(m_homePageAction);
    if (m_newsAction) help->addAction(m_newsAction);
    help->addSeparator();
    help->addAction(m_checkUpdatesAction);
    help->addSeparator();
    help->addAction(m_aboutAction);

    m_menus = {file, view, community, help};
    // The menus' actions are added to the window as well, so that their shortcuts do not depend on
    // the menu bar being visible. Separators carry no shortcut and are left out.
    for (QMenu* menu : std::as_const(m_menus))
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) addAction(a);
}

void SnMainWindow::createDockWindows()
{
    GmModel* model = GmModel::instance();
    m_navigatorWindow = new NavigatorWindow(this);
    m_navigatorWindow->setObjectName(QStringLiteral("navigatorWindow_"));
    m_navigatorWindow->hide();
    // Navigator and view follow each other: the model gives the navigator its picture, dragging
    // its rectangle moves the view, and the view reports its visible part back to the navigator
    // window. A change on one side therefore comes back as a signal from the other.
    connect(model, &GmModel::tellImageChanged, m_navigatorWindow->navigator(), &Navigator::updateImage);
    connect(m_navigatorWindow->navigator(), &Navigator::rectChanged, m_imageView, &ImageView::moveImageViewportToSlot);
    connect(m_navigatorWindow->navigator(), &Navigator::rectCenterChanged, m_imageView,
            &ImageView::centreViewportOnSlot);
    connect(m_imageView, &ImageView::sayViewportRectChanged, m_navigatorWindow, &NavigatorWindow::setRectSlot);
    connect(m_navigatorWindow, &NavigatorWindow::requestZoomTo, m_imageView, &ImageView::zoomToSlot);

    const QString optionsTitle = tr("Options");
    m_optionsToolBar = new QToolBar(optionsTitle, this);
    // The window's saved state finds tool bars by object name. This name is built from the
    // translated title without its spaces, "ToolBar-Options" in English, so it differs between
    // languages, unlike the one of the undo bar below.
    m_optionsToolBar->setObjectName(QStringLiteral("ToolBar-") + QString(optionsTitle).remove(QLatin1Char(' ')));
    auto* optionsWidget = new QWidget;
    optionsWidget->setObjectName(QStringLiteral("OptionsWidget"));
    auto* optionsLayout = new QHBoxLayout(optionsWidget);
    optionsLayout->setObjectName(QStringLiteral("OptionsLayout"));
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_undoRedoToolBar = new QToolBar(tr("Undo Redo"));
    m_undoRedoToolBar->setObjectName(QStringLiteral("ToolBar-UndoRedo"));
    m_undoRedoToolBar->setIconSize(QSize(16, 16));
    m_undoRedoToolBar->addAction(m_undoAction);
    m_undoRedoToolBar->addAction(m_redoAction);
    optionsLayout->addWidget(m_undoRedoToolBar);
    m_toolOptions = ToolOptions::instance();
    // The stretch of 1 gives the tool options all the width that the undo and redo buttons leave.
    optionsLayout->addWidget(m_toolOptions, 1);
    m_optionsToolBar->addWidget(optionsWidget);
    addToolBar(Qt::TopToolBarArea, m_optionsToolBar);

    m_propertyPanelWindow = new PropertyPanelWindow(this, createItemPanels());
    m_propertyPanelWindow->setObjectName(QStringLiteral("propertyPanelWindow_"));

    m_navigatorWindow->setDock(m_fakeDock);
    m_propertyPanelWindow->setDock(m_fakeDock);
    // Only the property panel is listed. The loops over this list, which follow the tab, dock the
    // windows and save their state, therefore pass the navigator by.
    m_subWindows = {m_propertyPanelWindow};
}

void SnMainWindow::createToolBars()
{
    // The tools' actions live in the window, so their keys work on either tab.
    m_noTool = new NoTool;
    // Installed before the real tools are made, so that a tool is in place from the start.
    m_noTool->installSlot();
    m_deleteExactTool = new DeleteExactTool(this);
    m_complexExactTool = new ComplexExactTool(this);
    m_eraseExactTool = new EraseExactTool(this);
    m_deleteLocalTool = new DeleteLocalTool(this);
    m_edgeFindingTool = new EdgeFindingTool;
    m_edgeBlendingTool = new EdgeBlendingTool;
    // Set only after every tool exists, because the chooser may be called at any time from now on
    // and picks among them. The destructor empties it before it deletes them.
    GmTool::setUsableToolChooser([this] { chooseUsableTool(); });
    connect(GmModel::instance(), &GmModel::toolChanged, m_edgeBlendingTool, &EdgeBlendingTool::followToolSlot);

    // The edge tools' panels stay in the options bar, hidden.
    auto* blending = new QWidgetAction(m_optionsToolBar);
    // A QWidgetAction takes ownership of its default widget, so the panel now belongs to the
    // action and no longer to the code that made it.
    blending->setDefaultWidget(m_edgeBlendingTool->optionsPanel());
    blending->setObjectName(QStringLiteral("Edge Blending Options Action"));
    m_optionsToolBar->addAction(blending);
    // It is the action that is hidden, not the panel: a tool bar shows or hides a widget through
    // its action.
    blending->setVisible(false);
    m_edgeBlendingOptionsAction = blending;
    auto* finding = new QWidgetAction(m_optionsToolBar);
    finding->setDefaultWidget(m_edgeFindingTool->optionsPanel());
    finding->setObjectName(QStringLiteral("Edge Finding Options Action"));
    m_optionsToolBar->addAction(finding);
    finding->setVisible(false);
    m_edgeFindingOptionsAction = finding;

    BlingObject::instance()->reset();
    createCutoutToolBar();

    // No menu or tool bar holds these two actions, so they are added to the window itself; without
    // that their keys would do nothing. Both call the slots of the delete tool, whichever tool is
    // in use.
    auto* increase = new GmAction(tr("Increase Brush Size"), QKeySequence(tr("]")), this);
    auto* decrease = new GmAction(tr("Decrease Brush Size"), QKeySequence(tr("[")), this);
    addAction(increase);
    addAction(decrease);
    connect(increase, &QAction::triggered, m_deleteExactTool, &BrushingTool::increaseBrushSizeSlot);
    connect(decrease, &QAction::triggered, m_deleteExactTool, &BrushingTool::decreaseBrushSizeSlot);
}

void SnMainWindow::createCutoutToolBar()
{
    GmModel* model = GmModel::instance();
    m_palette = new ToolBarPalette;
    m_palette->setObjectName(QStringLiteral("blingBar"));
    m_palette->setIconSize(QSize(32, 32));
    // The current tab was chosen before the palette existed, so it is told by hand once; the
    // connection below keeps it up to date.
    m_palette->viewChanged(int(m_imageView->currentViewTab()));
    addToolBar(Qt::LeftToolBarArea, m_palette);
    connect(m_imageView, &ImageView::viewTabChanged, m_palette,
            [this](ImageView::ViewTab tab) { m_palette->viewChanged(int(tab)); });

    // The group labels: 0 "1. Start", 1 "2. Create", 2 "3. Finish", 3 "Cut-Out",
    // 4 "Background", 5 "Touch-Up", 6 "Finish".
    const int masking = ImageView::CutOutTab;
    // Every entry below is added with the tab it belongs to, so one palette serves both tabs. Each
    // heading goes in before the entries it heads, which makes the order of these calls the order
    // within a group.
    const int composing = ImageView::BlingTab;
    m_palette->addViewWidget(m_groupLabels.at(3), masking);
    m_palette->addTool(m_deleteLocalTool);
    m_palette->addTool(m_deleteExactTool);
    m_palette->addTool(m_eraseExactTool);
    m_palette->addViewWidget(m_groupLabels.at(5), masking, QString(), true);
    m_palette->addTool(m_complexExactTool);

    const QKeySequence smoothingKey(tr("S", "shortcut for Edge Smoothing"));
    // The key in the tip is taken from the same translated sequence as the shortcut, so a
    // translation that changes the key changes both.
    const QString smoothingTip = tr("<b>Edge Smoothing</b>&mdash;Toggles between smoother and sharper edges (%1)")
                                     .arg(smoothingKey.toString(QKeySequence::NativeText));
    auto* smoothing = new GmTogglingAction(QIcon(QStringLiteral(":/images/kiv/icons48pix/smoothing_on.png")),
                                           QIcon(QStringLiteral(":/images/kiv/icons48pix/smoothing_off.png")),
                                           tr("Edge Smoothing"), smoothingKey, smoothingTip, smoothingTip, this);
    smoothing->setCheckable(true);
    connect(smoothing, &QAction::toggled, m_edgeBlendingTool, &EdgeBlendingTool::setBinaryBlendRatioSignal);
    m_edgeSmoothingAction = smoothing;
    m_palette->addViewAction(smoothing, masking);

    m_palette->addViewWidget(m_groupLabels.at(4), masking, QString(), true);
    m_showOriginalContainer = new QWidget;
    auto* originalLayout = new QHBoxLayout(m_showOriginalContainer);
    originalLayout->setContentsMargins(0, 0, 0, 0);
    auto* original = new ShowOriginalToolButton;
    original->setObjectName(QStringLiteral("Show Original"));
    original->setIcon(QIcon(QStringLiteral(":/images/kiv/icons48pix/original_image.png")));
    original->setIconSize(m_palette->iconSize());
    original->setAutoRaise(true);
    original->setShortcut(QKeySequence(tr("O")));
    // Reads the shortcut back from the button, so it has to come after setShortcut; before it, the
    // brackets would be empty.
    original->setToolTip(
        tr("Show the original image (%1).").arg(original->shortcut().toString(QKeySequence::NativeText)));
    originalLayout->addWidget(original);
    // The same slot is connected to both ends of a press, so it runs once when the button goes
    // down and again when it is let go.
    connect(original, &QAbstractButton::pressed, model, &GmModel::showOriginal);
    connect(original, &QAbstractButton::released, model, &GmModel::showOriginal);
    m_palette->addViewWidget(m_showOriginalContainer, masking);

    m_translucencyAction = new GmAction(QIcon(QStringLiteral(":/images/kiv/icons48pix/toggle_display.png")),
                                        tr("Translucency"), QKeySequence(Qt::Key_B),
                                        tr("Use a translucent background to see through to the original image."), this);
    connect(m_translucencyAction, &QAction::triggered, model, &GmModel::hintOpacityChanged);
    m_palette->addViewAction(m_translucencyAction, masking);
    m_colourAction = new GmAction(QIcon(QStringLiteral(":/images/kiv/icons48pix/display_colour.png")), tr("Color"),
                                  QKeySequence(tr("C")),
                                  tr("See how your cut-out will look against a different background color"), this);
    connect(m_colourAction, &QAction::triggered, model, &GmModel::changeBackgroundColour);
    m_palette->addViewAction(m_colourAction, masking);

    m_palette->addViewWidget(m_groupLabels.at(6), masking, QString(), true);
    m_palette->addViewAction(m_finishAction, masking);
    m_palette->addViewAction(m_cancelAction, masking);

    m_palette->addViewWidget(m_groupLabels.at(0), composing);
    m_palette->addViewAction(m_canvasSettingsAction, composing);
    m_palette->addViewWidget(m_groupLabels.at(1), composing, QString(), true);
    m_palette->addViewAction(m_addCutoutAction, composing);
    m_palette->addViewAction(m_addTextAction, composing);
    m_palette->addViewAction(m_addBubbleAction, composing);
    m_palette->addViewWidget(m_groupLabels.at(2), composing, QString(), true);
    m_palette->addViewAction(m_previewAction, composing);
    m_palette->addViewAction(m_saveAction, composing);
    // Slots run in the order they were connected, and createActions connected the save first, so
    // the palette is brought up to date after the save has been tried.
    connect(m_saveAction, &QAction::triggered, m_palette, &ToolBarPalette::updateView);
    m_palette->addViewAction(m_printAction, composing);
}

// --- layout -----------------------------------------------------------------

void SnMainWindow::applyWindowState()
{
    // The window's own screen comes first, then the primary one; with neither, the geometry is
    // left alone.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // A tenth of the free area is left on each side. On a 1920 by 1080 area that is 192 and
        // 108, which gives a window of 1536 by 864 at (192, 108). The window is maximized below,
        // so this is the size it returns to.
        const int dx = qRound(area.width() / 10.0);
        const int dy = qRound(area.height() / 10.0);
        setGeometry(area.adjusted(dx, dy, -dx, -dy));
    }
    // Starts every listed window docked, whatever an earlier run left.
    for (GmSubWindow* window : std::as_const(m_subWindows)) window->setFloating(false, true);
    m_propertyPanelWindow->setUserOpen(true);
    m_propertyPanelWindow->updateVisibility();
    m_screenMode = 0;
    m_fakeDock->childVisibilityChanged();
    menuBar()->show();
    ensurePolished();
    // Keeps only the active flag of the old state and adds maximized, so a minimized or
    // full-screen state does not survive.
    setWindowState((windowState() & Qt::WindowActive) | Qt::WindowMaximized);
    // The constructor calls this function, so the window is already shown when the constructor
    // returns.
    show();
}

void SnMainWindow::saveSettings()
{
    QSettings settings;
    settings.setValue(m_persistVersionKey, m_stateVersion);
    settings.setValue(m_geometryKey, saveGeometry());
    settings.setValue(m_screenModeKey, m_screenMode);
    // A hidden options bar would be recorded as hidden by saveState below, so it is shown first.
    if (m_optionsToolBar->isHidden()) m_optionsToolBar->show();
    // The version goes into the state as well as under its own key; restoreState refuses a state
    // whose version differs from the one it is given.
    settings.setValue(m_childStateKey, saveState(m_stateVersion));
    // The key ends in the window's object name, "propertyPanelWindow_" for the panel, so renaming
    // the object loses its saved state.
    for (GmSubWindow* window : std::as_const(m_subWindows))
        settings.setValue(m_subWindowsKey + window->objectName(), window->saveState());
    // Only screen mode 0 shows the window's ordinary size. In any other mode the values noted
    // earlier are written, so that a special mode does not replace them.
    if (m_screenMode == 0) {
        m_normalMaximized = isMaximized();
        m_normalGeometry = normalGeometry();
    }
    settings.setValue(m_maximizedKey, m_normalMaximized);
    settings.setValue(m_normalGeometryKey, m_normalGeometry);
    if (m_blingWidget) settings.setValue(m_blingBlingKey, QVariantList());
}

// --- questions --------------------------------------------------------------

bool SnMainWindow::isMaskingModelBlank()
{
    // Having no model at all counts as blank, so there is nothing to save.
    GmModel* model = GmModel::current();
    if (!model) return true;
    const unsigned char present = model->statusArray() ? model->statusArray()->statusesPresent() : 0;
    // Blank means that neither status bit 4 nor bit 8 is present and that there are no regions and
    // no forced edges. A presence value of 2 passes (2 & 12 = 0), 6 does not (6 & 12 = 4).
    return !(present & (4 | 8)) && model->regions().isEmpty() && model->forcedEdges().isEmpty();
}

bool SnMainWindow::isEngineThreadIdle() const
{
    // All three have to hold: a thread between two jobs may have an empty queue and still run, and
    // a queued job may not have started. A missing thread counts as idle.
    return !m_engineThread ||
           (!m_engineThread->isRunning() && m_engineThread->queueLength() == 0 && !m_engineThread->isBusy());
}

bool SnMainWindow::confirmDiscardChanges(const QString& title)
{
    // An empty second text means that no save was stopped, so the question comes up only for real
    // changes.
    return confirmDiscardChanges(title, QString());
}

bool SnMainWindow::confirmDiscardChanges(const QString& title, const QString& stopped)
{
    // A blank mask never needs saving. Under a host program any other mask does; in a stand-alone
    // run it does only when the engine's modification count is not one noted as saved, so undone
    // or repeated work is judged by that count.
    bool maskingNeedsSaving = false;
    if (!isMaskingModelBlank()) {
        if (isHostedMode()) {
            maskingNeedsSaving = true;
        } else {
            const int count = engineModificationCount();
            maskingNeedsSaving = !isSavedModificationCount(count);
        }
    }
    const bool modified = maskingNeedsSaving || BlingObject::instance()->isModified();
    // A stopped save is reason enough to ask, even when nothing has been modified since.
    if (stopped.isEmpty() && !modified) return true;
    // With asking switched off the caller goes on as though the user had chosen to discard, so
    // unsaved changes are lost without a word.
    if (!m_askOnClose) return true;
    PromptMessage question;
    question.parent = this;
    question.icon = QMessageBox::Critical;
    question.title = title;
    // Nothing changed, only a save was stopped: the picture is not where it was to go.
    question.text = modified ? tr("You have made modifications.\nDo you want to save your changes?")
                             : tr("The picture has not been saved.\nDo you want to save it?");
    question.informativeText = stopped;
    question.buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Save;
    const PromptAnswer answer = Prompt::instance().message(question);
    // The result of the save becomes the answer, so a save that returns false also holds back
    // whatever the caller was about to do.
    if (answer.is(QMessageBox::Save)) return fileSaveSlot();
    // Cancel gives false, and so does every answer other than Save and Discard.
    return answer.is(QMessageBox::Discard);
}

bool SnMainWindow::confirmDiscardCutoutChanges(const QString& title)
{
    // True means that the caller may replace the photograph; an untouched cut-out gives it without
    // a question.
    if (isCutoutUntouched()) return true;
    const QMessageBox::StandardButton answer = Prompt::ask(
        this, QMessageBox::Critical, title, tr("You have modified your cut-out.\nDo you wish to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save) {
        // This may return before the cut-out is finished, so its outcome is read from the members
        // below and not from a return value.
        createCutoutItemDone();
        // A finish that waits for the engine has not happened yet, and one
        // given up does not: what asked does not go on (it would replace the
        // photograph being finished).
        return !isFinishPending() && !m_finishGivenUp;
    }
    return answer == QMessageBox::Discard;
}

void SnMainWindow::checkProblemReports()
{
    const ProblemReports reports = gatherProblemReports();
    // Without reports the check ends silently, which is the usual start.
    if (!reports.found) return;
    logStream() << "Problem reports detected: " << reports.moved.join(QStringLiteral(", ")) << " saved in "
                << reports.eventFolder;
    logEndLine();
    // The folder and the names are put in by one arg() call with three values, so a percent sign
    // followed by a digit inside a path is not taken for a place to fill.
    Prompt::ask(this, QMessageBox::Information, tr("Problem Reports Detected"),
                tr("<p>%1 recently shutdown unexpectedly.<br/>Log files were saved in:</p><p align='center'><font "
                   "color='blue'>%2</font></p><p>Please help improve this product by emailing these files "
                   "to:</p><p align='center'><font color='blue'>%3</font></p><p>Thank you.</p>")
                    .arg(productName(), QDir::toNativeSeparators(reports.eventFolder), problemReportAddress()),
                QMessageBox::Ok);
}

// --- keys, menus, drops, close ----------------------------------------------

void SnMainWindow::keyPressEvent(QKeyEvent* event)
{
    // Holding a key counts as one press. Without this, a held Backspace would go on deleting each
    // region that becomes active next.
    if (event->isAutoRepeat()) return;
    if (event->key() == Qt::Key_Backspace) {
        GmModel* model = GmModel::current();
        // Backspace deletes the active region and is then still passed on to the tool below.
        if (model && model->activeRegion()) model->deleteRegion(model->activeRegion());
    }
    GmTool::routeKeyPress(event);
}

void SnMainWindow::keyReleaseEvent(QKeyEvent* event)
{
    // Some platforms send a release for every repeat of a held key; dropping those gives the tool
    // one release for one press.
    if (event->isAutoRepeat()) return;
    GmTool::routeKeyRelease(event);
}

void SnMainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Goes from the widget under the pointer up through its parents. Over a tool bar or the menu
    // bar nothing opens, so the main window's own menu for hiding bars does not appear there;
    // elsewhere the base class decides. Over bare window there is no child and the loop does not
    // run.
    for (QWidget* w = childAt(event->pos()); w; w = w->parentWidget()) {
        if (qobject_cast<QToolBar*>(w) || qobject_cast<QMenuBar*>(w)) return;
        if (w == this) break;
    }
    QMainWindow::contextMenuEvent(event);
}

void SnMainWindow::closeEvent(QCloseEvent* event)
{
    // The engine has finished and closed the window again: every question was answered in the
    // first pass.
    if (closing) {
        closeClosingPassTwo(event);
        return;
    }
    if (workwithprogress::isWaiting()) {
        // Long work (a set-up, a read-back, a finish) waits below, in an
        // event loop of its own: it is given up, and the close comes back
        // once that wait is over, without starting long work of its own.
        workwithprogress::giveUpAll();
        // Remembered for the next close event, which must know that it follows abandoned work and
        // must not start the finish.
        m_closeGaveUpWork = true;
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // exchange reads and clears the flag in one step, so only the very next close is treated this
    // way. justGivenUp covers a quit that ended the wait itself, without passing through the
    // branch above.
    const bool quitDuringWork = std::exchange(m_closeGaveUpWork, false) || workwithprogress::justGivenUp();
    if (m_imageView->currentViewTab() == ImageView::CutOutTab && !quitDuringWork) {
        // A save asked for below must not go over the photograph the finish closes.
        m_fileHandler->notePhotographBeingFinished();
        // Tells createCutoutItemDone that the window is closing, so it has to be set before the
        // call.
        m_finishingForClose = true;
        createCutoutItemDone();
        // The finish waits for the engine: the close follows it.
        if (isFinishPending()) {
            // The close is refused for now and taken up again when the finish completes.
            m_closeAfterFinish = true;
            event->ignore();
            return;
        }
        // Given up: the window stays (a quit that gave it up closes again).
        if (m_finishGivenUp) {
            // The note made before the finish is withdrawn, since the photograph stays open after
            // all.
            m_fileHandler->forgetPhotographBeingFinished();
            event->ignore();
            return;
        }
    }
    if (m_engineThread && !m_engineThread->open) m_engineThread->open = true;
    // A save the quit gave up is told in the question, never dropped silently.
    // A stopped save over the file that already holds the composition as it
    // stands loses nothing.
    const QString stoppedSave = m_fileHandler->takeStoppedSave();
    const bool saveLost = !stoppedSave.isEmpty() &&
                          !BlingObject::instance()->fileHoldsCompositionAsItStands(stoppedSave);
    // The text is filled only when this close follows abandoned work and the stopped save really
    // lost something; an empty text leaves the question to the modifications alone.
    const QString stopped = quitDuringWork && saveLost
                                ? tr("Saving %1 was stopped by the quit; the file was left as it was.")
                                      .arg(QFileInfo(stoppedSave).fileName())
                                : QString();
    const bool discard = confirmDiscardChanges(tr("Unsaved changes"), stopped);
    // Withdrawn only after the question, because a save chosen there still needs the note, and on
    // either answer, so that it does not outlast this close.
    m_fileHandler->forgetPhotographBeingFinished();
    if (!discard) {
        event->ignore();
        // The program goes on: the states its finish kept in memory are written.
        keepPendingStates();
        return;
    }
    statusBar()->showMessage(tr("Exiting ") + productName() + QStringLiteral("..."));
    logStream() << "Exiting " << productName();
    logEndLine();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // From here the close may wait for the engine with the event loop running; a disabled window
    // takes no edits meanwhile.
    setEnabled(false);
    // Saved while the window still stands and is shown, since its geometry and state are read from
    // it.
    saveSettings();
    if (GmModel* model = GmModel::current()) model->closeImage();
    if (m_engineThread) {
        // The thread is told to shut before the test below, so that work still queued leads to
        // closureComplete, which the second pass waits for.
        m_engineThread->open = false;
        m_engineThread->raiseRunningWorker();
        if (m_engineThread->queueLength() > 0 || m_engineThread->isBusy() || m_engineThread->isRunning()) {
            closing = true;
            // closureComplete closes the window again, and the flag set above sends that event to
            // closeClosingPassTwo. The unique connection keeps the signal from closing it twice.
            connect(m_engineThread, &ZorvecThread::closureComplete, this, &QWidget::close, Qt::UniqueConnection);
            event->ignore();
            return;
        }
    }
    // Nothing is left to drain, so both passes run within this one event.
    closing = true;
    closeClosingPassTwo(event);
}

void SnMainWindow::closeClosingPassTwo(QCloseEvent* event)
{
    // Takes off the wait cursor that the first pass put on; the test keeps it from popping a
    // cursor that is not there.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (m_engineThread) {
        // This may run inside the thread's own closureComplete signal, where deleting the sender
        // at once would crash; deleteLater waits for the event loop. The pointer is cleared so
        // that the destructor does not delete the thread a second time.
        m_engineThread->deleteLater();
        m_engineThread = nullptr;
    }
    // Accepting lets the close go through, and WA_DeleteOnClose then deletes the window.
    event->accept();
}

void SnMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the drag was accepted on entering, so every kind of data to be
    // received has to be listed here.
    if (event->mimeData()->hasImage() || event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void SnMainWindow::dropEvent(QDropEvent* event)
{
    // The slot is named by a string, which the compiler does not check: renaming receivedImageSlot
    // or changing its argument type breaks drops only at run time.
    ImageReceiver::receive(event->mimeData(), this, SLOT(receivedImageSlot(NamedImage)), this);
    event->acceptProposedAction();
}
