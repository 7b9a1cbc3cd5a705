// A window raised over a wait while it runs (a box, a question, the progress
// of another wait) is answered by keys and clicks as it would be without the
// wait, and so is a popup opened from it; the quit key there quits; the
// wait's progress does not come over such a window; a wait whose job has
// ended lets its progress go even while such a window stays; and the keyboard
// goes back to the window that had it once a wait's progress has gone. The wait took every
// key and click meant for a window other than its own progress, so a box
// raised during a save could not be answered and the save's wait, whose loop
// the box's ran inside, never ended.

#include "jobs/BackgroundJob.h"
#include "testing/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// How often a wait looks at its work (a tenth of a second at most).
constexpr int kWaitLooksEveryMs = 25;

// Work that runs until the test lets it go or it is given up.
BackgroundJob::Work heldUntil(std::shared_ptr<std::atomic<bool>> release)
{
    return [release](const JobControl& control, QString&) {
        while (!release->load() && !control.stopped()) QThread::msleep(1);
        return QImage();
    };
}

// The progress dialog of the wait with this label, once it shows.
QProgressDialog* progressShown(const QString& label, const Awaited& awaited = Awaited())
{
    QProgressDialog* found = nullptr;
    waitUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<QProgressDialog*>(top);
                    progress && progress->isVisible() && progress->labelText() == label)
                    found = progress;
            return found != nullptr;
        },
        awaited.orSay("the progress of \"" + label.toStdString() + "\" to show"));
    return found;
}

// Calls heard for each event of a type that reaches an object.
class WindowEvents : public QObject {
public:
    WindowEvents(QObject* watched, QEvent::Type type, std::function<void()> heard)
        : m_watched(watched), m_type(type), m_heard(std::move(heard))
    {
        m_watched->installEventFilter(this);
    }
    ~WindowEvents() override { m_watched->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type) m_heard();
        return false;
    }

private:
    QObject* m_watched;
    QEvent::Type m_type;
    std::function<void()> m_heard;
};

// A main window with the quit key, counting its quits.
class WaitWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        window.addAction(quit);
        QObject::connect(quit, &QAction::triggered, &window, [this] { ++quits; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(waitForActive(&window));
    }

    // Raises a box over the wait under way, in a loop of its own as the
    // program's boxes run, and acts on it once it shows; the box's answer.
    QMessageBox::StandardButton raiseBox(const std::function<void(QMessageBox&)>& act)
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Image dropped"),
                        QStringLiteral("Image could not be opened"), QMessageBox::Ok, &window);
        QTimer::singleShot(0, &box, [&] {
            if (!waitUntil([&] { return QApplication::activeModalWidget() == &box; }, "the box to show")) {
                box.done(QMessageBox::Cancel);
                return;
            }
            act(box);
            // A box that did not hear is closed here, so that the test goes on to fail.
            if (box.isVisible()) {
                boxDeaf = true;
                box.done(QMessageBox::Cancel);
            }
        });
        return QMessageBox::StandardButton(box.exec());
    }

    // A wait whose progress shows and takes the keyboard before its work
    // ends; whether it did, and the wait was through.
    bool waitWhoseProgressTakesTheKeyboard(const QString& label)
    {
        auto release = std::make_shared<std::atomic<bool>>(false);
        BackgroundJob job(heldUntil(release));
        bool progressHadKeyboard = false;
        QTimer::singleShot(0, &window, [&] {
            if (QProgressDialog* progress = progressShown(label)) {
                progress->activateWindow();
                progressHadKeyboard = waitForActive(progress);
            }
            release->store(true);
        });
        const bool done = job.wait(&window, label);
        EXPECT_TRUE(progressHadKeyboard) << "the progress never had the keyboard";
        return done && progressHadKeyboard;
    }

    // The quit comes in the next turn of the event loop, once.
    void expectOneQuitNextTurn()
    {
        bool turned = false;
        QTimer::singleShot(0, &window, [&] { turned = true; });
        ASSERT_TRUE(waitUntil([&] { return turned; }, "a turn of the event loop"));
        EXPECT_EQ(quits, 1);
    }

    QWidget window;
    QAction* quit = new QAction(QStringLiteral("Quit"), &window);
    int quits = 0;
    bool boxDeaf = false;
};

}  // namespace

