// A finished cut-out's saved masking state rewritten from outside, then
// "Edit Cutout" by its key: the state is refused with the format message,
// without decoding what it carries, with the memory of the process hardly
// grown, and the composition keeps its cut-out, which can still be edited.

#include "MainWindowFixture.h"
#include "StateFileBytes.h"

#include "flow/SavedCutoutState.h"
#include "testing/OversizedPictures.h"
#include "testing/ProcessMemory.h"
#include "testing/WaitUntil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QtEndian>
#include <cstdio>

using namespace mwtest;

namespace {

// The side of the largest square picture a stream may carry.
constexpr int kSide = 12649;

QByteArray u32(quint32 v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

QByteArray key(const QString& k)
{
    QByteArray b = u32(quint32(k.size() * 2));
    for (QChar c : k) b += char(c.unicode() >> 8), b += char(c.unicode() & 0xFF);
    return b;
}

QByteArray pictureValue(const QByteArray& png)
{
    return u32(70) + QByteArray(1, 0) + u32(1) + png;
}

// The stream with entries added at the end of its top-level map (the last
// thing in it), its entry count raised to match.
QByteArray withEntries(QByteArray stream, const QList<std::pair<QString, QByteArray>>& entries)
{
    constexpr qsizetype kCountAt = 10 + 5;  // the header, the map's type and null flag
    qToBigEndian(qFromBigEndian<quint32>(stream.constData() + kCountAt) + quint32(entries.size()),
                 stream.data() + kCountAt);
    for (const auto& [name, value] : entries) stream += key(name) + value;
    return stream;
}

bool rewrite(SavedCutoutState* state, const QByteArray& bytes, qint64 size = -1)
{
    if (!state->open()) return false;
    const bool written = state->resize(0) && state->write(bytes) == bytes.size() && (size < 0 || state->resize(size));
    state->close();
    return written;
}

}  // namespace

class HostileMaskingStateTest : public MainWindowTest {
protected:
    void pressEditCutout()
    {
        // A progress dialog that showed (a slow machine) took the activation
        // with it when it went: the window has it again, as a click gives it.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, kHangGuardMs));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.data(), Qt::Key_E, Qt::ControlModifier);
    }
};

TEST_F(HostileMaskingStateTest, AStateRewrittenWithHugePicturesIsRefusedBeforeTheyAreDecoded)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, kHangGuardMs));

    // A real cut-out: marks, "Finish", its item selected on the composition.
    ASSERT_TRUE(openPhoto());
    stroke(QRect(0, 0, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));
    window->createCutoutItemDone();
    ASSERT_TRUE(waitForWindow([this] { return !window->isFinishPending(); }) && waitIdle(thread()));
    ASSERT_EQ(cutoutItems().size(), 1);
    auto* item = dynamic_cast<CutoutItem*>(cutoutItems().first());
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->graphicsItem()->isSelected());
    SavedCutoutState* record = item->savedState();
    const QByteArray state = fileBytes(record);
    ASSERT_GT(state.size(), 100);

    const QByteArray deep = oversized::zeroPng(kSide, kSide, 16);
    const QByteArray shallow = oversized::zeroPng(kSide, kSide, 8);
    ASSERT_FALSE(deep.isEmpty());
    ASSERT_FALSE(shallow.isEmpty());
    // Patches of the target list whose pictures are each within the cap of
    // one picture, together far more than a state holds.
    QByteArray patches = u32(9) + QByteArray(1, 0) + u32(4);
    for (int i = 0; i < 4; ++i)
        patches += u32(8) + QByteArray(1, 0) + u32(2) + key(QStringLiteral("type")) + u32(2) + QByteArray(1, 0) +
                   u32(0) + key(QStringLiteral("Bitmap")) + pictureValue(shallow);

    const struct {
        const char* name;
        QByteArray bytes;
        qint64 size;  // the file made this long (a hole), or -1
    } cases[] = {
        {"16-bit pictures under keys no state has",
         withEntries(state, {{QStringLiteral("a"), pictureValue(deep)}, {QStringLiteral("b"), pictureValue(deep)}}),
         -1},
        {"a target list whose pictures have more pixels than a state",
         withEntries(state, {{QStringLiteral("arrowTargetList"), patches}}), -1},
        {"a state followed by more bytes than any state has", state, qint64(2) << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rewrite(record, c.bytes, c.size));
        const int asked = int(prompt.asked().size());
        const qint64 before = processmemory::statusKilobytes("VmRSS:");
        ASSERT_TRUE(processmemory::resetPeak());
        QElapsedTimer held;
        held.start();
        // "Edit Cutout" by its key (the button clicks itself a moment later).
        ASSERT_NO_FATAL_FAILURE(pressEditCutout());
        ASSERT_TRUE(
            waitForWindow([&] { return prompt.asked().size() > asked || currentTab() != int(ImageView::BlingTab); }));
        const qint64 heldMs = held.elapsed();
        const qint64 grownKb = processmemory::statusKilobytes("VmHWM:") - before;
        printf("%s: held %lld ms, grew %lld kB\n", c.name, heldMs, grownKb);

        ASSERT_EQ(prompt.asked().size(), asked + 1) << "no message";
        EXPECT_EQ(prompt.asked().last().kind, ScriptedPrompt::Asked::Message);
        EXPECT_TRUE(prompt.asked().last().text.startsWith(QStringLiteral("File is not of the correct format \n")))
            << prompt.asked().last().text.toStdString();
        // The decoding of the pictures took gigabytes; reading and judging
        // the stream takes a few megabytes.
        EXPECT_LT(grownKb, 256 * 1024);
        EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
        EXPECT_EQ(window->currentSavedState(), nullptr);
        ASSERT_EQ(cutoutItems().size(), 1);
        EXPECT_EQ(item->savedState(), record);
        EXPECT_EQ(record->item(), item);
    }

    // Its own state put back, the cut-out is edited as before.
    ASSERT_TRUE(rewrite(record, state));
    const int asked = int(prompt.asked().size());
    ASSERT_NO_FATAL_FAILURE(pressEditCutout());
    ASSERT_TRUE(
        waitForWindow([&] { return prompt.asked().size() > asked || currentTab() != int(ImageView::BlingTab); }));
    EXPECT_EQ(prompt.asked().size(), asked);
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_EQ(window->currentSavedState(), record);
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_NE(model()->photo(), nullptr);
}
