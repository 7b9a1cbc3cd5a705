// Saves of the composition that keep the window answering and that are told
// as they happened. The scene was rendered whole on the GUI thread before a
// large save showed any progress (seconds for a canvas of tens of
// megapixels), and a PDF was made there whole. A save given up while it
// wrote could still put its new file in the old one's place, while the
// program said it was given up.

#include "document/BlingObject.h"
#include "document/FinalImageAssembler.h"
#include "items/ImageItem.h"
#include "jobs/BackgroundJob.h"
#include "testing/SaidDuring.h"
#include "testing/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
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
// save's progress dialog, as a user does while the save writes. A Cancel
// that never comes fails the test once the hold has lasted the hang guard,
// and lets the work go (HeldWork).
class CancelAt {
public:
    explicit CancelAt(BlingObject::WriteStage stage, const Awaited& awaited = Awaited())
        : m_released(m_release.get_future().share()),
          m_holding([this] { m_release.set_value(); },
                    awaited.orSay("Cancel in the save's progress once its work was held"))
    {
        BlingObject::setWriteHoldForTests(
            [this, stage, released = m_released](BlingObject::WriteStage now, const JobControl&) {
                if (now != stage) return;
                m_held.store(true);
                released.wait();
            });
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
            if (!m_held.load() || m_cancelled) return;
            // Its Cancel button, whether the dialog shows yet or not.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<QProgressDialog*>(window))
                    if (auto* button = progress->findChild<QPushButton*>()) {
                        button->click();
                        m_cancelled = true;
                    }
            if (m_cancelled) m_holding.letGo();
        });
        m_poll.start(1);
    }
    ~CancelAt() { BlingObject::setWriteHoldForTests({}); }
    CancelAt(const CancelAt&) = delete;
    CancelAt& operator=(const CancelAt&) = delete;
    bool cancelled() const { return m_cancelled; }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    HeldWork m_holding;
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
    ASSERT_TRUE(waitUntil([] { return BackgroundJob::running() == 0; }, "the given-up save's thread to end"));
    EXPECT_EQ(bytesOf(path), old);
    EXPECT_EQ(QDir(run.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(run.document.isModified());
}

// Cancel as the encoding begins: the save is told as given
// up, and neither the log nor standard error hears anything of the encoder
// it stopped.
TEST_P(DocumentSaves, ASaveGivenUpAsItEncodesSaysNothingElse)
{
    const Format& f = GetParam();
    SavedScene run(QSize(160, 120));
    const QString path = run.folder.filePath(QStringLiteral("picture.") + f.suffix);
    workwithprogress::Outcome outcome;
    QString why;
    const std::string said = saidDuring([&] {
        {
            CancelAt cancel(BlingObject::WriteStage::Rendered);
            outcome = run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, f.pdf, &why);
            EXPECT_TRUE(cancel.cancelled());
        }
        // The work given up ends on its own thread, unwaited for.
        EXPECT_TRUE(waitUntil([] { return BackgroundJob::running() == 0; }, "the given-up save's thread to end"));
    });
    EXPECT_EQ(outcome, workwithprogress::Outcome::GivenUp);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(said, "");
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

// A picture (drawn into every band it reaches, where a shape or a text is
// drawn once a render) that notes, each time it is drawn, how often the event
// loop had turned by then.
class TurnProbe : public QGraphicsPixmapItem {
public:
    TurnProbe(const QSize& size, QColor colour, const int& turns) : m_turns(turns)
    {
        QPixmap picture(size);
        picture.fill(colour);
        setPixmap(picture);
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        drawnAt << m_turns;
        QGraphicsPixmapItem::paint(painter, option, widget);
    }
    QList<int> drawnAt;

private:
    const int& m_turns;
};

// A canvas of several bands covered by a probe, with the turns of the event
// loop counted.
struct TurnedScene : SavedScene {
    int turns = 0;
    QTimer turning;
    TurnProbe* probe;
    TurnedScene(QSize canvas, QColor colour) : SavedScene(canvas), probe(new TurnProbe(canvas, colour, turns))
    {
        QObject::connect(&turning, &QTimer::timeout, &turning, [this] { ++turns; });
        turning.start(0);
        scene.addItem(probe);
    }
    // Each band the probe was drawn into came after a turn of the event loop.
    void expectBandsAfterTurns() const
    {
        ASSERT_GE(probe->drawnAt.size(), 2);
        for (qsizetype i = 1; i < probe->drawnAt.size(); ++i)
            EXPECT_GT(probe->drawnAt.at(i), probe->drawnAt.at(i - 1)) << "band " << i << " followed without a turn";
    }
};

}  // namespace

