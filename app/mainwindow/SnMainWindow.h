#pragma once
// The program's one main window: the two work tabs, the actions, menus, tool
// palette, option bars, status bar with its progress bar and the floating
// windows. It owns the file handler and the engine command thread, wires the
// masking model, the engine and the composition to each other, drives the
// cut-out flow between the tabs, and closes in two passes while the engine
// drains.

#include "document/CompositionHost.h"
#include "files/FileHandlerHost.h"
#include "import/NamedImage.h"
#include "model/ZorvecThread.h"
#include "windows/ImageView.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

class BlingWidget;
class ComplexExactTool;
class DeleteExactTool;
class DeleteLocalTool;
class EdgeBlendingTool;
class EdgeFindingTool;
class EraseExactTool;
class FakeDock;
class FileHandler;
class GmRegion;
class GmSubWindow;
class GmTool;
class NavigatorWindow;
class NoTool;
class PropertyPanelWindow;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;
class SavedCutoutState;
class SavedCutoutStateAccess;
class SnSourceImage;
class ToolBarPalette;
class ToolOptions;
class ViewOptions;
class ZoomViewOptionsWidget;
class ZorvecCommand;

class PauseTimer;

class SnMainWindow : public QMainWindow, public FileHandlerHost, public CompositionMainWindow {
    Q_OBJECT
public:
    SnMainWindow();
    ~SnMainWindow() override;

    // The running main window, or null.
    static SnMainWindow* instance();

    // Gathers crash dumps of earlier runs into the "Event" folder and tells the user.
    void checkProblemReports();

    void applyWindowState();
    void saveSettings();
    bool confirmDiscardChanges(const QString& title) override;
    // The same, telling why (stopped) in a line under the question, which is
    // then asked whatever was changed (with nothing changed, as a picture
    // not saved).
    bool confirmDiscardChanges(const QString& title, const QString& stopped);
    bool confirmDiscardCutoutChanges(const QString& title) override;
    void chooseUsableTool();
    void connectEngineThread();

    // --- the file handler's host
    QWidget* hostWindow() override { return this; }
    void showStatusMessage(const QString& text, int milliseconds) override;
    void updateActions() override { updateActionEnablednessSlot(); }
    void switchToMaskingTab() override;
    int engineModificationCount() const override;
    int startMode() const override;

    // --- the composition's host
    QWidget* window() override { return this; }
    QString askImageFilename(QWidget* parent) override;

    // Whether the masking model shows no delete or blend mark, patch or forced edge.
    static bool isMaskingModelBlank();
    // Whether the engine worker is not running and nothing is queued.
    bool isEngineThreadIdle() const;

    // --- what the window is made of (for its users and tests)
    ImageView* imageView() const { return m_imageView; }
    BlingWidget* blingWidget() const { return m_blingWidget; }
    FileHandler* fileHandler() const { return m_fileHandler; }
    ZorvecThread* engineThread() const { return m_engineThread; }
    QProgressBar* progressBar() const { return m_progressBar; }
    ToolBarPalette* toolPalette() const { return m_palette; }
    ViewOptions* viewOptionsWidget() const { return m_viewOptions; }
    PropertyPanelWindow* propertyPanelWindow() const { return m_propertyPanelWindow; }
    NavigatorWindow* navigatorWindow() const { return m_navigatorWindow; }
    QAction* action(const QString& name) const;
    // "Exit" (Ctrl+Q): the way the user quits.
    QAction* quitAction() const { return m_exitAction; }
    QList<QMenu*> menus() const { return m_menus; }
    DeleteExactTool* eraseTool() const { return m_deleteExactTool; }
    DeleteLocalTool* floodEraseTool() const { return m_deleteLocalTool; }
    ComplexExactTool* blendTool() const { return m_complexExactTool; }
    EraseExactTool* restoreTool() const { return m_eraseExactTool; }
    EdgeBlendingTool* edgeBlendingTool() const { return m_edgeBlendingTool; }
    EdgeFindingTool* edgeFindingTool() const { return m_edgeFindingTool; }
    NoTool* noTool() const { return m_noTool; }
    SavedCutoutState* currentSavedState() const;
    bool isFinishPending() const { return m_finishConnection; }
    bool askOnClose() const { return m_askOnClose; }
    static bool isClosing();
    // The pause before a tab change's work runs once more (tests hold and fire it).
    PauseTimer* tabRepeatTimer() const { return m_tabRepeat; }

signals:
    void preferencesChanged();

public slots:
    // --- the cut-out flow
    void receivedImageSlot(NamedImage image);
    void createCutoutItem(QString filename);
    void createCutoutItem() override;
    void editCutoutItem(SavedCutoutState* savedState) override;
    void createCutoutItemCancelled() override;
    void createCutoutItemDone();
    void saveAndApplySlot();
    void revertSlot();
    bool fileSaveSlot();
    bool fileSaveAsSlot();

