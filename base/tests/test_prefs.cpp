/*
 * Checks how application preferences and named colours travel to and from QSettings. A persistent
 * object reads its stored values when it is built from code, holds them in memory and writes them
 * when destroyed, so the tests put objects in inner blocks and look at the store after the block
 * ends. A colour carries a current, a committed and a default value, and the last test moves
 * between them through the slots. The fixture empties the store around every test, which the
 * checks on whole key lists rely on.
 */
#include "prefs/GmColor.h"
#include "prefs/SnAppPrefs.h"

#include "testing/ScriptedPrompt.h"

#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
class Preferences : public testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

struct ColourRow {
    const char* name;
    QColor colour;
};
// The order counts: row i is compared with prefs.colours()[i]. The name doubles as the key behind
// "Colors/".
const ColourRow defaults[] = {
    {"Keep Mask", QColor(0, 255, 0)},
    {"Delete Mask", QColor(255, 0, 0)},
    {"Blend Mask", QColor(0, 0, 255)},
    {"Patch Protection", QColor(255, 255, 255)},
    {"Patch or Forced Edge", QColor(128, 128, 0)},
    {"Active Patch or Forced Edge", QColor(255, 255, 0)},
    {"Color Workspace Highlight", QColor(255, 255, 0)},
};
}  // namespace

TEST_F(Preferences, DefaultsAreWrittenBackUnderTheirKeys)
{
    {
        SnAppPrefs prefs;
        EXPECT_EQ(SnAppPrefs::instance(), &prefs);
        EXPECT_FALSE(prefs.persistOptions());
        EXPECT_TRUE(prefs.useTabletPressure());
        ASSERT_EQ(prefs.colours().size(), 7);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(prefs.colours()[i]->name(), defaults[i].name);
            EXPECT_EQ(prefs.colours()[i]->colour(), defaults[i].colour) << defaults[i].name;
            EXPECT_EQ(prefs.colours()[i]->persist(), 1);
        }
        EXPECT_EQ(prefs.colour(SnAppPrefs::BlendMask)->name(), "Blend Mask");
        EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "nothing is written while the program runs";
    }
    // The constructor made prefs the instance and its destructor withdraws it, so instance() is
    // null outside that lifetime.
    EXPECT_EQ(SnAppPrefs::instance(), nullptr);
    QSettings settings;
    // Compared as text because a missing key would also give false from toBool(), but an empty
    // string here.
    EXPECT_EQ(settings.value("Preferences/PersistOptions").toString(), "false");
    EXPECT_EQ(settings.value("Preferences/UseTabletPressure").toString(), "true");
    for (const ColourRow& row : defaults)
        EXPECT_EQ(settings.value(QString("Colors/") + row.name).value<QColor>(), row.colour) << row.name;
    // Two options and seven colours; a stray key would make the count differ.
    EXPECT_EQ(settings.allKeys().size(), 9);
}

TEST_F(Preferences, StoredValuesAreUsedAndKept)
{
    {
        QSettings settings;
        // Each stored value differs from its default, so a value that was not read would show.
        settings.setValue("Preferences/PersistOptions", true);
        settings.setValue("Preferences/UseTabletPressure", false);
        settings.setValue("Colors/Delete Mask", QColor(10, 20, 30));
    }
    {
        SnAppPrefs prefs;
        EXPECT_TRUE(prefs.persistOptions());
        EXPECT_FALSE(prefs.useTabletPressure());
        EXPECT_EQ(prefs.colour(SnAppPrefs::DeleteMask)->colour(), QColor(10, 20, 30));
        // A colour read from the store counts as committed too, while the default stays the one
        // set in code.
        EXPECT_EQ(prefs.colour(SnAppPrefs::DeleteMask)->committedColour(), QColor(10, 20, 30));
        EXPECT_EQ(prefs.colour(SnAppPrefs::DeleteMask)->defaultColour(), QColor(255, 0, 0));
    }
    QSettings settings;
    EXPECT_TRUE(settings.value("Preferences/PersistOptions").toBool());
    EXPECT_FALSE(settings.value("Preferences/UseTabletPressure").toBool());
    EXPECT_EQ(settings.value("Colors/Delete Mask").value<QColor>(), QColor(10, 20, 30));
}

