/*
 * Checks how PersistentWidget ties a Qt input widget to one QSettings key. The constructor takes a
 * group, a name, a default value and whether to write, and shows the stored value or else the
 * default. Only the destructor writes, so tests end a block or reset a pointer before they read
 * the settings back. All tests share the application's default settings store, which the fixture
 * empties around each one.
 */
#include "widgets/PersistentWidget.h"

#include <QSettings>
#include <gtest/gtest.h>
#include <memory>

namespace {
class PersistentWidgets : public testing::Test {
protected:
    // Cleared before as well as after, since a value left by an earlier run would hide the
    // default.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};
}  // namespace

TEST_F(PersistentWidgets, KeysDropSpacesAndDashesAndNameTheWidget)
{
    const struct {
        const char* group;
        const char* name;
        const char* key;
    } cases[] = {
        {"ToolOptions/Common", "Size", "ToolOptions/Common/Size"},
        {"EdgeDetectionOptions/Filter-out Texture", "Fine", "EdgeDetectionOptions/FilteroutTexture/Fine"},
        {"ViewOptions", "Show Delete Edges", "ViewOptions/ShowDeleteEdges"},
        {"EdgeDetectionOptions", "Number of Edges", "EdgeDetectionOptions/NumberofEdges"},
    };
    for (const auto& c : cases) {
        PersistentWidget<QCheckBox, bool> box(c.group, c.name, false, false);
        EXPECT_EQ(box.settingsKey(), c.key);
        EXPECT_EQ(box.objectName(), c.key);
    }
}

TEST_F(PersistentWidgets, UnwrittenKeyShowsTheDefault)
{
    PersistentWidget<QSpinBox, int> spin("ToolOptions/Common", "Size", 25, false);
    EXPECT_EQ(spin.value(), 25);
    PersistentWidget<QSlider, int> slider("EdgeDetectionOptions", "Number of Edges", -3, false);
    // A plain QSlider runs from 0 to 99 and would turn -3 into 0, so the constructor must widen
    // the range before it sets the value.
    EXPECT_EQ(slider.value(), -3);
    PersistentWidget<QComboBox, QString> combo("BlendingOptions", "Blend Width", "Medium", false);
    // No items were added here, so the constructor must add the text as one.
    EXPECT_EQ(combo.currentText(), "Medium");
    PersistentWidget<QCheckBox, bool> check("ViewOptions", "Show Delete Edges", true, false);
    EXPECT_TRUE(check.isChecked());
    PersistentWidget<QRadioButton, bool> radio("EdgeDetectionOptions/Edge Contrast", "Low", true, false);
    EXPECT_TRUE(radio.isChecked());
}

TEST_F(PersistentWidgets, StoredValueShowsExactlyThenTheRealRangeClampsIt)
{
    // Stored before the widget is built, because the value is read in the constructor. 500 is
    // shown as it is until setRange(1, 400) clamps it to 400; below, -20 becomes 0 in the same
    // way.
    QSettings().setValue("ToolOptions/Common/Size", 500);
    PersistentWidget<QSpinBox, int> spin("ToolOptions/Common", "Size", 25, false);
    EXPECT_EQ(spin.value(), 500);
    spin.setRange(1, 400);
    EXPECT_EQ(spin.value(), 400);

    QSettings().setValue("BlendingOptions/IntelligentBlending", -20);
    PersistentWidget<QSlider, int> slider("BlendingOptions", "Intelligent Blending", 0, false);
    slider.setRange(0, 100);
    EXPECT_EQ(slider.value(), 0);
}

TEST_F(PersistentWidgets, UnconvertibleValueReadsAsZero)
{
    QSettings().setValue("ToolOptions/Common/Size", "many");
    PersistentWidget<QSpinBox, int> spin("ToolOptions/Common", "Size", 25, false);
    // A key that exists but holds no number gives 0, not the default of 25, which stands in only
    // for a missing key.
    EXPECT_EQ(spin.value(), 0);
}

TEST_F(PersistentWidgets, WritesOnDestroyOnlyWhenAsked)
{
    {
        PersistentWidget<QSpinBox, int> spin("ToolOptions/Common", "Size", 25, false);
        spin.setRange(1, 400);
        spin.setValue(77);
        PersistentWidget<QComboBox, QString> combo("BlendingOptions", "Blend Width", "Medium", false);
        combo.addItem("Wide");
        // Index 1 is "Wide", since the constructor already put "Medium" at index 0.
        combo.setCurrentIndex(1);
        EXPECT_TRUE(QSettings().allKeys().isEmpty());
    }
    // The changed widgets are destroyed by now, and with false as the last argument they still
    // leave no key behind.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    {
        PersistentWidget<QSpinBox, int> spin("ToolOptions/Common", "Size", 25, true);
        spin.setRange(1, 400);
        spin.setValue(77);
        PersistentWidget<QComboBox, QString> combo("BlendingOptions", "Blend Width", "Medium", true);
        combo.addItem("Wide");
        combo.setCurrentIndex(1);
        PersistentWidget<QCheckBox, bool> check("ViewOptions", "Other", true, true);
        check.setChecked(false);
        EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "nothing is written while the widgets live";
    }
    QSettings settings;
    EXPECT_EQ(settings.value("ToolOptions/Common/Size").toInt(), 77);
    EXPECT_EQ(settings.value("BlendingOptions/BlendWidth").toString(), "Wide");
    EXPECT_FALSE(settings.value("ViewOptions/Other").toBool());
}

TEST_F(PersistentWidgets, TwoWidgetsOnOneKeyTheLastDestroyedWins)
{
    // Held by pointers so the test can choose the order of destruction; locals would always go in
    // reverse order of declaration.
    auto first = std::make_unique<PersistentWidget<QSpinBox, int>>("ToolOptions/Common", "Size", 10, true);
    auto second = std::make_unique<PersistentWidget<QSpinBox, int>>("ToolOptions/Common", "Size", 10, true);
    first->setRange(1, 400);
    second->setRange(1, 400);
    first->setValue(100);
    second->setValue(200);
    // Writes 200, which the first widget then overwrites with its own 100. The widgets do not
    // follow each other's changes.
    second.reset();
    first.reset();
    EXPECT_EQ(QSettings().value("ToolOptions/Common/Size").toInt(), 100);
}