// The scene's items live on the GUI thread, so its render is made there, in
// bands, and the event loop turns between them: a canvas of a few bands is
// drawn a band at a time, each after a turn. The picture is the same as the
// render of the whole, which the unsaved-changes test compares it with.
TEST(DocumentSaves, TheSceneIsRenderedBandByBandWhileTheEventLoopTurns)
{
    // Three bands and a part.
    const QSize canvas(1024, 3 * FinalImageAssembler::bandRows(1024) + 100);
    TurnedScene run(canvas, QColor(200, 40, 40));
    const QString path = run.folder.filePath(QStringLiteral("picture.png"));
    run.probe->drawnAt.clear();
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false),
              workwithprogress::Outcome::Done);
    run.expectBandsAfterTurns();
    EXPECT_FALSE(run.document.isModified());
    const QImage saved(path);
    ASSERT_EQ(saved.size(), canvas);
    EXPECT_EQ(saved.convertToFormat(QImage::Format_ARGB32),
              run.document.renderComposition().toImage().convertToFormat(QImage::Format_ARGB32));
}

namespace {

// An opaque composition with a text: what each output is made of is seen in
// its pixels, and how often the scene was rendered in the renders counted.
struct TextScene : SavedScene {
    int renders = 0;
    // The renders are counted while this lives.
    QObject counting;
    explicit TextScene(QSize canvas) : SavedScene(canvas)
    {
        scene.addRect(QRectF(QPointF(0, 0), QSizeF(canvas)), QPen(Qt::NoPen), QBrush(QColor(230, 220, 180)))
            ->setZValue(-1);
        auto* text = scene.addText(QStringLiteral("What a day!"));
        text->setDefaultTextColor(Qt::black);
        text->setTransform(QTransform::fromScale(6, 6));
        text->setPos(8, 8);
        QObject::connect(&document, &BlingObject::aboutToRender, &counting, [this] { ++renders; });
    }
};

}  // namespace

// Every output of the composition as it stands (each format of a save, the
// preview) is the one render made for the first of them: the JPEG is the
// encoding of the PNG's own pixels, never of another render, whose text might
// come out otherwise.
TEST(DocumentSaves, EveryOutputOfTheCompositionAsItStandsComesFromOneRender)
{
    TextScene run(QSize(400, 300));
    const QString png = run.folder.filePath(QStringLiteral("picture.png"));
    const QString jpeg = run.folder.filePath(QStringLiteral("picture.jpg"));
    const QString pdf = run.folder.filePath(QStringLiteral("picture.pdf"));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), png, false),
              workwithprogress::Outcome::Done);
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), jpeg, false),
              workwithprogress::Outcome::Done);
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), pdf, true),
              workwithprogress::Outcome::Done);
    workwithprogress::Outcome previewed = workwithprogress::Outcome::Failed;
    const QImage preview = run.document.renderWithProgress(nullptr, QStringLiteral("Preview"), &previewed);
    ASSERT_EQ(previewed, workwithprogress::Outcome::Done);
    EXPECT_EQ(run.renders, 1) << "each output rendered the scene anew";

    const QImage saved = QImage(png).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(preview.convertToFormat(QImage::Format_RGB32), saved) << "the preview shows another render";
    const QString again = run.folder.filePath(QStringLiteral("again.jpg"));
    ASSERT_TRUE(BlingObject::writeFinalImage(again, saved, nullptr));
    EXPECT_EQ(bytesOf(jpeg), bytesOf(again)) << "the JPEG is not the encoding of the PNG's pixels";

    // A change is rendered anew.
    run.item->setPos(30, 30);
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), png, false),
              workwithprogress::Outcome::Done);
    EXPECT_EQ(run.renders, 2);
}

