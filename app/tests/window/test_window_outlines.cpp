// Large photographs dropped on the whole program in a real window (run under
// xvfb-run), at each working-resolution divisor the program picks for them:
// a drop keeps a photograph's size, so its engine session works on a copy 1,
// 2, 4 or 8 times smaller. The photograph is six flat blocks whose borders
// are known. With "Flood Erase" chosen by its key, the region outlines on the
// screen lie on those borders, and nowhere off the photograph; a stroke with
// the real mouse inside one block removes that block and leaves the others.

#include "WindowPhotograph.h"

#include "ProgramRun.h"
#include "testing/Screen.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>

namespace {

// The idle report with the working-resolution divisor.
const QString kIdleWithDivisor = QStringLiteral(
    R"(idle tab=2 photo=1 corner=(-?\d+),(-?\d+) zoom=([\d.]+) divisor=(\d+))");

struct Row {
    QSize size;
    int divisor;
};

std::string nameOf(const ::testing::TestParamInfo<Row>& info)
{
    return "divisor" + std::to_string(info.param.divisor);
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.size.width() << " x " << row.size.height() << " at divisor " << row.divisor;
}

// Three columns and two rows of flat colours, far from the outlines' blue.
// The borders lie on multiples of 8 pixels, so that each is a border between
// working pixels at every divisor.
struct Blocks {
    explicit Blocks(QSize s)
        : size(s),
          columns{0, on8(s.width() * 0.35), on8(s.width() * 0.7), s.width()},
          rows{0, on8(s.height() * 0.5), s.height()}
    {
    }
    static int on8(double v) { return int(std::lround(v / 8)) * 8; }
    QRect block(int column, int row) const
    {
        return QRect(QPoint(columns[column], rows[row]), QPoint(columns[column + 1] - 1, rows[row + 1] - 1));
    }
    QColor colour(int column, int row) const
    {
        static const QColor colours[2][3] = {{QColor(235, 140, 40), QColor(70, 170, 80), QColor(225, 215, 70)},
                                             {QColor(150, 70, 60), QColor(130, 130, 130), QColor(225, 170, 195)}};
        return colours[row][column];
    }
    QImage picture() const
    {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column) painter.fillRect(block(column, row), colour(column, row));
        return image;
    }

    QSize size;
    int columns[4];
    int rows[3];
};

bool isOutline(QRgb c)
{
    return qBlue(c) > 220 && qRed(c) < 40 && qGreen(c) < 40;
}

bool near(QRgb c, const QColor& expected, int tolerance)
{
    return qAbs(qRed(c) - expected.red()) <= tolerance && qAbs(qGreen(c) - expected.green()) <= tolerance &&
           qAbs(qBlue(c) - expected.blue()) <= tolerance;
}