    // --- the masking model and the engine
    void imageChangedSlot(const SnSourceImage* image);
    void imageAnalysisHasBegunSlot();
    void updateActionEnablednessSlot() override;
    void updateActionEnablednessSlot(const SnSourceImage* image);
    void undoSlot();
    void redoSlot();
    void commandStartedSlot(ZorvecCommand* command);
    void commandFinishedSlot(ZorvecCommand* command);
    void commandCancellingSlot(ZorvecCommand* command);
    void commandDiscardedSlot(ZorvecCommand* command);
    void deadLibrarySlot(ZorvecCommand* command, QString message);
    void submissionRejectedOnDeadLibSlot(ZorvecCommand* command);
    void commandProgressSlot(int percent);
    void zvUndoStackChangedSlot(uint32_t numUndos, uint32_t numRedos);
    void updateUndoRedoEnabledness();
    void statusesPresentChangedSlot(unsigned char statusesPresent);

    // --- pages and the about box
    void homePageSlot();
    void facebookCommunitySlot();
    void flickrCommunitySlot();
    void aboutSlot();
    void tutorialsSlot();
    void setWindowTitleSlot();

    // --- tabs and tools
    void viewTabChangedSlot(ImageView::ViewTab tab);
    void viewTabChangedToBlingSlot();
    void viewTabChangedToCutOutSlot();
    void activeRegionChangedSlot(GmRegion* region, int permanence);
    void updateCancelEnabledness();
    void updateShowEdgesSlot();
    void setDefaultSubWindowStateSlot();
    void focusChangedSlot(QWidget* old, QWidget* now);
    void hidePhotoshopWindowsSlot();
    void addTabAction(QAction* action);
    void toolChangedSlot(const GmTool* tool);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createStatusBar();
    void createMenus();
    void createDockWindows();
    void createToolBars();
    void createCutoutToolBar();
    QLabel* groupLabel(const QString& text);
    // The finish deferred to the engine queue's end, and what waits for it.
    void finishAfterDrain();
    void runAfterFinish();
    void switchTo(int tab);
    void closeClosingPassTwo(QCloseEvent* event);
    bool doFileSave(bool saveAs);

    // The window's calls into its file handler.
    void openFile(const QString& name);
    void openHostedImages();
    bool openImage(const QString& name);
    bool openImage(const NamedImage& image);
    bool exportFinalImage(bool saveAs);
    bool isSavedModificationCount(int count) const;
    void newComposition();

    // Settings keys.
    const QString m_persistVersionKey = QStringLiteral("PersistVersion");
    const QString m_geometryKey = QStringLiteral("UI/Geometry");
    const QString m_screenModeKey = QStringLiteral("UI/ScreenMode");
    const QString m_maximizedKey = QStringLiteral("UI/Maximized");
    const QString m_normalGeometryKey = QStringLiteral("UI/NormalGeometry");
    const QString m_childStateKey = QStringLiteral("UI/ChildState");
    const QString m_subWindowsKey = QStringLiteral("UI/SubWindows/");
    const QString m_blingBlingKey = QStringLiteral("UI/BlingBling/");

    int m_askOnClose = 1;
    int m_stateVersion = 0;
    int m_screenMode = 0;
    bool m_normalMaximized = false;
    QRect m_normalGeometry;

    QHBoxLayout* m_statusLayout = nullptr;
    QWidget* m_statusContainer = nullptr;
    QProgressBar* m_progressBar = nullptr;

    ImageView* m_imageView = nullptr;
    FileHandler* m_fileHandler = nullptr;
    QPointer<ZorvecThread> m_engineThread;
    NavigatorWindow* m_navigatorWindow = nullptr;
    PropertyPanelWindow* m_propertyPanelWindow = nullptr;
    QList<GmSubWindow*> m_subWindows;
    FakeDock* m_fakeDock = nullptr;
    ViewOptions* m_viewOptions = nullptr;
    ToolOptions* m_toolOptions = nullptr;
    QToolBar* m_optionsToolBar = nullptr;
    QToolBar* m_undoRedoToolBar = nullptr;
    ToolBarPalette* m_palette = nullptr;
    BlingWidget* m_blingWidget = nullptr;
    ZoomViewOptionsWidget* m_zoomControls = nullptr;

