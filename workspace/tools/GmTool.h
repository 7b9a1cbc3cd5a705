#pragma once
// The base of every tool the user picks, and the tool that does nothing.
// A tool owns one checkable action (its button and menu entry) and an
// options panel shown by ToolOptions; the canvas hands it mouse events in
// image coordinates through the route functions below, and the main window
// hands it Escape and the other keys. Exactly one tool is current.

#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <functional>

class GmRegion;
class NoTool;
class QAction;
class QActionGroup;
class QFrame;
class QKeyEvent;
class QMouseEvent;
class QWidget;
class SegmentationStuff;
class ToolOptions;

class GmTool : public QObject {
    Q_OBJECT
public:
    // Left-button states.
    enum ButtonState { Idle = 0, Pressed = 1, Dragging = 2 };

    // shortcut empty: a plain action; otherwise a GmAction whose tip names it.
    // options null: the shared ToolOptions. actionParent null: the exclusive
    // group of all tool actions (made with the main window as its parent);
    // without a main window the tool has no action.
    GmTool(const QString& name, const QString& text, const QIcon& icon, const QString& shortcut,
           const QString& description, QWidget* firstHost = nullptr, QWidget* secondHost = nullptr,
           ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    ~GmTool() override;

    virtual QCursor cursor() const;
    virtual void mousePressEvent(QMouseEvent* event, QPointF imagePos);
    virtual void mouseMoveEvent(QMouseEvent* event, QPointF imagePos);
    virtual void mouseReleaseEvent(QMouseEvent* event, QPointF imagePos);
    virtual void mouseDoubleClickEvent(QMouseEvent* event, QPointF imagePos);
    // Escape: drops the dragged rectangle, else the active patch, else the
    // active forced edge, else installs the tool that does nothing.
    virtual void cancelAction();
    virtual void keyEvent(QKeyEvent* event);
    // The work tabs (ViewTabs bits) the tool serves, and the one it prefers.
    virtual int viewTabs() const;
    virtual int preferredViewTab() const;
    virtual bool clearsPreviewOnPress() const;
    virtual bool usesBrush() const;
    virtual QColor brushCursorColour() const;
    virtual QColor strokeColour() const;
    // True while the model holds a photograph.
    virtual bool isAvailable() const;
    virtual int regionDrawStyle(GmRegion* region) const;
    virtual void activate(GmTool* previous) = 0;
    virtual void deactivate(GmTool* next) = 0;

    const QString& name() const { return m_name; }
    const QString& text() const { return m_text; }
    QAction* action() const { return m_action; }
    ToolOptions* options() const { return m_options; }
    QWidget* optionsPanel() const { return m_optionsPanel; }
    int leftButtonState() const { return m_leftButtonState; }
    int previousLeftButtonState() const { return m_previousLeftButtonState; }

    // Updates the two left-button states from a mouse event.
    void trackLeftButton(const QMouseEvent* event);
    // "<p><b>text</b></p>" followed by the description; empty without one.
    void setActionWhatsThis(const QString& description);

    static GmTool* currentTool();
    static NoTool* noTool();
    static bool isUsableOnCurrentTab(const GmTool* tool);
    // The exclusive group of the tool actions, made on first use with the
    // main window as parent; null without a main window.
    static QActionGroup* actionGroup();
    // A raised vertical line for the option panels.
    static QFrame* makeSeparatorLine();

    // The canvas's part: a press on a tool that cannot act here beeps and is
    // not seen; moves, releases and double clicks are then silently dropped.
    // dropPreview runs before the press when the tool clears previews.
    static void routeMousePress(QMouseEvent* event, QPointF imagePos, const std::function<void()>& dropPreview = {});
    static void routeMouseMove(QMouseEvent* event, QPointF imagePos);
    static void routeMouseRelease(QMouseEvent* event, QPointF imagePos);
    static void routeMouseDoubleClick(QMouseEvent* event, QPointF imagePos);
    // The main window's part: Escape or Ctrl+. cancel; keys that are not
    // auto-repeats go to keyEvent. Returns whether the key cancelled.
    static bool routeKeyPress(QKeyEvent* event);
    static void routeKeyRelease(QKeyEvent* event);

    // Installed by the main window: makes the first usable tool of its own
    // preference list current.
    static void setUsableToolChooser(std::function<void()> chooser);

signals:
    void userCreatedRegion(GmRegion* region);

public slots:
    void setEnabledSlot();
    bool installSlot();

private slots:
    void selectToolSlot();

protected:
    void resetButtonStates();
    void setOptionsPanel(QWidget* panel) { m_optionsPanel = panel; }
    void setActionToolTip(const QString& tip);

    int m_leftButtonState = Idle;
    int m_previousLeftButtonState = Idle;

private:
    QString m_name;
    QString m_text;
    QPointer<QAction> m_action;
    ToolOptions* m_options = nullptr;
    QPointer<QWidget> m_optionsPanel;
};

// The tool that does nothing: current when no other tool applies, and where
// Escape ends up.
class NoTool : public GmTool {
    Q_OBJECT
public:
    explicit NoTool(ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    ~NoTool() override;

    int viewTabs() const override;
    bool isAvailable() const override { return true; }
    void activate(GmTool* previous) override;
    void deactivate(GmTool* next) override;
};
