// Every way a picture comes into the real main window (offscreen), in every
// format a photograph comes in: named on the command line, chosen by "Add
// Cut-out...", dropped as a local file, dropped as a web address, chosen as
// the backdrop, and read back by "Edit Cutout". The way's long work is made
// to block where it cannot hear its stop, as the decoder of a large GIF or
// icon cannot: the decode and the read-back inside their decoder's reads,
// the set-up of a dropped or fetched picture before it begins. Its progress
// shows and the event loop goes on turning; Cancel returns while the work is
// still blocked and leaves the window as it was, with no box, also once the
// work has ended; the quit key and the window's close request quit while
// the work is still blocked. A wait that joined the work would never return:
// a watchdog lets the work go after a hang guard, and the test fails saying
// so. Nothing here depends on the machine's speed.
// What the same work costs at the sizes of large photographs (the stalls,
// Cancel to a free window, a quit to the process's end) is measured by the
// benchmark bench_large_picture_table.

#include "HeldWaysIn.h"
#include "LocalHttpServer.h"
#include "StateFileBytes.h"
#include "jobs/BackgroundJob.h"
#include "jobs/WorkWithProgress.h"
#include "testing/LargePictures.h"

#include <QLabel>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace mwtest;
using Format = largepictures::Kind;

namespace {

// What the user does while the work is blocked.
enum class UserAct { Cancel, QuitKey, CloseRequest };

const Format kEveryFormat[] = {Format::BaselineJpeg, Format::ProgressiveJpeg, Format::Png, Format::Tiff, Format::Gif,
                               Format::Ico};

// The way's long work, and where it is held: a decode or a read-back in its
// decoder's reads, the set-up of a dropped or fetched picture (whose decode
// runs without a wait of the window) before it begins.
bool heldInItsDecoder(WayIn way)
{
    return way != WayIn::LocalDrop && way != WayIn::WebAddress;
}

// A decode's reads are held from that position of its stream on.
void holdTheWork(WayIn way, bool held, qint64 from)
{
    if (heldInItsDecoder(way))
        DecodingDevice::holdReadsForTests(held, from);
    else
        workwithprogress::holdForTests(held);
}

// Lets the blocked work go once a hold has lasted the hang guard: a wait that
// joined the work would otherwise hold the test for ever, rather than fail.
class HoldWatchdog {
public:
    HoldWatchdog() : m_thread([this] { watch(); }) {}
    ~HoldWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    HoldWatchdog(const HoldWatchdog&) = delete;
    HoldWatchdog& operator=(const HoldWatchdog&) = delete;

    void hold(WayIn way, bool held, qint64 from = 0)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_held = held;
            ++m_changes;
        }
        m_changed.notify_all();
        holdTheWork(way, held, from);
    }
    bool fired()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_over || m_held; });
            if (m_over) return;
            const int changes = m_changes;
            if (m_changed.wait_for(lock, std::chrono::milliseconds(kHangGuardMs),
                                   [&] { return m_over || m_changes != changes; }))
                continue;
            DecodingDevice::holdReadsForTests(false);
            workwithprogress::holdForTests(false);
            m_held = false;
            m_fired = true;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_over = false;
    bool m_fired = false;
    int m_changes = 0;
    std::thread m_thread;
};

int workHeldNow(WayIn way)
{
    return heldInItsDecoder(way) ? DecodingDevice::readsHeldForTests() : workwithprogress::heldForTests();
}

QString heldWorkLabel(WayIn way, const QString& file)
{
    switch (way) {
    case WayIn::CommandLine:
    case WayIn::AddCutout:
    case WayIn::Backdrop: return QStringLiteral("Opening ") + QFileInfo(file).fileName();
    case WayIn::LocalDrop:
    case WayIn::WebAddress: return QStringLiteral("Preparing ") + QFileInfo(file).fileName();
    case WayIn::EditCutout: return QStringLiteral("Opening the cut-out");
    }
    return {};
}