// A text that takes more than a band's rows is drawn into its own picture a
// piece at a time: the render shows it as the scene draws it whole, without a
// seam or a row left out.
TEST(DocumentSaves, ATextDrawnAPieceAtATimeIsTheTextDrawnWhole)
{
    const QSize canvas(2400, 1800);
    SavedScene run(canvas);
    run.scene.addRect(QRectF(QPointF(0, 0), QSizeF(canvas)), QPen(Qt::NoPen), QBrush(QColor(230, 220, 180)))
        ->setZValue(-1);
    auto* text = run.scene.addText(QStringLiteral("Wg"));
    text->setDefaultTextColor(Qt::black);
    text->setTransform(QTransform::fromScale(60, 60));
    text->setPos(20, 10);
    const QRect device = text->sceneTransform().mapRect(text->boundingRect()).toAlignedRect();
    ASSERT_TRUE(QRect(QPoint(0, 0), canvas).contains(device));
    ASSERT_GT(device.height(), FinalImageAssembler::bandRows(device.width())) << "the text is drawn in one piece";

    const QImage rendered = run.document.renderComposition().toImage().convertToFormat(QImage::Format_RGB32);
    QImage whole(canvas, QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        const QRectF all(QPointF(0, 0), QSizeF(canvas));
        run.scene.render(&painter, all, all, Qt::IgnoreAspectRatio);
    }
    ASSERT_EQ(rendered.size(), canvas);
    int dark = 0;
    int apart = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb a = rendered.pixel(x, y);
            const QRgb b = whole.pixel(x, y);
            dark += qGray(b) < 60 ? 1 : 0;
            const int difference = std::max(
                {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            if (difference <= 2) continue;
            if (apart++ == 0) first = QPoint(x, y);
        }
    EXPECT_GT(dark, 100000) << "the scene drew no large text";
    EXPECT_EQ(apart, 0) << "pixels of the render differ from the text drawn whole, the first at " << first.x() << ","
                        << first.y() << " (the text's pieces are " << FinalImageAssembler::bandRows(device.width())
                        << " rows from row " << device.top() << ")";
}

// The preview and the unsaved-changes test of a composition of several bands
// are rendered as a save is, band by band while the event loop turns, with
// progress and Cancel: the preview given up shows nothing, the test given up
// counts the composition as changed.
TEST(DocumentSaves, ThePreviewAndTheUnsavedChangesTestRenderInTheStepsOfAWait)
{
    const QSize canvas(1024, 2 * FinalImageAssembler::bandRows(1024) + 100);
    TurnedScene run(canvas, QColor(40, 200, 40));
    TurnProbe* probe = run.probe;
    QStringList labels;
    const auto shownLabel = [&labels] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(window))
                if (auto* label = progress->findChild<QLabel*>()) labels << label->text();
    };
    for (const bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "the preview" : "the unsaved-changes test");
        // A change: the composition as it stands was not rendered yet.
        probe->setPos(preview ? 1 : 0, 0);
        labels.clear();
        {
            CancelAt cancel(BlingObject::WriteStage::Rendered);
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &look, shownLabel);
            look.start(1);
            probe->drawnAt.clear();
            if (preview) {
                workwithprogress::Outcome outcome = workwithprogress::Outcome::Done;
                EXPECT_TRUE(run.document.renderWithProgress(nullptr, QStringLiteral("Preview"), &outcome).isNull());
                EXPECT_EQ(outcome, workwithprogress::Outcome::GivenUp);
            } else {
                EXPECT_TRUE(run.document.isModified());
            }
            EXPECT_TRUE(cancel.cancelled());
        }
        run.expectBandsAfterTurns();
        EXPECT_TRUE(labels.contains(preview ? QStringLiteral("Preview") : QStringLiteral("Checking for changes")))
            << labels.join(", ").toStdString();
    }
    // Not given up, the test finds what the last save left: nothing changed.
    const QString path = run.folder.filePath(QStringLiteral("picture.png"));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false),
              workwithprogress::Outcome::Done);
    probe->setPos(1, 0);
    EXPECT_TRUE(run.document.isModified());
    probe->setPos(0, 0);
    EXPECT_FALSE(run.document.isModified());
}

