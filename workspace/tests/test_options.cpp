// The option values: the four ints of a value and what each operation does
// with them, the edge-finding options' saved form, and the blending values.

#include "model/BlendingStuff.h"
#include "model/GmValue.h"
#include "model/SegmentationStuff.h"
#include "model/SessionCommands.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
// Checks option values held as four ints (value, applied, default, stored) and the groups built
// from them. Single operations run on a fresh value whose ints all differ, so the result shows
// which int was copied where. Groups are changed, saved to a map and loaded into a second object,
// which has to agree with the first. Where a saved map has lost keys, a newly made object supplies
// the expected defaults.
struct ValueCase {
    const char* name;
    std::function<void(GmValue<int>&)> operation;
    int value, applied, defaultValue, stored;
};
}  // namespace

TEST(GmValueInt, EachOperationMovesOneOfTheFourInts)
{
    // The rows start from value 1, applied 2, default 3, stored 4, so a result names its source:
    // commit ends with stored 2, copied from applied; restore with applied 4, copied from stored;
    // revert with value 2, copied from applied.
    const ValueCase cases[] = {
        {"apply", [](GmValue<int>& v) { v.apply(); }, 1, 1, 3, 4},
        {"commit", [](GmValue<int>& v) { v.commit(); }, 1, 2, 3, 2},
        {"restore", [](GmValue<int>& v) { v.restore(); }, 1, 4, 3, 4},
        {"revert", [](GmValue<int>& v) { v.revert(); }, 2, 2, 3, 4},
        {"setToDefault", [](GmValue<int>& v) { v.setToDefault(); }, 3, 2, 3, 4},
        {"copyApplied",
         [](GmValue<int>& v) {
             // Nine is none of the four starting numbers, so it shows up only where the other
             // value was copied: in applied.
             GmValue<int> other(9);
             v.copyApplied(other);
         },
         1, 9, 3, 4},
    };
    for (const ValueCase& c : cases) {
        GmValue<int> v;
        v.value = 1;
        v.applied = 2;
        v.defaultValue = 3;
        v.stored = 4;
        // Value 1 differs from both applied 2 and default 3, so both questions are answered yes.
        EXPECT_TRUE(v.isModified());
        EXPECT_TRUE(v.isNonDefault());
        c.operation(v);
        EXPECT_EQ(v.value, c.value) << c.name;
        EXPECT_EQ(v.applied, c.applied) << c.name;
        EXPECT_EQ(v.defaultValue, c.defaultValue) << c.name;
        EXPECT_EQ(v.stored, c.stored) << c.name;
    }
}

TEST(EdgeOptions, StartAtTheirDefaultsAndSaveAllFourIntsOfEachValue)
{
    EDOs options;
    EXPECT_EQ(options.sensitivity.value, 50);
    EXPECT_EQ(options.width.applied, 3);
    EXPECT_EQ(options.texture.defaultValue, 1);
    EXPECT_EQ(options.contrast.stored, 1);
    EXPECT_EQ(options.widthInImageCoords, -1);
    EXPECT_FALSE(options.anyModified());
    EXPECT_FALSE(options.anyNonDefault());

    options.sensitivity.value = 37;
    EXPECT_TRUE(options.anyModified());
    EXPECT_TRUE(options.anyNonDefault());
    // Carries the edited 37 into applied; stored stays at 50, as the saved list shows.
    options.applyAll();
    // Edited after applyAll, so that value 5 and applied 3 differ in the saved form.
    options.width.value = 5;
    options.width.stored = 6;
    options.widthInImageCoords = 10;

    const QVariantMap saved = options.save();
    // The saved order is value, applied, default, stored. Width has 5, 3, 3, 6, so a swap of value
    // or stored with another place would be noticed.
    EXPECT_EQ(saved.value(QStringLiteral("sensitivity_")).toList(), QVariantList({37, 37, 50, 50}));
    EXPECT_EQ(saved.value(QStringLiteral("width_")).toList(), QVariantList({5, 3, 3, 6}));

    EDOs loaded;
    loaded.load(saved);
    for (int i = 0; i < 4; ++i) {
        // The entries are reached through a base type and static_cast checks nothing, so this
        // relies on all four being GmValue<int>.
        const auto& a = static_cast<const GmValue<int>&>(*options.values[i]);
        const auto& b = static_cast<const GmValue<int>&>(*loaded.values[i]);
        EXPECT_EQ(b.value, a.value) << i;
        EXPECT_EQ(b.applied, a.applied) << i;
        EXPECT_EQ(b.defaultValue, a.defaultValue) << i;
        EXPECT_EQ(b.stored, a.stored) << i;
    }
    EXPECT_EQ(loaded.widthInImageCoords, 10);
}

