#pragma once
// The workspace preferences of the masking tab: whether option panels keep
// their settings from the last session, whether pen pressure sets the brush
// size, and the seven workspace colours. Read from the settings store at start
// and written back when the program ends.

#include <QColor>
#include <QList>
#include <QSettings>
#include <QString>

class GmColor;

class SnAppPrefs {
public:
    // The colours by their entry number.
    enum Colour {
        KeepMask = 0,
        DeleteMask = 1,
        BlendMask = 2,
        PatchProtection = 3,
        PatchOrForcedEdge = 4,
        ActivePatchOrForcedEdge = 5,
        ColorWorkspaceHighlight = 6,
        ColourCount = 7
    };

    SnAppPrefs();
    ~SnAppPrefs();
    SnAppPrefs(const SnAppPrefs&) = delete;
    SnAppPrefs& operator=(const SnAppPrefs&) = delete;

    // The preferences of the running program, or null before start-up made them.
    static SnAppPrefs* instance();

    bool persistOptions() const { return m_persistOptions; }
    // Whether option values are kept from run to run: the running program's
    // preference, or the stored one while there are no preferences.
    static bool optionsPersist();
    bool useTabletPressure() const { return m_useTabletPressure; }
    const QList<GmColor*>& colours() const { return m_colours; }
    GmColor* colour(Colour entry) const { return m_colours.value(entry); }
    // The current colour of the running program's preferences, or the
    // entry's default while there are none.
    static QColor workspaceColour(Colour entry);

    static QString persistOptionsKey() { return QStringLiteral("Preferences/PersistOptions"); }
    static QString tabletPressureKey() { return QStringLiteral("Preferences/UseTabletPressure"); }

private:
    const QString m_persistOptionsKey;
    bool m_persistOptions = false;
    QList<GmColor*> m_colours;
    const QString m_tabletPressureKey;
    bool m_useTabletPressure = true;
    QSettings m_settings;
};