// Where the outlines on a screenshot lie against the photograph's borders.
// Returns what is wrong, or nothing.
std::string checkOutlines(const QImage& shot, const PhotoOnScreen& photo, const Blocks& blocks, int divisor)
{
    const double zoom = photo.zoom;
    // Two screen pixels for the pen and the rounding, and a working pixel and
    // a half for where the engine draws a border between working pixels.
    const double tolerance = 2.0 + 1.5 * divisor * zoom;
    auto screenX = [&](double x) { return photo.corner.x() + x * zoom; };
    auto screenY = [&](double y) { return photo.corner.y() + y * zoom; };
    const QRectF onScreen(QPointF(screenX(0), screenY(0)),
                          QPointF(screenX(blocks.size.width()), screenY(blocks.size.height())));
    // A border (or the photograph's frame) near a screen point.
    auto onABorder = [&](QPointF p) {
        const bool withinRows = p.y() >= onScreen.top() - tolerance && p.y() <= onScreen.bottom() + tolerance;
        const bool withinColumns = p.x() >= onScreen.left() - tolerance && p.x() <= onScreen.right() + tolerance;
        for (int x : blocks.columns)
            if (withinRows && std::abs(p.x() - screenX(x)) <= tolerance) return true;
        for (int y : blocks.rows)
            if (withinColumns && std::abs(p.y() - screenY(y)) <= tolerance) return true;
        return false;
    };

    std::ostringstream wrong;
    // Every outline pixel on and around the photograph lies on a border.
    const QRect around = onScreen.toAlignedRect().adjusted(-60, -60, 60, 60).intersected(shot.rect());
    int stray = 0;
    QPoint firstStray;
    int outlinePixels = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x) {
            if (!isOutline(shot.pixel(x, y))) continue;
            ++outlinePixels;
            if (onABorder(QPointF(x, y))) continue;
            if (stray++ == 0) firstStray = QPoint(x, y);
        }
    if (stray > 0)
        wrong << stray << " of " << outlinePixels << " outline pixels lie off the photograph's borders, the first at ("
              << firstStray.x() - photo.corner.x() << ", " << firstStray.y() - photo.corner.y()
              << ") from the photograph's corner; ";

    // Each inner border is drawn along its length: at places spread along
    // it, away from where borders meet, an outline pixel on the border.
    auto drawnAt = [&](QPointF p, bool vertical) {
        const int reach = int(std::ceil(tolerance));
        for (int k = -reach; k <= reach; ++k) {
            const QPoint q = vertical ? QPoint(int(std::lround(p.x())) + k, int(std::lround(p.y())))
                                      : QPoint(int(std::lround(p.x())), int(std::lround(p.y())) + k);
            if (shot.rect().contains(q) && isOutline(shot.pixel(q))) return true;
        }
        return false;
    };
    auto checkBorder = [&](const char* what, int at, bool vertical) {
        const int length = vertical ? blocks.size.height() : blocks.size.width();
        int missing = 0, places = 0;
        for (int i = 0; i < 24; ++i) {
            const double along = length * (i + 0.5) / 24;
            const bool nearJunction = vertical ? std::abs(along - blocks.rows[1]) < length * 0.05
                                               : std::abs(along - blocks.columns[1]) < length * 0.05 ||
                                                     std::abs(along - blocks.columns[2]) < length * 0.05;
            if (nearJunction) continue;
            ++places;
            const QPointF p = vertical ? QPointF(screenX(at), screenY(along)) : QPointF(screenX(along), screenY(at));
            missing += !drawnAt(p, vertical);
        }
        if (missing > 1)
            wrong << "the border " << what << at << " is missing at " << missing << " of " << places << " places; ";
    };
    checkBorder("x = ", blocks.columns[1], true);
    checkBorder("x = ", blocks.columns[2], true);
    checkBorder("y = ", blocks.rows[1], false);
    return wrong.str();
}

class WindowOutlines : public ::testing::TestWithParam<Row> {};