TEST(EdgeOptions, ACopyWorksOnItsOwnValues)
{
    EDOs first;
    first.sensitivity.value = 12;
    EDOs copy(first);
    EXPECT_EQ(copy.sensitivity.value, 12);
    // The group reaches its values through pointers. If the copy's pointers still led to the first
    // object's members, this call would turn the first's 12 into 50 and leave the copy at 12.
    copy.setAllToDefault();
    EXPECT_EQ(copy.sensitivity.value, 50);
    EXPECT_EQ(first.sensitivity.value, 12);
}

TEST(SegmentationSettings, TheSavedFormCarriesTheOwnEdgeFindingSwitchAndTheOptions)
{
    SegmentationStuff settings(nullptr);
    settings.ownEdgeFinding = true;
    settings.edos.contrast.value = 2;
    // With no model given, the restored settings hold just what the map supplies: no session and
    // no analysis command.
    const SegmentationStuff loaded(nullptr, settings.save());
    EXPECT_TRUE(loaded.ownEdgeFinding);
    EXPECT_EQ(loaded.edos.contrast.value, 2);
    EXPECT_EQ(loaded.session, nullptr);
    EXPECT_TRUE(loaded.analysisCommand.isNull());
}

TEST(BlendingValues, RoundTripAndOptionalKeysTakeTheirDefaults)
{
    BlendingStuff values;
    EXPECT_FLOAT_EQ(values.autoBlueWidthF_, 0.75f);
    EXPECT_FLOAT_EQ(values.blendRatioF_, 0.2f);
    // Differs from the default 0.75, so a key that was not loaded would be noticed.
    values.autoBlueWidthF_ = 0.15f;
    values.isMembrane_ = true;
    values.membrane1F_ = 0.3f;
    values.fgChecked_ = true;
    values.fgOverride_ = QColor(10, 20, 30);
    const BlendingStuff loaded(values.save());
    EXPECT_FLOAT_EQ(loaded.autoBlueWidthF_, 0.15f);
    EXPECT_TRUE(loaded.isMembrane_);
    EXPECT_FLOAT_EQ(loaded.membrane1F_, 0.3f);
    EXPECT_TRUE(loaded.fgChecked_);
    EXPECT_EQ(loaded.fgOverride_, QColor(10, 20, 30));
    EXPECT_EQ(loaded.bgOverride_, QColor(0, 0, 0));

    // Six keys are taken out of a complete map, two of them with values changed above, so falling
    // back to the defaults can be told from keeping the saved values.
    QVariantMap old = values.save();
    for (const char* key : {"isChoices_", "choices1F_", "choices2F_", "isMembrane_", "membrane1F_", "isUniformBg_"})
        old.remove(QLatin1String(key));
    const BlendingStuff older(old);
    const BlendingStuff defaults;
    EXPECT_EQ(older.isChoices_, defaults.isChoices_);
    EXPECT_FLOAT_EQ(older.choices1F_, defaults.choices1F_);
    EXPECT_FLOAT_EQ(older.choices2F_, defaults.choices2F_);
    EXPECT_EQ(older.isMembrane_, defaults.isMembrane_);
    EXPECT_FLOAT_EQ(older.membrane1F_, defaults.membrane1F_);
    EXPECT_EQ(older.isUniformBg_, defaults.isUniformBg_);
    // This key was left in the map, so its saved 0.15 has to win over the default 0.75.
    EXPECT_FLOAT_EQ(older.autoBlueWidthF_, 0.15f);
}