namespace {

// A document on which something is done one turn after each render begins
// (once the render's first band is made), as a late result of work for the
// scene would do it: the acts, one for each render to come, in turn.
struct ActedOnScene : SavedScene {
    QList<std::function<void()>> acts;
    int renders = 0;
    int acted = 0;
    bool actedOutsideTheWait = false;
    QObject actor;  // not the scene: what is posted to the scene is counted as the render begins
    explicit ActedOnScene(const QSize& canvas) : SavedScene(canvas)
    {
        QObject::connect(&document, &BlingObject::aboutToRender, &actor, [this] {
            ++renders;
            if (acts.isEmpty()) return;
            QTimer::singleShot(0, &actor, [this, act = acts.takeFirst()] {
                actedOutsideTheWait = actedOutsideTheWait || !workwithprogress::isWaiting();
                ++acted;
                act();
            });
        });
    }
};

// A canvas covered by one shape, which a stand-in draws while the bands are
// made; the shape takes the next colour of a list one turn after each render
// begins.
struct OvertakenScene : ActedOnScene {
    QGraphicsRectItem* cover;
    explicit OvertakenScene(const QSize& canvas)
        : ActedOnScene(canvas),
          cover(scene.addRect(QRectF(QPointF(0, 0), QSizeF(canvas)), QPen(Qt::NoPen), QBrush(Qt::red)))
    {
    }
    // One colour for each render to come, in turn.
    void changeTo(const QList<QColor>& colours)
    {
        for (const QColor& colour : colours) acts << [this, colour] { cover->setBrush(colour); };
    }
    // The one colour of the picture at its top, middle and bottom; none where they differ.
    static QColor colourOf(const QString& path)
    {
        const QImage picture(path);
        if (picture.isNull()) return QColor();
        const QColor top = picture.pixelColor(0, 0);
        const bool one = picture.pixelColor(picture.width() / 2, picture.height() / 2) == top &&
                         picture.pixelColor(picture.width() - 1, picture.height() - 1) == top;
        return one ? top : QColor();
    }
};

QSize severalBands()
{
    return QSize(1024, 3 * FinalImageAssembler::bandRows(1024) + 100);
}

}  // namespace