// A box raised over a wait takes its key and its click; a second wait raised
// over the first takes the click on its Cancel. The first wait then ends with
// its work.
TEST_F(WaitWindow, AWindowRaisedOverAWaitIsAnswered)
{
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> answer;  // empty: a second wait, cancelled
    } cases[] = {
        {"a box answered by Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }},
        {"a box answered by a click",
         [](QMessageBox& box) { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); }},
        {"a second wait cancelled", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxDeaf = false;
        auto release = std::make_shared<std::atomic<bool>>(false);
        BackgroundJob outer(heldUntil(release));
        QMessageBox::StandardButton answered = QMessageBox::NoButton;
        bool secondGivenUp = false;
        bool secondDeaf = false;
        QTimer::singleShot(0, &window, [&] {
            if (c.answer) {
                answered = raiseBox(c.answer);
            } else {
                auto held = std::make_shared<std::atomic<bool>>(false);
                BackgroundJob second(heldUntil(held));
                QTimer::singleShot(0, &window, [&] {
                    QProgressDialog* progress = progressShown(QStringLiteral("Preparing"));
                    QPushButton* cancel = progress ? progress->findChild<QPushButton*>() : nullptr;
                    if (!cancel) return;
                    QTest::mouseClick(cancel, Qt::LeftButton);
                    // A wait that did not hear is given up here, so that the test goes on to fail.
                    if (!progress->wasCanceled()) {
                        secondDeaf = true;
                        second.stop();
                    }
                });
                secondGivenUp = !second.wait(&window, QStringLiteral("Preparing"));
            }
            release->store(true);
        });
        EXPECT_TRUE(outer.wait(&window, QStringLiteral("Saving")));
        if (c.answer) {
            EXPECT_FALSE(boxDeaf) << "the box did not hear its answer";
            EXPECT_EQ(answered, QMessageBox::Ok);
        } else {
            EXPECT_FALSE(secondDeaf) << "the second wait's Cancel was not heard";
            EXPECT_TRUE(secondGivenUp);
        }
    }
}

// The wait's work ends while a box raised over it stays: the wait's progress
// goes and the wait cursor with it; the wait returns once the box is answered.
TEST_F(WaitWindow, AWaitWhoseWorkEndedLetsItsProgressGoUnderABox)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob job(heldUntil(release));
    QPointer<QProgressDialog> progress;
    bool progressStayed = true;
    bool cursorStayed = true;
    QTimer::singleShot(0, &window, [&] {
        progress = progressShown(QStringLiteral("Saving"));
        if (!progress) return;
        raiseBox([&](QMessageBox& box) {
            release->store(true);
            // Seen from the box's own loop, which the wait cannot leave: the
            // work's end, then a while in which the wait has looked again.
            if (!waitUntil([&] { return job.isDone(); }, "the work to end")) return;
            bool looked = false;
            QTimer::singleShot(4 * kWaitLooksEveryMs, &box, [&] { looked = true; });
            if (!waitUntil([&] { return looked; }, "the wait to look at its work again")) return;
            progressStayed = progress && progress->isVisible();
            cursorStayed = QGuiApplication::overrideCursor() != nullptr;
            QTest::keyClick(&box, Qt::Key_Return);
        });
    });
    EXPECT_TRUE(job.wait(&window, QStringLiteral("Saving")));
    ASSERT_TRUE(progress.isNull() || !progress->isVisible());
    EXPECT_FALSE(progressStayed) << "the progress stayed after its work had ended";
    EXPECT_FALSE(cursorStayed) << "the wait cursor stayed after the work had ended";
    EXPECT_FALSE(boxDeaf);
}

// The quit key in a box raised over two waits, one inside the other: the box
// goes, both waits are given up by the quit, and the quit follows once.
TEST_F(WaitWindow, TheQuitKeyInABoxRaisedOverWaitsQuits)
{
    auto outerHeld = std::make_shared<std::atomic<bool>>(false);
    auto innerHeld = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob outer(heldUntil(outerHeld));
    bool innerDone = true;
    bool innerByQuit = false;
    QTimer::singleShot(0, &window, [&] {
        BackgroundJob inner(heldUntil(innerHeld));
        QTimer::singleShot(0, &window, [&] {
            raiseBox([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Q, Qt::ControlModifier); });
            // Not heard: the waits are given up here, so that the test goes on to fail.
            if (boxDeaf) inner.stop(), outer.stop();
        });
        innerDone = inner.wait(&window, QStringLiteral("Preparing"));
        innerByQuit = inner.quitGaveUp();
    });
    const bool outerDone = outer.wait(&window, QStringLiteral("Saving"));
    EXPECT_FALSE(boxDeaf) << "the quit key in the box was not heard";
    EXPECT_FALSE(innerDone);
    EXPECT_TRUE(innerByQuit);
    EXPECT_FALSE(outerDone);
    EXPECT_TRUE(outer.quitGaveUp());
    expectOneQuitNextTurn();
}

// Once a wait's progress, which took the keyboard, has gone, the window that
// had the keyboard has it again (without a window manager nothing would give
// it back, and the keys typed next would reach nothing).
TEST_F(WaitWindow, TheKeyboardGoesBackOnceTheProgressHasGone)
{
    ASSERT_TRUE(waitWhoseProgressTakesTheKeyboard(QStringLiteral("Saving")));
    // The wait asks for the keyboard in the next turn of the event loop, and
    // the window system answers in the turn after.
    bool turned = false;
    QTimer::singleShot(0, &window, [&] { QTimer::singleShot(0, &window, [&] { turned = true; }); });
    ASSERT_TRUE(waitUntil([&] { return turned; }, "two turns of the event loop"));
    EXPECT_EQ(QApplication::activeWindow(), &window) << "the keyboard went nowhere when the progress went";
}

