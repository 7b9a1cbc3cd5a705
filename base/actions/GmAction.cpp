/*
 * Turns shortcuts into visible and held state for actions and one tool button. The GmAction
 * constructors finish in updateToolTip, which sets the shortcut and extends the tip. The toggling
 * action then takes icon and tip from its checked state, through one slot that runs in its
 * constructor and on each toggled signal. The tool button handles its own shortcut and release
 * events in event, and a pointer shared by the whole file records which button is held.
 */
#include "actions/GmAction.h"

#include "log/Log.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QShortcutEvent>

GmAction::GmAction(const QString& text, const QKeySequence& shortcut, QObject* parent) : QAction(text, parent)
{
    updateToolTip(shortcut);
}

GmAction::GmAction(const QIcon& icon, const QString& text, const QKeySequence& shortcut, QObject* parent)
    : QAction(icon, text, parent)
{
    updateToolTip(shortcut);
}

GmAction::GmAction(const QIcon& icon, const QString& text, const QKeySequence& shortcut, const QString& toolTip,
                   QObject* parent)
    : QAction(icon, text, parent)
{
    setToolTip(toolTip);
    updateToolTip(shortcut);
}

void GmAction::updateToolTip(const QKeySequence& shortcut)
{
    setShortcut(shortcut);
    // With no tip set, toolTip() answers the action's text without its mnemonic mark, so "&Open"
    // with Ctrl+O becomes "Open (Ctrl+O)" where the platform writes the key that way.
    setToolTip(toolTip() + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')'));
}

GmTogglingAction::GmTogglingAction(const QIcon& checkedIcon, const QIcon& uncheckedIcon, const QString& text,
                                   const QKeySequence& shortcut, const QString& checkedTip, const QString& uncheckedTip,
                                   QObject* parent)
    : GmAction(checkedIcon, text, shortcut, checkedTip, parent),
      m_checkedIcon(checkedIcon),
      m_uncheckedIcon(uncheckedIcon),
      m_checkedTip(checkedTip),
      m_uncheckedTip(uncheckedTip)
{
    // toggled is sent only when the state changes, so the first appearance has to be set by hand.
    synchAppearance(isChecked());
    connect(this, &QAction::toggled, this, &GmTogglingAction::synchAppearance);
}

void GmTogglingAction::synchAppearance(bool checked)
{
    // setToolTip and setIcon tell the action's views that it changed.
    setToolTip(checked ? m_checkedTip : m_uncheckedTip);
    setIcon(checked ? m_checkedIcon : m_uncheckedIcon);
}

namespace {
ShowOriginalToolButton* heldOriginalButton = nullptr;
}

ShowOriginalToolButton::ShowOriginalToolButton() : QToolButton(nullptr) {}

ShowOriginalToolButton::~ShowOriginalToolButton()
{
    // Without this, heldButton() would answer a destroyed button. The comparison leaves another
    // button's hold alone.
    if (heldOriginalButton == this) heldOriginalButton = nullptr;
}

ShowOriginalToolButton* ShowOriginalToolButton::heldButton()
{
    return heldOriginalButton;
}

bool ShowOriginalToolButton::event(QEvent* e)
{
    if (e->type() == QEvent::Shortcut && !m_held) {
        auto* shortcutEvent = static_cast<QShortcutEvent*>(e);
        m_shortcutId = shortcutEvent->shortcutId();
        // The key's auto-repeat must not fire the shortcut again while held.
        setShortcutEnabled(m_shortcutId, false);
        // Kept for comparison at release: a changed shortcut gets a new id, and m_shortcutId would
        // then no longer belong to it.
        m_shortcut = shortcut();
        heldOriginalButton = this;
        // As any button pressed by its shortcut, take the focus, so that the
        // key's release comes here.
        setFocus(Qt::ShortcutFocusReason);
        setDown(true);
        emit pressed();
        // Set after the signal, so a slot called directly by pressed() still sees isHeld() false,
        // while heldButton() already answers this button.
        m_held = true;
        return true;
    }
    // While a key repeats, some platforms send release events marked as auto-repeat; they must not
    // end the hold.
    const bool keyLetGo = e->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(e)->isAutoRepeat();
    if (m_held && (keyLetGo || e->type() == QEvent::FocusOut)) {
        if (shortcut() != m_shortcut) {
            logStream() << "Warning: Shortcut for ShowOriginalToolButton changed programmatically during the"
                        << " time the user held the key down. This could affect the reenabling of the shortcut.";
            logEndLine();
        } else {
            setShortcutEnabled(m_shortcutId, true);
        }
        if (heldOriginalButton == this) heldOriginalButton = nullptr;
        setDown(false);
        emit released();
        m_held = false;
        return true;
    }
    return QToolButton::event(e);
}
