/*
 * Keeps the current tool and carries user input to it. A selection runs from installSlot, or a
 * click, through the tool's action to selectToolSlot, which deactivates the previous tool, records
 * the new one and activates it. The static route functions pass mouse and key events to the
 * current tool, updating its left-button state before the mouse handlers, and log exceptions
 * instead of letting them out. All tools share the variables below: the current tool, the
 * do-nothing tool, the action group and the fallback chooser.
 */
#include "tools/GmTool.h"

#include "actions/GmAction.h"
#include "engine/MaskingValues.h"
#include "log/Log.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/SnSourceImage.h"
#include "model/ViewTabs.h"
#include "model/WorkspaceHost.h"
#include "model/ZorvecThread.h"
#include "tools/ToolBeep.h"
#include "tools/ToolOptions.h"

#include <QAction>
#include <QActionGroup>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <exception>

namespace {
// Null until the first selection and again once the current tool is destroyed, so users of it test
// it first.
GmTool* theCurrentTool = nullptr;
NoTool* theNoTool = nullptr;
// The group is a child of the main window; the QPointer turns null with it, and actionGroup then
// makes a new one.
QPointer<QActionGroup> theActionGroup;
std::function<void()> usableToolChooser;

// Runs a tool handler; nothing it throws crosses the event loop.
template <typename Call>
void guarded(const char* what, Call call)
{
    try {
        call();
    } catch (const std::exception& e) {
        logStream() << "Tool " << what << " failed: " << e.what();
        logEndLine();
    } catch (...) {
        logStream() << "Tool " << what << " failed";
        logEndLine();
    }
}
}  // namespace

GmTool::GmTool(const QString& name, const QString& text, const QIcon& icon, const QString& shortcut,
               const QString& description, QWidget* firstHost, QWidget* secondHost, ToolOptions* options,
               QObject* actionParent)
    : m_name(name), m_text(text), m_options(options ? options : ToolOptions::instance())
{
    qRegisterMetaType<const GmTool*>("const GmTool*");
    QObject* parent = actionParent ? actionParent : actionGroup();
    // Stopping here leaves m_action null and makes none of the connections below; the other
    // methods test m_action for this case.
    if (!parent) return;
    if (!shortcut.isEmpty())
        m_action = new GmAction(icon, text, QKeySequence(shortcut), parent);
    else
        m_action = new QAction(icon, text, parent);
    m_action->setCheckable(true);
    setActionWhatsThis(description);
    if (firstHost) firstHost->addAction(m_action);
    // A second host of another widget type is passed over without notice.
    if (secondHost && (qobject_cast<QToolBar*>(secondHost) || qobject_cast<QPushButton*>(secondHost)))
        secondHost->addAction(m_action);

    connect(m_action, &QAction::triggered, this, &GmTool::selectToolSlot);
    // The model and the engine thread must exist before a tool is built, or these connections are
    // not made and their changes do not refresh the action.
    if (GmModel* model = GmModel::current()) {
        connect(model, &GmModel::activeRegionChanged, this, &GmTool::setEnabledSlot);
        connect(model, &GmModel::tellImageChanged, this, &GmTool::setEnabledSlot);
        connect(model, &GmModel::smegChanged, this, &GmTool::setEnabledSlot);
    }
    if (ZorvecThread* thread = ZorvecThread::instance())
        connect(thread, &ZorvecThread::stateChanged, this, &GmTool::setEnabledSlot);
    connect(ViewTabRelay::instance(), &ViewTabRelay::viewTabChanged, this, &GmTool::setEnabledSlot);
    // Subclasses whose availability differs call it again once they are built.
    setEnabledSlot();
}

GmTool::~GmTool()
{
    // Without this the route functions would call into a destroyed tool.
    if (theCurrentTool == this) theCurrentTool = nullptr;
    // The pointer is already null if a parent widget has deleted the panel, and deleting null does
    // nothing.
    delete m_optionsPanel.data();
}

QCursor GmTool::cursor() const
{
    return QCursor(Qt::ArrowCursor);
}

void GmTool::mousePressEvent(QMouseEvent*, QPointF) {}
void GmTool::mouseMoveEvent(QMouseEvent*, QPointF) {}
void GmTool::mouseReleaseEvent(QMouseEvent*, QPointF) {}
void GmTool::mouseDoubleClickEvent(QMouseEvent*, QPointF) {}
void GmTool::keyEvent(QKeyEvent*) {}

