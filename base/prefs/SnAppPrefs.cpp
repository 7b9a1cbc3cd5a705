/*
 * Reads two switches from QSettings and makes one GmColor per table row on construction, then
 * stores the switches again on destruction. The constructor registers the object in a file-wide
 * pointer, through which the static functions find it. While none is registered, optionsPersist
 * reads the stored setting and workspaceColour takes the table's default.
 */
#include "prefs/SnAppPrefs.h"

#include "prefs/GmColor.h"

#include <QCoreApplication>

namespace {
SnAppPrefs* globalPrefs = nullptr;

struct ColourDefault {
    const char* name;
    QColor colour;
};

// Rows must keep the order of the Colour enum, which indexes both this table and the list built
// from it: entry 3, PatchProtection, starts out white.
const ColourDefault colourDefaults[SnAppPrefs::ColourCount] = {
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Keep Mask"), QColor(0, 255, 0)},
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Delete Mask"), QColor(255, 0, 0)},
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Blend Mask"), QColor(0, 0, 255)},
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Patch Protection"), QColor(255, 255, 255)},
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Patch or Forced Edge"), QColor(128, 128, 0)},
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Active Patch or Forced Edge"), QColor(255, 255, 0)},
    {QT_TRANSLATE_NOOP("SnAppPrefs", "Color Workspace Highlight"), QColor(255, 255, 0)},
};
}  // namespace

SnAppPrefs::SnAppPrefs() : m_persistOptionsKey(persistOptionsKey()), m_tabletPressureKey(tabletPressureKey())
{
    m_persistOptions = m_settings.value(m_persistOptionsKey, false).toBool();
    m_useTabletPressure = m_settings.value(m_tabletPressureKey, true).toBool();

    for (const ColourDefault& entry : colourDefaults) {
        const QString name = QString::fromLatin1(entry.name);
        m_colours.append(new GmColor(name, QCoreApplication::translate("SnAppPrefs", entry.name), 1, entry.colour));
    }
    globalPrefs = this;
}

SnAppPrefs::~SnAppPrefs()
{
    m_settings.setValue(m_persistOptionsKey, m_persistOptions);
    m_settings.setValue(m_tabletPressureKey, m_useTabletPressure);
    qDeleteAll(m_colours);
    m_colours.clear();
    // An object made later may have taken the pointer over, and then it stays registered.
    if (globalPrefs == this) globalPrefs = nullptr;
}

SnAppPrefs* SnAppPrefs::instance()
{
    return globalPrefs;
}

bool SnAppPrefs::optionsPersist()
{
    if (globalPrefs) return globalPrefs->persistOptions();
    return QSettings().value(persistOptionsKey(), false).toBool();
}

QColor SnAppPrefs::workspaceColour(Colour entry)
{
    // ColourCount itself (7) is refused too, as it lies one past the table; the answer is an
    // invalid QColor.
    if (entry < 0 || entry >= ColourCount) return QColor();
    if (const SnAppPrefs* prefs = globalPrefs)
        if (const GmColor* colour = prefs->colour(entry)) return colour->colour();
    return colourDefaults[entry].colour;
}
