#pragma once
// Actions whose tool tip names their shortcut, "Text (Shortcut)"; a toggling
// action that swaps icon and tip with its checked state; and the tool button
// that acts while its shortcut key is held down.

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <QToolButton>

class GmAction : public QAction {
    Q_OBJECT
public:
    GmAction(const QString& text, const QKeySequence& shortcut, QObject* parent);
    GmAction(const QIcon& icon, const QString& text, const QKeySequence& shortcut, QObject* parent);
    // Sets the given tip first; the shortcut is appended to it.
    GmAction(const QIcon& icon, const QString& text, const QKeySequence& shortcut, const QString& toolTip,
             QObject* parent);

    // Sets the shortcut and appends it to the current tool tip.
    void updateToolTip(const QKeySequence& shortcut);
};

class GmTogglingAction : public GmAction {
    Q_OBJECT
public:
    GmTogglingAction(const QIcon& checkedIcon, const QIcon& uncheckedIcon, const QString& text,
                     const QKeySequence& shortcut, const QString& checkedTip, const QString& uncheckedTip,
                     QObject* parent);

public slots:
    void synchAppearance(bool checked);

private:
    QIcon m_checkedIcon;
    QIcon m_uncheckedIcon;
    QString m_checkedTip;
    QString m_uncheckedTip;
};

// Pressed through its shortcut, the button stays down until the key is let go
// (or the window loses focus): one pressed() and one released() per hold,
// however long the key repeats.
class ShowOriginalToolButton : public QToolButton {
    Q_OBJECT
public:
    ShowOriginalToolButton();
    ~ShowOriginalToolButton() override;

    bool isHeld() const { return m_held; }
    // The button whose key is held now, or null.
    static ShowOriginalToolButton* heldButton();

protected:
    bool event(QEvent* e) override;

private:
    bool m_held = false;
    int m_shortcutId = 0;
    QKeySequence m_shortcut;
};