TEST_P(WindowOutlines, LieOnTheEdgesAndAFloodEraseStrokeRemovesTheRegionUnderIt)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const Row row = GetParam();
    const Blocks blocks(row.size);
    ProgramRun program;
    useRealWindow(program);
    const WindowArtefacts files("window_outlines_d" + QString::number(row.divisor));
    QTemporaryDir folder;
    const QString photoPath = folder.filePath("blocks.png");
    ASSERT_TRUE(blocks.picture().save(photoPath));
    // Questions are written to standard error and answered; nothing is saved.
    reportOnStderr(program, folder.filePath("never-saved.png"));

    QProcess tessaly;
    StderrReader reader(tessaly);
    const QString windowId = startInWindow(tessaly, program.environment(), {});
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, reader.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";

    // Dropped, the photograph keeps its size and is analysed at the divisor
    // its pixel count gives.
    XdndDrop drop(middleOf(windowId), photoPath);
    ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    QRegularExpressionMatch idle = reader.waitFor(kIdleWithDivisor);
    ASSERT_TRUE(idle.hasMatch()) << reader.all().toStdString();
    ASSERT_EQ(idle.captured(4).toInt(), row.divisor);

    // "Flood Erase" by its key shows the outlines. The last report once the
    // screen is still says where the photograph is.
    xdotool({"windowactivate", "--sync", windowId});
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    const QImage ready = settledScreen(importScreen);
    ASSERT_FALSE(ready.isNull()) << "the screen never came to rest";
    idle = reader.last(kIdleWithDivisor);
    ASSERT_TRUE(idle.hasMatch()) << reader.all().toStdString();
    const PhotoOnScreen photo(idle);
    xdotool({"key", "--clearmodifiers", "f"});
    ASSERT_TRUE(reader.waitFor("tool=Flood Erase").hasMatch()) << reader.all().toStdString();
    // The pointer comes onto the canvas beside the photograph, where the
    // brush cursor shows that the canvas has been painted since.
    const QPoint beside = photo.at(QPointF(0, blocks.size.height() / 2.0)) - QPoint(60, 0);
    xdotool({"mousemove", "--sync", QString::number(beside.x()), QString::number(beside.y())});
    const QImage outlined = settledScreen(importScreen, ready);
    ASSERT_FALSE(outlined.isNull()) << "the screen never changed, or never came to rest";
    ASSERT_TRUE(outlined.save(files.shot));
    EXPECT_EQ(checkOutlines(outlined, photo, blocks, row.divisor), "") << "with the outlines shown";

    // A stroke across the middle of the top-left block.
    const QRect target = blocks.block(0, 0);
    const QPointF middle = QRectF(target).center();
    const QPointF reach(target.width() / 10.0, 0);
    dragOnPhoto(photo, middle - reach, middle + reach);
    ASSERT_TRUE(reader.waitFor(R"(idle tab=2 photo=1)").hasMatch()) << reader.all().toStdString();
    // The pointer leaves the canvas, and the brush cursor with it.
    xdotool({"mousemove", "--sync", "1", "1"});
    const QImage erased = settledScreen(importScreen, outlined);
    ASSERT_FALSE(erased.isNull()) << "the stroke changed nothing";
    ASSERT_TRUE(erased.save(files.saved));
    EXPECT_EQ(checkOutlines(erased, photo, blocks, row.divisor), "") << "after the stroke";

    // The block under the stroke shows the canvas's background (as beside the
    // photograph); every other block keeps its colour. Points on a grid
    // inside each block, away from its borders and their blend.
    const QRgb background = erased.pixel(photo.corner - QPoint(10, 10));
    for (int blockRow = 0; blockRow < 2; ++blockRow)
        for (int column = 0; column < 3; ++column) {
            const QRect block = blocks.block(column, blockRow);
            const bool removed = column == 0 && blockRow == 0;
            int wrong = 0;
            QRgb first = 0;
            for (int i = 1; i <= 5; ++i)
                for (int j = 1; j <= 5; ++j) {
                    const QPointF p(block.left() + block.width() * (0.1 + 0.8 * i / 6.0),
                                    block.top() + block.height() * (0.1 + 0.8 * j / 6.0));
                    const QPoint at = photo.at(p);
                    if (isOutline(erased.pixel(at))) continue;
                    const QRgb c = erased.pixel(at);
                    const bool right = removed ? near(c, QColor::fromRgb(background), 12)
                                               : near(c, blocks.colour(column, blockRow), 30);
                    if (!right && wrong++ == 0) first = c;
                }
            EXPECT_EQ(wrong, 0) << "block (" << column << ", " << blockRow << ")"
                                << (removed ? " under the stroke is not removed" : " lost its colour") << ": first "
                                << QColor::fromRgb(first).name().toStdString();
        }

    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const bool finished = waitForEnd(tessaly);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the program did not close";
    EXPECT_EQ(tessaly.exitCode(), 0) << reader.all().toStdString();
}

// Up to 4 megapixels the engine works on the photograph itself; above, on a
// copy halved until it has at most 4 megapixels, at most 8 times.
INSTANTIATE_TEST_SUITE_P(Divisors, WindowOutlines,
                         ::testing::Values(Row{{1200, 900}, 1}, Row{{2400, 1800}, 2}, Row{{3600, 2700}, 4},
                                           Row{{4800, 3600}, 8}),
                         nameOf);

}  // namespace