// A wait that ends in the very turn its progress shows (its work given up
// there), before the window system has given the progress the keyboard: the
// window system's answer to the show comes after the wait and takes the
// keyboard from the window, and the keyboard comes back to it. Nothing gave
// it back, and the keys typed next reached nothing.
TEST_F(WaitWindow, TheKeyboardGoesBackWhenTheProgressWentBeforeTheWindowSystemAnswered)
{
    int windowLostKeyboard = 0;
    WindowEvents lost(&window, QEvent::WindowDeactivate, [&] { ++windowLostKeyboard; });
    auto release = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob job(heldUntil(release));
    bool endedAsItShowed = false;
    BackgroundJob::setProgressDueForTests([&](QWidget* progress) {
        if (auto* dialog = qobject_cast<QProgressDialog*>(progress)) {
            emit dialog->canceled();
            endedAsItShowed = true;
        }
    });
    const auto forget = qScopeGuard([] { BackgroundJob::setProgressDueForTests({}); });
    EXPECT_FALSE(job.wait(&window, QStringLiteral("Saving")));
    release->store(true);
    ASSERT_TRUE(endedAsItShowed);
    ASSERT_EQ(windowLostKeyboard, 0) << "the window system answered the progress's show within the wait";
    ASSERT_TRUE(waitUntil([&] { return windowLostKeyboard > 0; }, "the window system's answer to the progress"));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }, kHeldWorkBoundMs,
                          "the keyboard to come back to the window"))
        << "the keyboard went nowhere once the window system answered the progress's show";
}

// A dialog raised as soon as the wait is over has the keyboard: the wait does
// not take it away for the window behind.
TEST_F(WaitWindow, ADialogRaisedAfterTheWaitKeepsTheKeyboard)
{
    ASSERT_TRUE(waitWhoseProgressTakesTheKeyboard(QStringLiteral("Preparing the preview")));
    QDialog preview(&window);
    bool previewKeptIt = false;
    QTimer::singleShot(0, &preview, [&] {
        if (!waitForActive(&preview, "the preview to have the keyboard")) return preview.reject();
        // Two more turns, in which the wait's giving back would have come.
        QTimer::singleShot(0, &preview, [&] {
            QTimer::singleShot(0, &preview, [&] {
                previewKeptIt = QApplication::activeWindow() == &preview;
                preview.accept();
            });
        });
    });
    preview.exec();
    EXPECT_TRUE(previewKeptIt) << "the wait gave the keyboard to the window behind the dialog that followed it";
}

// A box raised over a wait before its progress shows stays in front when the
// progress is due, and takes its key; the progress shows once the box has
// gone, the work still running. The progress came over the box, and Qt kept
// the box from its keys and clicks until the work ended.
TEST_F(WaitWindow, TheProgressDoesNotComeOverABoxRaisedBeforeIt)
{
    QPointer<QWidget> due;
    BackgroundJob::setProgressDueForTests([&](QWidget* progress) { due = progress; });
    const auto forget = qScopeGuard([] { BackgroundJob::setProgressDueForTests({}); });
    auto release = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob job(heldUntil(release));
    bool progressOverTheBox = true;
    bool boxInFront = false;
    bool shownOnceTheBoxWent = false;
    QTimer::singleShot(0, &window, [&] {
        raiseBox([&](QMessageBox& box) {
            if (!waitUntil([&] { return due != nullptr; }, "the progress to be due")) return;
            progressOverTheBox = due->isVisible();
            boxInFront = QApplication::activeModalWidget() == &box;
            QTest::keyClick(&box, Qt::Key_Return);
        });
        shownOnceTheBoxWent = progressShown(QStringLiteral("Saving")) != nullptr;
        release->store(true);
    });
    EXPECT_TRUE(job.wait(&window, QStringLiteral("Saving")));
    EXPECT_FALSE(progressOverTheBox) << "the progress came over the box raised before it";
    EXPECT_TRUE(boxInFront) << "the box was no longer in front once the progress was due";
    EXPECT_FALSE(boxDeaf);
    EXPECT_TRUE(shownOnceTheBoxWent);
}