// A change to an item that stands aside while the bands are made is a change
// of the scene like any other: the render it overtook is made again, so that
// the file shows it and counts as saved. Overtaken in every try, the render is
// no one state of the composition: nothing is written, the save fails saying
// so, and the composition counts as changed. The next output renders the
// composition anew.
TEST(DocumentSaves, AChangeWhileTheBandsAreMadeIsNeverLost)
{
    const struct {
        const char* name;
        QList<QColor> changes;
        QColor saved;  // the one colour of the file; none: nothing written
        int renders;
    } cases[] = {
        {"a change during the first try", {Qt::green}, Qt::green, 2},
        {"a change during every try", {Qt::green, Qt::blue, Qt::yellow}, QColor(), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OvertakenScene run(severalBands());
        run.changeTo(c.changes);
        const QString path = run.folder.filePath(QStringLiteral("picture.png"));
        QString why;
        ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false, &why),
                  c.saved.isValid() ? workwithprogress::Outcome::Done : workwithprogress::Outcome::Failed)
            << why.toStdString();
        ASSERT_TRUE(run.acts.isEmpty()) << "a render a change overtook was not made again";
        ASSERT_TRUE(waitUntil([&run, &c] { return run.acted == c.changes.size(); }, "the last change"));
        EXPECT_EQ(run.renders, c.renders);
        if (c.saved.isValid()) {
            EXPECT_EQ(OvertakenScene::colourOf(path), c.saved)
                << "the file is not the composition as one of its renders found it";
            EXPECT_FALSE(run.document.isModified()) << "the composition saved counts as changed";
        } else {
            EXPECT_FALSE(QFileInfo::exists(path)) << "a render overtaken on every try was written";
            EXPECT_TRUE(why.contains(QStringLiteral("changing"))) << why.toStdString();
            EXPECT_TRUE(run.document.isModified()) << "a save that wrote nothing counts as saved";
        }
        // The next save is the composition as it stands.
        const QString again = run.folder.filePath(QStringLiteral("again.png"));
        ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), again, false),
                  workwithprogress::Outcome::Done);
        EXPECT_EQ(OvertakenScene::colourOf(again), run.cover->brush().color());
        EXPECT_FALSE(run.document.isModified());
    }
}

// The unsaved-changes test of a composition that changes in each of its
// renders keeps none of them as the composition as it stands: once the
// changes stop, where the composition is back as it was saved, it is found
// unchanged.
TEST(DocumentSaves, AnUnsavedChangesTestThatChangesOvertookKeepsNothing)
{
    OvertakenScene run(severalBands());
    const QString path = run.folder.filePath(QStringLiteral("picture.png"));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false),
              workwithprogress::Outcome::Done);
    ASSERT_FALSE(run.document.isModified());
    run.cover->setBrush(Qt::white);
    run.changeTo({Qt::green, Qt::blue, Qt::red});
    EXPECT_TRUE(run.document.isModified()) << "a render changes overtook counts as the composition as it stands";
    ASSERT_TRUE(run.acts.isEmpty()) << "the test rendered the scene " << run.renders - 1
                                    << " times: a change during a render went unnoticed";
    ASSERT_TRUE(waitUntil([&run] { return run.acted == 3; }, "the last change"));
    EXPECT_FALSE(run.document.isModified()) << "the overtaken render was kept as the composition as it stands";
}

// A render is kept for the canvas it was made for: once the canvas changes,
// even where no item of the scene does, the next output renders anew.
TEST(DocumentSaves, AKeptRenderGoesWithTheCanvasItWasMadeFor)
{
    TextScene run(QSize(400, 300));
    const QString first = run.folder.filePath(QStringLiteral("first.png"));
    const QString second = run.folder.filePath(QStringLiteral("second.png"));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), first, false),
              workwithprogress::Outcome::Done);
    run.document.setCanvasRect(QRect(0, 0, 500, 320));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), second, false),
              workwithprogress::Outcome::Done);
    EXPECT_EQ(QImageReader(first).size(), QSize(400, 300));
    EXPECT_EQ(QImageReader(second).size(), QSize(500, 320)) << "the render kept for the old canvas was saved";
    EXPECT_EQ(run.renders, 2);
}