// The visible progress dialog with this label; null when none shows.
QProgressDialog* progressLabelled(const QString& label)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<QProgressDialog*>(top);
        const QLabel* text = progress && progress->isVisible() ? progress->findChild<QLabel*>() : nullptr;
        if (text && text->text() == label) return progress;
    }
    return nullptr;
}

// The user at the progress of the blocked work. Looks at every turn of the
// event loop, whichever loop turns (the wait's own included): once the
// progress shows, counts the turns while the work stays blocked, then acts;
// once the window is free again (Cancel) or gone (a quit), notes whether
// the work was still blocked then.
class UserAtTheProgress : public QObject {
public:
    // Turns counted before acting: enough to show that the loop goes on.
    static constexpr int kTurns = 20;

    UserAtTheProgress(WayIn way, UserAct act, const QString& label, SnMainWindow* window)
        : m_way(way), m_act(act), m_label(label), m_window(window)
    {
        connect(&m_tick, &QTimer::timeout, this, &UserAtTheProgress::turn);
        m_tick.start(0);
    }

    int turnsWhileBlocked = 0;
    // Whether the work was still blocked (1) when the window was free again
    // or gone; -1 until then.
    int heldWhenFree = -1;

    bool over() const { return heldWhenFree >= 0; }

private:
    void turn()
    {
        if (over()) return;
        QProgressDialog* progress = progressLabelled(m_label);
        if (m_acted) {
            const bool free = m_act == UserAct::Cancel ? !progress && !workwithprogress::isWaiting() : !m_window;
            if (free) heldWhenFree = workHeldNow(m_way);
            return;
        }
        if (!progress || workHeldNow(m_way) == 0) return;
        // A key goes to the active window, which the dialog becomes a moment
        // after it shows.
        if (m_act == UserAct::QuitKey && QApplication::activeWindow() != progress) return;
        if (++turnsWhileBlocked < kTurns) return;
        m_acted = true;
        switch (m_act) {
        case UserAct::Cancel:
            if (QPushButton* cancel = progress->findChild<QPushButton*>()) cancel->click();
            break;
        // The dialog has the keyboard: the user's Ctrl+Q lands there.
        case UserAct::QuitKey: QTest::keyClick(progress, Qt::Key_Q, Qt::ControlModifier); break;
        case UserAct::CloseRequest: EXPECT_TRUE(BackgroundJob::requestCloseForTests(m_window)); break;
        }
    }

    WayIn m_way;
    UserAct m_act;
    QString m_label;
    QPointer<SnMainWindow> m_window;
    bool m_acted = false;
    QTimer m_tick;
};