// A menu without a parent opened from a box raised over a wait (a popup of
// no window of the program, as a completer's list is) takes its keys and its
// click; the box is answered after it.
TEST_F(WaitWindow, APopupOpenedOverAWaitIsAnswered)
{
    const struct {
        const char* name;
        std::function<void(QMenu&, QAction*)> pick;
    } cases[] = {
        {"picked by keys",
         [](QMenu& menu, QAction*) {
             QTest::keyClick(&menu, Qt::Key_Down);
             QTest::keyClick(&menu, Qt::Key_Return);
         }},
        {"picked by a click",
         [](QMenu& menu, QAction* action) {
             QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxDeaf = false;
        auto release = std::make_shared<std::atomic<bool>>(false);
        BackgroundJob job(heldUntil(release));
        QString picked;
        bool menuDeaf = false;
        QTimer::singleShot(0, &window, [&] {
            raiseBox([&](QMessageBox& box) {
                QMenu menu;
                QAction* copy = menu.addAction(QStringLiteral("Copy"));
                QTimer::singleShot(0, &menu, [&] {
                    if (!waitUntil([&] { return QApplication::activePopupWidget() == &menu; }, "the menu to open"))
                        return void(menu.close());
                    c.pick(menu, copy);
                    // A menu that did not hear is closed here, so that the test goes on to fail.
                    if (menu.isVisible()) {
                        menuDeaf = true;
                        menu.close();
                    }
                });
                if (QAction* action = menu.exec(box.geometry().center())) picked = action->text();
                QTest::keyClick(&box, Qt::Key_Return);
            });
            release->store(true);
        });
        EXPECT_TRUE(job.wait(&window, QStringLiteral("Saving")));
        EXPECT_FALSE(menuDeaf) << "the menu opened over the wait did not hear";
        EXPECT_EQ(picked.toStdString(), "Copy");
        EXPECT_FALSE(boxDeaf);
    }
}

// The quit key in the progress of a wait raised over a box (the box its
// parent), which was raised over another wait, quits as it does in the box:
// both waits are given up, the box goes, and the quit follows once.
TEST_F(WaitWindow, TheQuitKeyInTheProgressOfAWaitOverABoxQuits)
{
    auto outerHeld = std::make_shared<std::atomic<bool>>(false);
    auto innerHeld = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob outer(heldUntil(outerHeld));
    bool innerDone = true;
    bool innerByQuit = false;
    bool progressDeaf = false;
    QTimer::singleShot(0, &window, [&] {
        raiseBox([&](QMessageBox& box) {
            BackgroundJob inner(heldUntil(innerHeld));
            QTimer::singleShot(0, &box, [&] {
                const QPointer<QProgressDialog> progress = progressShown(QStringLiteral("Preparing"));
                if (!progress) return inner.stop();
                QTest::keyClick(progress.data(), Qt::Key_Q, Qt::ControlModifier);
                // Not heard: the waits are given up here, so that the test goes on to fail.
                if (progress && progress->isVisible()) {
                    progressDeaf = true;
                    inner.stop();
                    outer.stop();
                }
            });
            innerDone = inner.wait(&box, QStringLiteral("Preparing"));
            innerByQuit = inner.quitGaveUp();
        });
    });
    const bool outerDone = outer.wait(&window, QStringLiteral("Saving"));
    EXPECT_FALSE(progressDeaf) << "the quit key in the progress over the box was not heard";
    EXPECT_FALSE(boxDeaf) << "the box stayed after the quit key";
    EXPECT_FALSE(innerDone);
    EXPECT_TRUE(innerByQuit);
    EXPECT_FALSE(outerDone);
    EXPECT_TRUE(outer.quitGaveUp());
    expectOneQuitNextTurn();
}

// The quit key in a menu without a parent opened from a box raised over a
// wait quits as it does in the box: the menu and the box go, the wait is given
// up, and the quit follows once.
TEST_F(WaitWindow, TheQuitKeyInAPopupOverAWaitQuits)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob job(heldUntil(release));
    bool menuStayed = false;
    QTimer::singleShot(0, &window, [&] {
        raiseBox([&](QMessageBox& box) {
            QMenu menu;
            menu.addAction(QStringLiteral("Copy"));
            QTimer::singleShot(0, &menu, [&] {
                if (!waitUntil([&] { return QApplication::activePopupWidget() == &menu; }, "the menu to open"))
                    return void(menu.close());
                QTest::keyClick(&menu, Qt::Key_Q, Qt::ControlModifier);
                // Not heard: the menu goes and the wait is given up here, so that the test goes on to fail.
                if (menu.isVisible()) {
                    menuStayed = true;
                    menu.close();
                    job.stop();
                }
            });
            menu.exec(box.geometry().center());
        });
    });
    const bool done = job.wait(&window, QStringLiteral("Saving"));
    EXPECT_FALSE(menuStayed) << "the menu stayed after the quit key";
    EXPECT_FALSE(boxDeaf) << "the box stayed after the quit key";
    EXPECT_FALSE(done);
    EXPECT_TRUE(job.quitGaveUp());
    expectOneQuitNextTurn();
}
