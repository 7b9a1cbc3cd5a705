// Saves of the composition that keep the window answering and that are told
// as they happened. The scene was rendered whole on the GUI thread before a
// large save showed any progress (seconds for a canvas of tens of
// megapixels), and a PDF was made there whole. A save given up while it
// wrote could still put its new file in the old one's place, while the
// program said it was given up.

#include "document/BlingObject.h"
#include "import/BackgroundDecode.h"
#include "testing/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// A document rendering a scene of its own, one rectangle on it, modified
// since its last save, with a folder to save into.
struct SavedScene {
    QTemporaryDir folder;
    BlingObject document;
    QGraphicsScene scene;
    QGraphicsRectItem* item = nullptr;
    explicit SavedScene(QSize canvas)
    {
        document.setScene(&scene);
        document.setCanvasRect(QRect(QPoint(0, 0), canvas));
        document.reset();
        item = scene.addRect(QRectF(10, 10, 60, 40), QPen(Qt::NoPen), QBrush(QColor(30, 90, 200)));
    }
    ~SavedScene() { document.setScene(nullptr); }
};

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Holds a save's work at a stage until the test has pressed Cancel on the
// save's progress dialog, as a user does while the save writes.
class CancelAt {
public:
    explicit CancelAt(BlingObject::WriteStage stage)
    {
        m_released = m_release.get_future().share();
        BlingObject::setWriteHoldForTests(
            [this, stage, released = m_released](BlingObject::WriteStage now, const DecodeControl&) {
                if (now != stage) return;
                m_held.store(true);
                released.wait();
            });
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (!m_held.load() || m_cancelled) return;
            // Its Cancel button, whether the dialog shows yet or not.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<QProgressDialog*>(window))
                    if (auto* button = progress->findChild<QPushButton*>()) {
                        button->click();
                        m_cancelled = true;
                    }
            if (m_cancelled) m_release.set_value();
        });
        m_poll.start(1);
    }
    ~CancelAt()
    {
        BlingObject::setWriteHoldForTests({});
        if (!m_cancelled) m_release.set_value();
    }
    bool cancelled() const { return m_cancelled; }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    std::atomic<bool> m_held{false};
    bool m_cancelled = false;
    QTimer m_poll;
};

struct Format {
    const char* suffix;
    bool pdf;
    QByteArray magic;  // how the new file begins
};

void PrintTo(const Format& f, std::ostream* out)
{
    *out << f.suffix;
}

class DocumentSaves : public testing::TestWithParam<Format> {};

}  // namespace

// Cancel while the new file was written beside the old one: the old file
// stays byte for byte, nothing of the new one is left, and the save is told
// as given up.
TEST_P(DocumentSaves, ASaveGivenUpWhileItWritesLeavesTheOldFileByteForByte)
{
    const Format& f = GetParam();
    SavedScene run(QSize(160, 120));
    const QString path = run.folder.filePath(QStringLiteral("picture.") + f.suffix);
    const QByteArray old = "the picture saved before";
    ASSERT_TRUE(writeBytes(path, old));
    ASSERT_TRUE(run.document.isModified());
    workwithprogress::Outcome outcome;
    {
        CancelAt cancel(BlingObject::WriteStage::Written);
        outcome = run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, f.pdf);
        EXPECT_TRUE(cancel.cancelled());
    }
    EXPECT_EQ(outcome, workwithprogress::Outcome::GivenUp);
    // The work given up ends on its own thread, unwaited for.
    ASSERT_TRUE(waitUntil([] { return BackgroundDecode::running() == 0; }, "the given-up save's thread to end"));
    EXPECT_EQ(bytesOf(path), old);
    EXPECT_EQ(QDir(run.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(run.document.isModified());
}

// Cancel once the new file had begun to take the old one's place: the save
// is not given up any more; it ends, is told as done, and the composition
// counts as saved.
TEST_P(DocumentSaves, ASaveGivenUpPastItsPointOfNoReturnIsToldAsDone)
{
    const Format& f = GetParam();
    SavedScene run(QSize(160, 120));
    const QString path = run.folder.filePath(QStringLiteral("picture.") + f.suffix);
    ASSERT_TRUE(writeBytes(path, "the picture saved before"));
    workwithprogress::Outcome outcome;
    {
        CancelAt cancel(BlingObject::WriteStage::PastPointOfNoReturn);
        outcome = run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, f.pdf);
        EXPECT_TRUE(cancel.cancelled());
    }
    EXPECT_EQ(outcome, workwithprogress::Outcome::Done);
    EXPECT_TRUE(bytesOf(path).startsWith(f.magic)) << bytesOf(path).left(16).toStdString();
    EXPECT_FALSE(run.document.isModified());
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentSaves,
                         testing::Values(Format{"png", false, "\x89PNG"}, Format{"jpg", false, "\xff\xd8\xff"},
                                         Format{"pdf", true, "%PDF"}),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.suffix); });

namespace {

// A rectangle that notes, each time it is drawn, how often the event loop
// had turned by then.
class TurnProbe : public QGraphicsRectItem {
public:
    TurnProbe(const QRectF& rect, const int& turns) : QGraphicsRectItem(rect), m_turns(turns) {}
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        drawnAt << m_turns;
        QGraphicsRectItem::paint(painter, option, widget);
    }
    QList<int> drawnAt;

private:
    const int& m_turns;
};

}  // namespace

// The scene's items live on the GUI thread, so its render is made there, in
// bands, and the event loop turns between them: a canvas of a few bands is
// drawn a band at a time, each after a turn. The picture is the same as the
// render of the whole, which the unsaved-changes test compares it with.
TEST(DocumentSaves, TheSceneIsRenderedBandByBandWhileTheEventLoopTurns)
{
    SavedScene run(QSize(1024, 600));
    int turns = 0;
    QTimer turning;
    QObject::connect(&turning, &QTimer::timeout, [&] { ++turns; });
    turning.start(0);
    auto* probe = new TurnProbe(QRectF(0, 0, 1024, 600), turns);
    probe->setBrush(QColor(200, 40, 40));
    run.scene.addItem(probe);
    const QString path = run.folder.filePath(QStringLiteral("picture.png"));
    probe->drawnAt.clear();
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false),
              workwithprogress::Outcome::Done);
    ASSERT_GE(probe->drawnAt.size(), 2);
    for (qsizetype i = 1; i < probe->drawnAt.size(); ++i)
        EXPECT_GT(probe->drawnAt.at(i), probe->drawnAt.at(i - 1)) << "band " << i << " followed without a turn";
    EXPECT_FALSE(run.document.isModified());
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(1024, 600));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_ARGB32),
              run.document.renderComposition().toImage().convertToFormat(QImage::Format_ARGB32));
}