class BlockedWorkGivenUp : public MainWindowTest, public ::testing::WithParamInterface<WayIn> {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        settleNewWindow();
        ASSERT_TRUE(server.listening());
    }

    void TearDown() override
    {
        watchdog.hold(GetParam(), false);
        EXPECT_FALSE(watchdog.fired()) << "the window waited for the blocked work until the watchdog let it go";
        EXPECT_TRUE(waitForWindow([] { return BackgroundJob::running() == 0; }, "the work given up to end"));
        prefetch.reset();
        MainWindowTest::TearDown();
    }

    // A small picture of the format, as a file and at an address.
    QString picture(Format format)
    {
        const QString name = QStringLiteral("picture.") + QLatin1String(largepictures::suffix(format));
        const QByteArray bytes = largepictures::bytesOf(largepictures::sized(format, QSize(240, 180)));
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        server.route("/" + name.toLatin1(), LocalHttpServer::Reply::ok(largepictures::servedType(format), bytes));
        return file.fileName();
    }

    // For "Edit Cutout": a finished cut-out of the picture, dropped, marked
    // and finished into the composition; its record.
    SavedCutoutState* finishedCutout(const QString& file)
    {
        const qsizetype before = cutoutItems().size();
        if (!dropOnComposition(window, {QUrl::fromLocalFile(file)}) ||
            !waitForWindow([this] { return model()->photo() != nullptr; }, "the dropped picture to open") ||
            !waitIdle(thread()))
            return nullptr;
        stroke(QRect(0, 0, 200, 30), 4);
        if (!waitIdle(thread())) return nullptr;
        window->createCutoutItemDone();
        if (!waitForWindow([this] { return !window->isFinishPending(); }) || !waitIdle(thread())) return nullptr;
        // The scene lists its newest item first.
        const QList<QGraphicsItem*> items = cutoutItems();
        auto* item = items.size() == before + 1 ? dynamic_cast<CutoutItem*>(items.value(0)) : nullptr;
        return item ? item->savedState() : nullptr;
    }

    // Brings the picture in that way; returns once the way's wait is over (a
    // drop's once the user has acted and the window is free, or gone).
    void bringIn(WayIn way, const QString& file, SavedCutoutState* record, const UserAtTheProgress& user)
    {
        if (asksForTheFile(way)) prompt.answerFile(file);
        const QUrl address = server.url("/" + QFileInfo(file).fileName());
        const bool taken = bringPictureIn(window, prefetch, way, {file, address, record});
        EXPECT_EQ(taken, way != WayIn::Backdrop) << "the drop was refused, or the backdrop given up was taken";
        if (way == WayIn::LocalDrop || way == WayIn::WebAddress) {
            ASSERT_TRUE(waitForWindow([&] { return user.over(); }, "the user to act on the set-up's progress"));
        }
    }

    qsizetype messageBoxes() const
    {
        return std::count_if(prompt.asked().begin(), prompt.asked().end(), [](const ScriptedPrompt::Asked& asked) {
            return asked.kind == ScriptedPrompt::Asked::Message;
        });
    }

    // Whether the window is as it was before the picture came: nothing
    // open, the composition's tab, no cut-out being edited.
    void expectAsItWas(const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(model()->photo(), nullptr);
        EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
        EXPECT_EQ(window->currentSavedState(), nullptr);
    }

    // Cancel while the work is blocked (a decode from that position of its
    // stream on): the window is free with the work still blocked, and stays
    // as it was, with no box, once the work has ended.
    void cancelWhileBlocked(WayIn way, const QString& file, SavedCutoutState* record, qint64 from = 0)
    {
        const QByteArray recordBytes = record ? fileBytes(record) : QByteArray();
        model()->closeImage();
        prefetch.reset();
        const qsizetype boxes = messageBoxes();

        watchdog.hold(way, true, from);
        {
            UserAtTheProgress user(way, UserAct::Cancel, heldWorkLabel(way, file), window);
            ASSERT_NO_FATAL_FAILURE(bringIn(way, file, record, user));
            ASSERT_TRUE(waitForWindow([&] { return user.over(); }, "the window to be free after Cancel"));
            EXPECT_GE(user.turnsWhileBlocked, UserAtTheProgress::kTurns);
            EXPECT_EQ(user.heldWhenFree, 1) << "Cancel waited for the blocked work";
        }
        expectAsItWas("once cancelled");
        // The work ends once it may; what it made is dropped.
        watchdog.hold(way, false);
        ASSERT_TRUE(waitForWindow([] { return BackgroundJob::running() == 0; }, "the work given up to end"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        expectAsItWas("once the work given up has ended");
        EXPECT_EQ(messageBoxes(), boxes) << "a box after Cancel: " << prompt.asked().constLast().text.toStdString();
        if (record) {
            EXPECT_EQ(fileBytes(record), recordBytes);
        }
    }

    // Quits in that way while the work is blocked: the window goes with the
    // work still blocked.
    void quitWhileBlocked(WayIn way, UserAct act, const QString& file, SavedCutoutState* record)
    {
        watchdog.hold(way, true);
        // The composition's cut-out is not saved: the close asks.
        if (record) prompt.answerButton(QMessageBox::Discard);
        UserAtTheProgress user(way, act, heldWorkLabel(way, file), window);
        ASSERT_NO_FATAL_FAILURE(bringIn(way, file, record, user));
        ASSERT_TRUE(waitForWindow([&] { return user.over(); }, "the window to go at the quit"));
        EXPECT_GE(user.turnsWhileBlocked, UserAtTheProgress::kTurns);
        EXPECT_EQ(user.heldWhenFree, 1) << "the quit waited for the blocked work";
        watchdog.hold(way, false);
    }

    HoldWatchdog watchdog;
    QTemporaryDir dir;
    LocalHttpServer server;
    std::optional<PhotographPrefetch> prefetch;
};

}  // namespace