void GmTool::cancelAction()
{
    // Going back to Idle means that a button still held no longer counts as a drag:
    // trackLeftButton needs a new press first.
    resetButtonStates();
    GmModel* model = GmModel::current();
    // One call undoes one thing. With a drag rectangle and an active patch, the first Escape
    // clears the rectangle, the second drops the patch, and a later one reaches the do-nothing
    // tool.
    if (model && model->dragRectangle()) {
        model->clearDragRectangle();
    } else if (model && model->activeRegion()) {
        model->setActiveRegion(nullptr, patchPermanence::Ordinary);
    } else if (model && model->activeForcedEdge()) {
        model->setActiveForcedEdge(nullptr);
    } else if (theNoTool) {
        theNoTool->installSlot();
    }
}

int GmTool::viewTabs() const
{
    return ViewTabs::Masking;
}

int GmTool::preferredViewTab() const
{
    return ViewTabs::Masking;
}

bool GmTool::clearsPreviewOnPress() const
{
    return true;
}

bool GmTool::usesBrush() const
{
    return false;
}

QColor GmTool::brushCursorColour() const
{
    return QColor(0, 0, 0);
}

QColor GmTool::strokeColour() const
{
    return QColor(0, 0, 0);
}

bool GmTool::isAvailable() const
{
    GmModel* model = GmModel::current();
    return model && model->photo();
}

int GmTool::regionDrawStyle(GmRegion*) const
{
    return 3;
}

// Called before the tool's handler, so the handler sees both the new state and the one before it.
// Press, move, release gives (previous, current) = (Idle, Pressed), (Pressed, Dragging),
// (Dragging, Idle). A plain click ends in (Pressed, Idle), so a release handler can tell a click
// from a drag by the previous state.
void GmTool::trackLeftButton(const QMouseEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (event->button() == Qt::LeftButton) {
            m_previousLeftButtonState = m_leftButtonState;
            m_leftButtonState = Pressed;
        }
        break;
    case QEvent::MouseMove:
        // A move with the button down is ignored while the state is Idle, because its press was
        // refused or has been cancelled.
        if ((event->buttons() & Qt::LeftButton) && m_leftButtonState != Idle) {
            m_previousLeftButtonState = m_leftButtonState;
            m_leftButtonState = Dragging;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (event->button() == Qt::LeftButton) {
            m_previousLeftButtonState = m_leftButtonState;
            m_leftButtonState = Idle;
        }
        break;
    default: break;
    }
}

void GmTool::setActionWhatsThis(const QString& description)
{
    if (!m_action) return;
    // The + binds tighter than the conditional, so an empty description gives an empty text,
    // without even the title.
    m_action->setWhatsThis(description.isEmpty() ? QString()
                                                 : QStringLiteral("<p><b>%1</b></p>").arg(m_text) + description);
}

void GmTool::setActionToolTip(const QString& tip)
{
    if (m_action) m_action->setToolTip(tip);
}

void GmTool::resetButtonStates()
{
    m_leftButtonState = Idle;
    m_previousLeftButtonState = Idle;
}

GmTool* GmTool::currentTool()
{
    return theCurrentTool;
}

NoTool* GmTool::noTool()
{
    return theNoTool;
}

bool GmTool::isUsableOnCurrentTab(const GmTool* tool)
{
    // Both values are sets of bits, so one shared bit is enough; a null tool is not usable.
    return tool && (tool->viewTabs() & ViewTabRelay::instance()->currentTab()) != 0;
}

QActionGroup* GmTool::actionGroup()
{
    if (!theActionGroup) {
        QWidget* window = WorkspaceHost::mainWindow();
        if (!window) return nullptr;
        theActionGroup = new QActionGroup(window);
        // Checking one tool's action unchecks the others in the group.
        theActionGroup->setExclusive(true);
    }
    return theActionGroup;
}

QFrame* GmTool::makeSeparatorLine()
{
    auto* line = new QFrame();
    line->setFrameStyle(QFrame::VLine | QFrame::Raised);
    return line;
}

void GmTool::setEnabledSlot()
{
    if (m_action) m_action->setEnabled(isAvailable());
}

// Returns whether this tool was available, not whether some tool is now current: on false the
// chooser may have installed another one. If the tool is already current nothing is repeated, so
// activate does not run twice.
bool GmTool::installSlot()
{
    if (isAvailable()) {
        if (theCurrentTool != this) {
            // A stale disabled action would swallow the trigger.
            setEnabledSlot();
            // Triggering the action, rather than calling the slot, keeps its checked state and the
            // group in step with the current tool.
            if (m_action)
                m_action->trigger();
            else
                selectToolSlot();
        }
        return true;
    }
    if (usableToolChooser) usableToolChooser();
    return false;
}

