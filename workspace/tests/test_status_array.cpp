// The status array: its colour table, the trimap, the statuses present and
// a pending status pushed into the engine.

#include "ModelFixture.h"
#include "prefs/GmColor.h"
#include "prefs/SnAppPrefs.h"

#include <QColor>
#include <QSettings>
#include <QSignalSpy>
#include <cmath>

TEST(StatusArrayColours, TheTableWashesTheWorkspaceColoursAndLetsProtectionWin)
{
    GmStatusArray status(nullptr);
    const QVector<QRgb>& table = status.colourTable();
    ASSERT_EQ(table.size(), 256);
    EXPECT_EQ(qAlpha(table[1]), 0);
    EXPECT_EQ(qAlpha(table[2]), 0);
    EXPECT_EQ(qAlpha(table[0x12]), 0);  // keep with the forced-edge bit
    EXPECT_EQ(table[0x24], table[32]);  // protected delete shows the protection colour
    EXPECT_EQ(table[0x14], table[4]);   // forced-edge delete stays delete
    EXPECT_EQ(table[0x48], table[8]);   // the preview bit changes nothing
    EXPECT_EQ(table[0x60], table[32]);
    const struct {
        int index;
        QColor colour;
    } coloured[] = {
        {0, QColor(255, 255, 255)}, {4, QColor(255, 0, 0)}, {8, QColor(0, 0, 255)}, {32, QColor(255, 255, 255)}};
    for (const auto& c : coloured) {
        const QColor shown = QColor::fromRgba(table[c.index]);
        EXPECT_NEAR(shown.alphaF(), 0.5, 0.01) << c.index;
        EXPECT_NEAR(shown.hsvSaturationF(), c.colour.hsvSaturationF() * std::sqrt(0.5), 0.01) << c.index;
        EXPECT_NEAR(shown.valueF(), c.colour.valueF(), 0.01) << c.index;
    }
}

class StatusArrayTest : public MaskingModelTest {};

TEST_F(StatusArrayTest, TheTrimapIsWhiteForKeepBlackForDeleteAndGreyOtherwise)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    ASSERT_TRUE(stroke(QRect(0, 0, 20, 10), ZvStatusComplex));
    ASSERT_TRUE(stroke(QRect(100, 100, 10, 10), ZvStatusDelete));
    EXPECT_EQ(model->statusArray()->statusesPresent() & 15, ZvStatusKeep | ZvStatusDelete | ZvStatusComplex);
    const QImage trimap = model->statusArray()->trimapImage();
    EXPECT_EQ(trimap.pixel(5, 5), qRgb(128, 128, 128));
    EXPECT_EQ(trimap.pixel(60, 60), qRgb(255, 255, 255));
    EXPECT_EQ(trimap.pixel(105, 105), qRgb(0, 0, 0));
    // Readers get a copy that later engine writes do not touch.
    EXPECT_NE(model->statusArray()->displayedStatus().constBits(), model->statusArray()->statusView().constBits());
    EXPECT_EQ(model->statusArray()->displayedStatus().pixelIndex(105, 105), ZvStatusDelete);
}

TEST_F(StatusArrayTest, APendingStatusOfTheRightSizeIsPushedAndAnotherIsIgnored)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    QImage saved(160, 120, QImage::Format_Indexed8);
    saved.setColorCount(256);
    saved.fill(ZvStatusKeep);
    for (int y = 0; y < 60; ++y) memset(saved.scanLine(y), ZvStatusDelete, 160);
    QImage wrong(80, 60, QImage::Format_Indexed8);
    wrong.fill(ZvStatusDelete);

    model->statusArray()->setPendingStatus(wrong);
    model->statusArray()->setPendingStatus(QImage());
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->statusArray()->statusesPresent() & 15, ZvStatusKeep);

    model->statusArray()->setPendingStatus(saved);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(statusAt(10, 10), ZvStatusDelete);
    EXPECT_EQ(statusAt(10, 100), ZvStatusKeep);
    EXPECT_TRUE(model->statusArray()->pendingStatus().isNull());
}

TEST_F(StatusArrayTest, TheColoursFollowTheMaskColoursOfThePreferences)
{
    QSettings().remove(QStringLiteral("Colors"));
    const struct {
        SnAppPrefs::Colour entry;
        const char* name;
        QColor stored;
        int index;  // its entry in the table; none for "Keep Mask"
    } rows[] = {
        {SnAppPrefs::KeepMask, "Keep Mask", QColor(10, 120, 10), -1},
        {SnAppPrefs::DeleteMask, "Delete Mask", QColor(120, 60, 0), ZvStatusDelete},
        {SnAppPrefs::BlendMask, "Blend Mask", QColor(0, 120, 120), ZvStatusComplex},
        {SnAppPrefs::PatchProtection, "Patch Protection", QColor(90, 90, 200), ZvStatusProtected},
    };
    // Colours other than the defaults, stored by an earlier run.
    for (const auto& row : rows) QSettings().setValue(GmColor::settingsKey(row.name), row.stored);
    for (const auto& row : rows) {
        SnAppPrefs prefs;
        ASSERT_TRUE(model->photo() || open(twoColourPhoto()));
        GmStatusArray status(model.get());
        SCOPED_TRACE(row.name);
        GmColor* colour = prefs.colour(row.entry);
        ASSERT_EQ(colour->name(), row.name);
        ASSERT_EQ(colour->colour(), row.stored);
        if (row.index >= 0) {
            EXPECT_EQ(status.colourTable().at(row.index), GmStatusArray::washColour(row.stored));
        }

        QSignalSpy dirty(model.get(), &GmModel::rectDirty);
        colour->restoreDefaultSlot();
        // the table is rebuilt and the whole photograph repainted
        ASSERT_EQ(dirty.count(), 1);
        EXPECT_EQ(dirty.at(0).at(0).toRectF(), QRectF(0, 0, 160, 120));
        if (row.index >= 0) {
            EXPECT_EQ(status.colourTable().at(row.index), GmStatusArray::washColour(colour->defaultColour()));
            EXPECT_NE(colour->defaultColour(), row.stored);
        }
        // The settings store still holds the colour of the earlier run until
        // the preferences go: the table read the preferences.
        EXPECT_EQ(QSettings().value(GmColor::settingsKey(colour->name())).value<QColor>(), row.stored);
        colour->revertChangeSlot();
        if (row.index >= 0) {
            EXPECT_EQ(status.colourTable().at(row.index), GmStatusArray::washColour(row.stored));
        }
    }
    QSettings().remove(QStringLiteral("Colors"));
}
