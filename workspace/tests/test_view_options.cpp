/*
 * Checks the switch for showing edges: its start state, the state it keeps while disabled, which
 * changes send signals and how it treats its stored setting. Each test builds its own ViewOptions,
 * which the global viewOptions points to while it lives. The settings group is removed before and
 * after each test, so a stored value cannot leak into the next.
 */
#include "options/ViewOptions.h"

#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
class ViewOptionsRow : public testing::Test {
protected:
    void SetUp() override { QSettings().remove("ViewOptions"); }
    void TearDown() override { QSettings().remove("ViewOptions"); }
};
}  // namespace

TEST_F(ViewOptionsRow, SwitchStartsCheckedAndIsRememberedAcrossDisabling)
{
    ViewOptions options;
    EXPECT_EQ(viewOptions, &options);
    ViewOptions::ShowEdgesBox* box = options.showEdgesBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "ViewOptions/ShowDeleteEdges");
    EXPECT_EQ(box->parent(), nullptr) << "the switch is never on screen";
    EXPECT_TRUE(options.showEdges());
    EXPECT_EQ(ViewOptions::maskOpacity(), 0.5);

    QSignalSpy modified(&options, &ViewOptions::modified);
    QSignalSpy shown(&options, &ViewOptions::showVectorEdges);

    // As the main window does at start: disabled, unchecked, remembered.
    options.setShowVectorEdgesEnabled(false);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    // A second disabling finds nothing to change and keeps the first state.
    options.setShowVectorEdgesEnabled(false);
    options.setShowVectorEdgesEnabled(true);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());

    // While disabled, setShowVectorEdges still shows the edges; enabling
    // brings back the remembered state.
    box->setChecked(false);
    // The box was just unchecked, so false is remembered. Showing the edges while disabled does
    // not replace it.
    options.setShowVectorEdgesEnabled(false);
    options.setShowVectorEdges(true);
    EXPECT_TRUE(options.showEdges());
    options.setShowVectorEdgesEnabled(true);
    EXPECT_FALSE(box->isChecked());

    EXPECT_EQ(modified.count(), 0) << "setting the switch by program repaints nothing";
    EXPECT_EQ(shown.count(), 0);

    // The box is enabled and unchecked here, so the click checks it and showVectorEdges carries
    // true.
    box->click();
    EXPECT_EQ(modified.count(), 1);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_TRUE(shown.at(0).at(0).toBool());
}

TEST_F(ViewOptionsRow, StoredSettingIsReadAndNeverWritten)
{
    QSettings().setValue("ViewOptions/ShowDeleteEdges", false);
    {
        ViewOptions options;
        EXPECT_FALSE(options.showEdges());
        options.showEdgesBox()->click();
        EXPECT_TRUE(options.showEdges());
    }
    // The inner scope has ended, so the destructor has cleared the global. The stored false is
    // read only now, which also rules out a write during destruction.
    EXPECT_EQ(viewOptions, nullptr);
    EXPECT_FALSE(QSettings().value("ViewOptions/ShowDeleteEdges").toBool());
}