void GmTool::selectToolSlot()
{
    // An exception ends the sequence where it is thrown; from deactivate, for example, it leaves
    // the previous tool current.
    guarded("selection", [this] {
        GmTool* previous = theCurrentTool;
        // deactivate still finds the old tool as current, while activate finds the new one. If the
        // current tool's own action is triggered again, both calls go to the same tool.
        if (previous) previous->deactivate(this);
        theCurrentTool = this;
        // setChecked does not emit triggered, so this does not lead back into the slot.
        if (m_action && !m_action->isChecked()) m_action->setChecked(true);
        if (GmModel* model = GmModel::current()) model->announceToolChanged(this);
        if (m_options) m_options->showTool(this);
        activate(previous);
        ViewTabRelay* tabs = ViewTabRelay::instance();
        // The tab is switched last, so that whatever reacts to the change finds this tool current
        // and active.
        if (!(viewTabs() & tabs->currentTab())) tabs->switchToTab(preferredViewTab());
    });
}

void GmTool::routeMousePress(QMouseEvent* event, QPointF imagePos, const std::function<void()>& dropPreview)
{
    GmTool* tool = theCurrentTool;
    if (!tool) return;
    // A refused press does not reach trackLeftButton, so from Idle the moves that follow it are
    // not taken for a drag.
    if (!tool->isAvailable() || !isUsableOnCurrentTab(tool)) {
        toolbeep::beep();
        return;
    }
    guarded("press", [&] {
        tool->trackLeftButton(event);
        if (tool->clearsPreviewOnPress() && dropPreview) dropPreview();
        tool->mousePressEvent(event, imagePos);
    });
}

namespace {
GmTool* usableCurrentTool()
{
    GmTool* tool = GmTool::currentTool();
    if (!tool || !tool->isAvailable() || !GmTool::isUsableOnCurrentTab(tool)) return nullptr;
    return tool;
}
}  // namespace

void GmTool::routeMouseMove(QMouseEvent* event, QPointF imagePos)
{
    if (GmTool* tool = usableCurrentTool())
        guarded("move", [&] {
            tool->trackLeftButton(event);
            tool->mouseMoveEvent(event, imagePos);
        });
}

void GmTool::routeMouseRelease(QMouseEvent* event, QPointF imagePos)
{
    if (GmTool* tool = usableCurrentTool())
        guarded("release", [&] {
            tool->trackLeftButton(event);
            tool->mouseReleaseEvent(event, imagePos);
        });
}

void GmTool::routeMouseDoubleClick(QMouseEvent* event, QPointF imagePos)
{
    if (GmTool* tool = usableCurrentTool())
        guarded("double click", [&] {
            tool->trackLeftButton(event);
            tool->mouseDoubleClickEvent(event, imagePos);
        });
}

bool GmTool::routeKeyPress(QKeyEvent* event)
{
    GmTool* tool = theCurrentTool;
    if (!tool) return false;
    // Escape, or Ctrl with the period key (of the main block or the keypad)
    // and no other modifier.
    const bool cancel = event->key() == Qt::Key_Escape ||
                        (event->key() == Qt::Key_Period &&
                         (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier);
    // The cancel test does not look at auto-repeat, so holding Escape walks through the steps of
    // cancelAction, whereas keyEvent gets the first press only. A cancelling key is still passed
    // on, to whichever tool is current by then.
    guarded("key", [&] {
        if (cancel) tool->cancelAction();
        // Escape may have changed the current tool.
        if (!event->isAutoRepeat() && theCurrentTool) theCurrentTool->keyEvent(event);
    });
    return cancel;
}

void GmTool::routeKeyRelease(QKeyEvent* event)
{
    // Presses and releases both arrive in keyEvent, which has to tell them apart by the event's
    // type.
    if (theCurrentTool && !event->isAutoRepeat()) guarded("key", [&] { theCurrentTool->keyEvent(event); });
}

void GmTool::setUsableToolChooser(std::function<void()> chooser)
{
    usableToolChooser = std::move(chooser);
}

NoTool::NoTool(ToolOptions* options, QObject* actionParent)
    : GmTool(QStringLiteral("No Tool"), tr("No Tool"), QIcon(), QString(), QString(), nullptr, nullptr, options,
             actionParent)
{
    theNoTool = this;
    setOptionsPanel(new QLabel(QString()));
    // The call in the GmTool constructor used GmTool::isAvailable, as the NoTool part did not
    // exist yet. This one reaches the override, so the action is enabled even without a
    // photograph.
    setEnabledSlot();
}

NoTool::~NoTool()
{
    // The test keeps the registration of another NoTool built after this one.
    if (theNoTool == this) theNoTool = nullptr;
}

int NoTool::viewTabs() const
{
    // Serving all tabs keeps selectToolSlot from switching tabs when this tool is installed.
    return ViewTabs::All;
}

void NoTool::activate(GmTool*)
{
    resetButtonStates();
}

void NoTool::deactivate(GmTool*)
{
    resetButtonStates();
}