TEST_P(BlockedWorkGivenUp, CancelFreesTheWindowAndAQuitQuitsWhileTheWorkIsBlocked)
{
    const WayIn way = GetParam();
    for (const Format format : kEveryFormat) {
        SCOPED_TRACE(largepictures::describe(format));
        const QString file = picture(format);
        SavedCutoutState* record = way == WayIn::EditCutout ? finishedCutout(file) : nullptr;
        if (way == WayIn::EditCutout) {
            ASSERT_NE(record, nullptr) << "no finished cut-out to edit";
        }
        ASSERT_NO_FATAL_FAILURE(cancelWhileBlocked(way, file, record));
    }

    // The quit key in the progress, then (in a new window) the window's
    // close request: either quits while the work is blocked. (A GIF and an
    // icon: the pictures whose decoders cannot be stopped.)
    for (const auto& [act, format] :
         {std::pair{UserAct::QuitKey, Format::Gif}, std::pair{UserAct::CloseRequest, Format::Ico}}) {
        SCOPED_TRACE(act == UserAct::QuitKey ? "the quit key" : "the close request");
        if (!window) {
            endWindow();
            window = new SnMainWindow;
            settleNewWindow();
        }
        const QString file = picture(format);
        SavedCutoutState* record = way == WayIn::EditCutout ? finishedCutout(file) : nullptr;
        if (way == WayIn::EditCutout) {
            ASSERT_NE(record, nullptr);
        }
        model()->closeImage();
        prefetch.reset();
        ASSERT_NO_FATAL_FAILURE(quitWhileBlocked(way, act, file, record));
        EXPECT_FALSE(window);
        ASSERT_TRUE(waitForWindow([] { return BackgroundJob::running() == 0; }, "the work given up to end"));
    }
    EXPECT_EQ(prompt.unexpected(), 0);
}

namespace {

// "Add Cut-out..." as AddCutOut
std::string wayInTestName(const ::testing::TestParamInfo<WayIn>& info)
{
    std::string name;
    bool capital = true;
    for (const char c : std::string(wayInName(info.param))) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            capital = true;
            continue;
        }
        name += capital ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        capital = false;
    }
    return name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryWayIn, BlockedWorkGivenUp,
                         ::testing::Values(WayIn::CommandLine, WayIn::AddCutout, WayIn::LocalDrop, WayIn::WebAddress,
                                           WayIn::Backdrop, WayIn::EditCutout),
                         wayInTestName);

// Large photographs of every format (24 to 150 megapixels), named on the
// command line and chosen by "Add Cut-out...": the decode is held halfway
// through its stream, its buffers taken and its work half done, where it
// cannot hear its stop. Cancel frees the window while the decode is still
// held and the event loop turned meanwhile; the decode given up ends once it
// may and leaves the window as it was. (What the stalls and the time from
// Cancel to a free window come to at these sizes, with nothing held, the
// benchmark bench_large_picture_table measures.)
namespace {
class LargePictureCancel : public BlockedWorkGivenUp {};
}  // namespace

TEST_P(LargePictureCancel, CancelFreesTheWindowWhileTheDecodeIsHeldHalfwayWhateverTheFormat)
{
    const WayIn way = GetParam();
    for (const largepictures::Picture& picture : largepictures::all()) {
        SCOPED_TRACE(picture.name);
        const QString file = largepictures::file(picture);
        ASSERT_FALSE(file.isEmpty()) << "could not make " << picture.name;
        ASSERT_NO_FATAL_FAILURE(cancelWhileBlocked(way, file, nullptr, QFileInfo(file).size() / 2));
    }
    EXPECT_EQ(prompt.unexpected(), 0);
}

INSTANTIATE_TEST_SUITE_P(LargePictures, LargePictureCancel, ::testing::Values(WayIn::CommandLine, WayIn::AddCutout),
                         wayInTestName);
