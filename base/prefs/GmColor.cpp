/*
 * Holds one setting as a current colour, a default and a committed colour. Picking, restoring and
 * reverting all pass through setColour, which emits the change; committing only moves the point a
 * revert returns to. With persist 1, destruction stores the current colour under the setting's
 * name.
 */
#include "prefs/GmColor.h"

#include "prompt/Prompt.h"

GmColor::GmColor(const QString& name, const QString& description, int persist, const QColor& defaultColour)
    : m_defaultColour(defaultColour),
      m_committedColour(defaultColour),
      m_name(name),
      m_description(description),
      m_persist(persist)
{
    if (m_persist == 1) {
        m_colour = m_settings.value(settingsKey(m_name), defaultColour).value<QColor>();
        // A revert before any commit returns to the loaded colour, not the default.
        m_committedColour = m_colour;
    } else {
        m_colour = defaultColour;
    }
}

// Keys absent from the map give invalid colours, empty strings and persist 0, so nothing is stored
// on destruction.
GmColor::GmColor(const QVariantMap& saved)
    : m_colour(saved.value(QStringLiteral("qColor_")).value<QColor>()),
      m_defaultColour(saved.value(QStringLiteral("default_")).value<QColor>()),
      m_committedColour(m_defaultColour),
      m_name(saved.value(QStringLiteral("keyname_")).toString()),
      m_description(saved.value(QStringLiteral("desc_")).toString()),
      m_persist(saved.value(QStringLiteral("persist_")).toInt())
{
}

GmColor::~GmColor()
{
    // Stores the current colour even if it was never committed.
    if (m_persist == 1) m_settings.setValue(settingsKey(m_name), m_colour);
}

QVariant GmColor::save() const
{
    QVariantMap map;
    map.insert(QStringLiteral("qColor_"), m_colour);
    map.insert(QStringLiteral("default_"), m_defaultColour);
    map.insert(QStringLiteral("keyname_"), m_name);
    map.insert(QStringLiteral("desc_"), m_description);
    map.insert(QStringLiteral("persist_"), m_persist);
    return map;
}

void GmColor::setColour(const QColor& colour)
{
    m_colour = colour;
    emit colorChanged(m_colour);
}

void GmColor::restoreDefaultSlot()
{
    setColour(m_defaultColour);
}
void GmColor::revertChangeSlot()
{
    setColour(m_committedColour);
}
void GmColor::commitChangeSlot()
{
    m_committedColour = m_colour;
}

void GmColor::changeColorSlot()
{
    const QColor chosen = Prompt::instance().colour(m_colour, nullptr, tr("Select %1 color").arg(m_description));
    // An invalid answer keeps the current colour and emits nothing.
    if (chosen.isValid()) setColour(chosen);
}