    QList<QMenu*> m_menus;
    QAction* m_saveAction = nullptr;
    QAction* m_saveAsAction = nullptr;
    QAction* m_printAction = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_zoomInAction = nullptr;
    QAction* m_zoomOutAction = nullptr;
    QAction* m_fitAction = nullptr;
    QAction* m_actualPixelsAction = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_saveAndApplyAction = nullptr;
    QAction* m_revertAction = nullptr;
    QAction* m_newCompositionAction = nullptr;
    QAction* m_previewAction = nullptr;
    PauseTimer* m_tabRepeat = nullptr;
    bool m_tabRepeatMaskingSide = false;
    // Set while the repeat of a tab change's work is pending; the window's
    // own, so that a window that goes with one pending leaves nothing behind.
    bool m_tabChangeRepeated = false;
    // The engine's undo and redo counts as last reported to this window.
    uint32_t m_lastUndoCount = 0;
    uint32_t m_lastRedoCount = 0;
    QAction* m_addCutoutAction = nullptr;
    QAction* m_addTextAction = nullptr;
    QAction* m_addBubbleAction = nullptr;
    QAction* m_canvasSettingsAction = nullptr;
    QAction* m_finishAction = nullptr;
    QAction* m_cancelAction = nullptr;
    QAction* m_tutorialsAction = nullptr;
    QAction* m_homePageAction = nullptr;
    QAction* m_checkUpdatesAction = nullptr;
    QAction* m_newsAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_facebookAction = nullptr;
    QAction* m_flickrAction = nullptr;
    QAction* m_edgeSmoothingAction = nullptr;
    QAction* m_translucencyAction = nullptr;
    QAction* m_colourAction = nullptr;
    QAction* m_edgeBlendingOptionsAction = nullptr;
    QAction* m_edgeFindingOptionsAction = nullptr;
    QWidget* m_showOriginalContainer = nullptr;

    NoTool* m_noTool = nullptr;
    DeleteExactTool* m_deleteExactTool = nullptr;
    DeleteLocalTool* m_deleteLocalTool = nullptr;
    ComplexExactTool* m_complexExactTool = nullptr;
    EraseExactTool* m_eraseExactTool = nullptr;
    EdgeFindingTool* m_edgeFindingTool = nullptr;
    EdgeBlendingTool* m_edgeBlendingTool = nullptr;

    QList<QLabel*> m_groupLabels;

    // The record of the cut-out being edited; it belongs to its item, which
    // may delete it at any time.
    QPointer<SavedCutoutState> m_savedState;
    // The marks the edited cut-out was reopened with, and the engine's
    // modification count right after: what "changed since the edit began"
    // is measured against.
    struct EditStart {
        QImage status;
        QVariant arrowTargets;
        int modificationCount = 0;
    };
    EditStart m_editStart;
    // Whether the cut-out being edited has its marks as it was reopened with.
    bool isEditUnchanged() const;
    // Whether the cut-out on the masking tab has nothing of the user's: an
    // edit with its marks as reopened, a new one without marks.
    bool isCutoutUntouched() const;

    // A finish waiting for the engine queue to drain, and what runs after it.
    QMetaObject::Connection m_finishConnection;
    bool m_saveAfterFinish = false;
    bool m_saveAsAfterFinish = false;
    bool m_closeAfterFinish = false;
    bool m_newCompositionAfterFinish = false;
    std::optional<NamedImage> m_imageAfterFinish;
    // The cut-out question has been answered for the operation under way.
    bool m_cutoutQuestionAnswered = false;
    // The finish under way is the close's own, not the user's "Finish".
    bool m_finishingForClose = false;
    // A finish's work is under way (its wait turns the event loop), and
    // whether the last finish was given up (Cancel, or a quit during it).
    bool m_finishing = false;
    bool m_finishGivenUp = false;
    // A close gave up long work under way and comes back once its wait is over.
    bool m_closeGaveUpWork = false;
    // Records whose masking state the close's finish kept in memory; written
    // when the close does not go on. False when the writing was given up.
    QList<QPointer<SavedCutoutState>> m_pendingStates;
    bool keepPendingState(SavedCutoutState& record);
    void keepPendingStates();

    bool m_deleteOrBlendPresent = false;
    bool m_deadLibraryShown = false;
};