namespace {

// The items a stand-in draws while the bands are made: a cut-out (a picture
// with a cache, drawn into each band) and a shape (drawn once into a picture
// of its own), each of one colour, in the middle of a canvas of several bands.
enum class Standing { Cutout, Shape };

struct StandingScene : ActedOnScene {
    QGraphicsItem* item = nullptr;
    QPoint middle;  // a pixel of the item's
    bool stoodAside = false;
    StandingScene(Standing kind, QColor colour) : ActedOnScene(severalBands())
    {
        const QRect where(400, severalBands().height() / 2 - 100, 200, 200);
        middle = where.center();
        if (kind == Standing::Cutout) {
            QPixmap picture(where.size());
            picture.fill(colour);
            auto* cutout = new CutoutItem(&scene, picture, nullptr);
            cutout->setTransform(QTransform());
            cutout->setPos(where.topLeft());
            item = cutout;
        } else {
            item = scene.addRect(QRectF(QPointF(0, 0), QSizeF(where.size())), QPen(Qt::NoPen), QBrush(colour));
            item->setPos(where.topLeft());
        }
    }
    // Acts on the item one turn after the next render begins, once its
    // stand-in drew it into the first band.
    void actOnItem(std::function<void()> act)
    {
        acts << [this, act = std::move(act)] {
            stoodAside = item->graphicsEffect() != nullptr;
            act();
        };
    }
    QColor savedAt(const QString& path) const { return QImage(path).pixelColor(middle); }
    workwithprogress::Outcome save(const QString& name)
    {
        return document.saveComposition(nullptr, QStringLiteral("Saving"), folder.filePath(name), false);
    }
};

const Standing kStandings[] = {Standing::Cutout, Standing::Shape};

const char* nameOf(Standing kind)
{
    return kind == Standing::Cutout ? "a cut-out" : "a shape";
}

}  // namespace

// An item deleted while a stand-in draws it is never looked at again: the
// render is made again without it, and the file leaves it out.
TEST(DocumentSaves, AnItemDeletedWhileTheBandsAreMadeIsLeftOut)
{
    for (const Standing kind : kStandings) {
        SCOPED_TRACE(nameOf(kind));
        StandingScene run(kind, Qt::red);
        run.actOnItem([&run] { delete std::exchange(run.item, nullptr); });
        ASSERT_EQ(run.save(QStringLiteral("picture.png")), workwithprogress::Outcome::Done);
        ASSERT_EQ(run.acted, 1) << "the item was not deleted during the save";
        EXPECT_TRUE(run.stoodAside) << "no stand-in drew the item when it was deleted";
        EXPECT_EQ(run.renders, 2);
        EXPECT_EQ(run.savedAt(run.folder.filePath(QStringLiteral("picture.png"))).alpha(), 0)
            << "the deleted item is in the file";
        EXPECT_FALSE(run.document.isModified());
    }
}

// An item taken out of the scene while a stand-in draws it, and put back
// after the save, no longer stands aside: the scene shows it, and the next
// save has it.
TEST(DocumentSaves, AnItemTakenOutWhileTheBandsAreMadeIsDrawnOnceItIsBack)
{
    for (const Standing kind : kStandings) {
        SCOPED_TRACE(nameOf(kind));
        StandingScene run(kind, Qt::red);
        run.actOnItem([&run] { run.scene.removeItem(run.item); });
        ASSERT_EQ(run.save(QStringLiteral("without.png")), workwithprogress::Outcome::Done);
        ASSERT_EQ(run.acted, 1) << "the item was not taken out during the save";
        EXPECT_TRUE(run.stoodAside) << "no stand-in drew the item when it was taken out";
        EXPECT_EQ(run.savedAt(run.folder.filePath(QStringLiteral("without.png"))).alpha(), 0);

        run.scene.addItem(run.item);
        EXPECT_EQ(run.item->graphicsEffect(), nullptr) << "the item put back still stands aside";
        EXPECT_TRUE(run.document.isModified());
        ASSERT_EQ(run.save(QStringLiteral("with.png")), workwithprogress::Outcome::Done);
        EXPECT_EQ(run.savedAt(run.folder.filePath(QStringLiteral("with.png"))), QColor(Qt::red))
            << "the item put back is left out of the file";
        EXPECT_EQ(run.document.renderComposition().toImage().pixelColor(run.middle), QColor(Qt::red));
        EXPECT_FALSE(run.document.isModified());
    }
}