TEST_F(Preferences, ColourWithoutPersistenceNeverTouchesTheSettings)
{
    // Differs from the default of 9, 9, 9 below, so both a read and a write of this key would be
    // noticed.
    QSettings().setValue("Colors/Override", QColor(1, 2, 3));
    {
        GmColor colour("Override", "Override colour", 0, QColor(9, 9, 9));
        EXPECT_EQ(colour.colour(), QColor(9, 9, 9));
    }
    EXPECT_EQ(QSettings().value("Colors/Override").value<QColor>(), QColor(1, 2, 3));
}

TEST_F(Preferences, ColourSavesItselfAsAMapAndComesBackFromIt)
{
    QVariant saved;
    {
        GmColor colour("Foreground", "Foreground colour", 0, QColor(200, 100, 50));
        saved = colour.save();
    }
    const QVariantMap map = saved.toMap();
    // QVariantMap keeps its keys sorted, so this order does not depend on how save() fills it.
    EXPECT_EQ(map.keys(), QStringList({"default_", "desc_", "keyname_", "persist_", "qColor_"}));
    {
        QVariantMap changed = map;
        changed["qColor_"] = QColor(1, 1, 1);
        GmColor restored(changed);
        EXPECT_EQ(restored.colour(), QColor(1, 1, 1));
        EXPECT_EQ(restored.defaultColour(), QColor(200, 100, 50));
        // The map has no committed entry: the restored colour starts committed at its default, not
        // at the changed 1, 1, 1.
        EXPECT_EQ(restored.committedColour(), QColor(200, 100, 50));
        EXPECT_EQ(restored.name(), "Foreground");
        EXPECT_EQ(restored.description(), "Foreground colour");
    }
    EXPECT_TRUE(QSettings().allKeys().isEmpty());

    // A saved persistent colour stores itself at destruction but reads nothing.
    QSettings().setValue("Colors/Foreground", QColor(7, 7, 7));
    {
        QVariantMap persistent = map;
        persistent["persist_"] = 1;
        GmColor restored(persistent);
        EXPECT_EQ(restored.colour(), QColor(200, 100, 50));
    }
    EXPECT_EQ(QSettings().value("Colors/Foreground").value<QColor>(), QColor(200, 100, 50));
}

TEST_F(Preferences, PickingRestoringRevertingAndCommittingAColour)
{
    ScriptedPrompt prompt;
    GmColor colour("Blend Mask", "Blend Mask", 0, QColor(0, 0, 255));
    QSignalSpy changed(&colour, &GmColor::colorChanged);

    prompt.answerColour(QColor());  // cancelled: nothing changes
    // invokeMethod finds the slot by name and returns false if there is none. Within one thread it
    // runs at once, so the colour can be checked on the next line.
    ASSERT_TRUE(QMetaObject::invokeMethod(&colour, "changeColorSlot"));
    EXPECT_EQ(colour.colour(), QColor(0, 0, 255));
    EXPECT_EQ(changed.count(), 0);

    prompt.answerColour(QColor(10, 20, 30));
    ASSERT_TRUE(QMetaObject::invokeMethod(&colour, "changeColorSlot"));
    EXPECT_EQ(colour.colour(), QColor(10, 20, 30));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QColor>(), QColor(10, 20, 30));

    // Picking does not commit, so this returns to the initial blue.
    colour.revertChangeSlot();
    EXPECT_EQ(colour.colour(), QColor(0, 0, 255));
    prompt.answerColour(QColor(10, 20, 30));
    QMetaObject::invokeMethod(&colour, "changeColorSlot");
    colour.commitChangeSlot();
    EXPECT_EQ(colour.committedColour(), QColor(10, 20, 30));
    // Restoring the default moves only the current colour; the committed 10, 20, 30 survives, as
    // the next revert shows.
    colour.restoreDefaultSlot();
    EXPECT_EQ(colour.colour(), QColor(0, 0, 255));
    colour.revertChangeSlot();
    EXPECT_EQ(colour.colour(), QColor(10, 20, 30));
    // The cancelled pick counts as asked; reverting, committing and restoring ask nothing.
    EXPECT_EQ(prompt.asked().size(), 3);
    EXPECT_EQ(prompt.unexpected(), 0);
}