// An effect given to an item while a stand-in draws it is the item's own: the
// render ends without taking it away, and the file shows the item through it.
TEST(DocumentSaves, AnEffectGivenToAnItemWhileTheBandsAreMadeIsKept)
{
    for (const Standing kind : kStandings) {
        SCOPED_TRACE(nameOf(kind));
        StandingScene run(kind, Qt::red);
        QPointer<QGraphicsColorizeEffect> effect;
        run.actOnItem([&run, &effect] {
            effect = new QGraphicsColorizeEffect;
            effect->setColor(Qt::blue);
            effect->setStrength(1.0);
            run.item->setGraphicsEffect(effect);
        });
        ASSERT_EQ(run.save(QStringLiteral("picture.png")), workwithprogress::Outcome::Done);
        ASSERT_EQ(run.acted, 1) << "no effect was given during the save";
        EXPECT_TRUE(run.stoodAside) << "no stand-in drew the item when it was given an effect";
        ASSERT_TRUE(effect) << "the render deleted the effect given to the item";
        EXPECT_EQ(run.item->graphicsEffect(), effect.data());
        const QColor saved = run.savedAt(run.folder.filePath(QStringLiteral("picture.png")));
        EXPECT_EQ(saved, run.document.renderComposition().toImage().pixelColor(run.middle));
        EXPECT_EQ(saved.alpha(), 255);
        EXPECT_NE(saved, QColor(Qt::red)) << "the file shows the item without its effect";
        EXPECT_FALSE(run.document.isModified());
    }
}

// A canvas changed while the bands are made, with no item of the scene
// following it, is a change like any other: the render is made again for the
// new canvas, the file has its size, and counts as saved.
TEST(DocumentSaves, ACanvasChangedWhileTheBandsAreMadeIsTheOneSaved)
{
    ActedOnScene run(severalBands());
    const QSize larger = severalBands() + QSize(64, 32);
    run.acts << [&run, larger] { run.document.setCanvasRect(QRect(QPoint(0, 0), larger)); };
    const QString path = run.folder.filePath(QStringLiteral("picture.png"));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false),
              workwithprogress::Outcome::Done);
    ASSERT_EQ(run.acted, 1) << "the canvas did not change during the save";
    EXPECT_EQ(run.renders, 2);
    EXPECT_EQ(QImageReader(path).size(), larger) << "the file has the canvas the render began with";
    EXPECT_FALSE(run.document.isModified());
    const QString again = run.folder.filePath(QStringLiteral("again.png"));
    ASSERT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), again, false),
              workwithprogress::Outcome::Done);
    EXPECT_EQ(QImageReader(again).size(), larger);
}

namespace {

// A picture that changes the colour of another item each time it is drawn.
class Restless : public QGraphicsPixmapItem {
public:
    explicit Restless(QGraphicsRectItem* other) : m_other(other)
    {
        QPixmap picture(8, 8);
        picture.fill(Qt::gray);
        setPixmap(picture);
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        m_other->setBrush(QColor::fromHsv(++m_drawn * 37 % 360, 200, 200));
        QGraphicsPixmapItem::paint(painter, option, widget);
    }

private:
    QGraphicsRectItem* m_other;
    int m_drawn = 0;
};

}  // namespace

// A composition that changes as it is drawn has no one state to write: its
// save fails, saying so, the old file stays, and it counts as changed.
TEST(DocumentSaves, ACompositionThatChangesAsItIsDrawnIsNotWritten)
{
    OvertakenScene run(severalBands());
    run.scene.addItem(new Restless(run.cover));
    const QString path = run.folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(writeBytes(path, "the picture saved before"));
    QString why;
    EXPECT_EQ(run.document.saveComposition(nullptr, QStringLiteral("Saving"), path, false, &why),
              workwithprogress::Outcome::Failed);
    EXPECT_TRUE(why.contains(QStringLiteral("changing"))) << why.toStdString();
    EXPECT_EQ(run.renders, 3);
    EXPECT_EQ(bytesOf(path), QByteArray("the picture saved before"));
    EXPECT_TRUE(run.document.isModified());
}
