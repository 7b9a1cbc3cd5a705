// The unsaved-changes question is asked only when something the user did
// would be lost: a photograph opened and left as it was, finished into a
// fresh composition, or put back by a new composition is nothing to save;
// marks, a composed picture and a photograph placed into a picture that
// held work are.

#include "MainWindowFixture.h"
#include "ProgramRun.h"

#include "document/BlingObject.h"

#include <QAction>
#include <QDir>
#include <QTemporaryDir>
#include <ostream>
#include <vector>

using namespace mwtest;

namespace {

const QString kUnsavedTitle = QStringLiteral("Unsaved changes");
const QString kCutoutTitle = QStringLiteral("Closing cut-out");
const QString kCompositionTitle = QStringLiteral("New composition");

}  // namespace

class UnsavedQuestionTest : public MainWindowTest {
protected:
    QTemporaryDir folder;

    // What the user does with the window's own actions, as Return, Ctrl+N
    // and the other shortcuts trigger them.
    void trigger(const char* name)
    {
        QAction* action = window->action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }

    bool finish()
    {
        trigger("Finish");
        return waitForWindow([this] { return !window->isFinishPending(); }) && waitIdle(thread()) &&
               currentTab() == int(ImageView::BlingTab);
    }

    // "Add Cut-out..." on the composition tab, the photograph chosen in the
    // open dialog; true once it is analysed on the masking tab.
    bool addCutout(const QImage& picture, const QString& name)
    {
        const QString path = folder.filePath(name);
        if (!picture.save(path)) return false;
        prompt.answerFile(path);
        trigger("Add &Cut-out...");
        return waitIdle(thread()) && currentTab() == int(ImageView::CutOutTab) && model()->photo();
    }

    // Closes as the user does; true once the window is gone. A question the
    // test did not expect is answered "Cancel", which keeps the window open:
    // the wait ends there.
    bool closeAsUser()
    {
        window->close();
        return waitForWindow([this] { return !window || prompt.unexpected() > 0; }) && !window;
    }

    // Closes as the user does and answers "Cancel": the window must stay,
    // and the one question asked must be the unsaved-changes one.
    ::testing::AssertionResult closeAsksAboutUnsavedChanges()
    {
        prompt.answerButton(QMessageBox::Cancel);
        window->close();
        if (!window) return ::testing::AssertionFailure() << "the window closed without a question";
        if (titles() != QStringList({kUnsavedTitle}) || prompt.unexpected() != 0)
            return ::testing::AssertionFailure() << "asked: " << titles().join(QStringLiteral(", ")).toStdString();
        return ::testing::AssertionSuccess();
    }

    // The titles of the questions asked so far.
    QStringList titles() const
    {
        QStringList list;
        for (const ScriptedPrompt::Asked& asked : prompt.asked())
            if (asked.kind == ScriptedPrompt::Asked::Message) list.append(asked.title);
        return list;
    }
};

TEST_F(UnsavedQuestionTest, AnUntouchedPhotographClosesWithoutAQuestion)
{
    // Closed on the masking tab: the close finishes the cut-out itself, and
    // that alone is nothing to save.
    ASSERT_TRUE(openPhoto());
    ASSERT_TRUE(closeAsUser());
    EXPECT_TRUE(prompt.asked().isEmpty()) << prompt.asked().value(0).text.toStdString();
}

TEST_F(UnsavedQuestionTest, APhotographClosedWhileItIsAnalysedClosesWithoutAQuestion)
{
    ASSERT_TRUE(model()->setImage(
        new SnSourceImage(blockPhoto(640, 480, QRect(200, 150, 240, 180)), QStringLiteral("photo.png")), nullptr, 1));
    window->switchToMaskingTab();
    ASSERT_TRUE(thread()->isBusy() || thread()->queueLength() > 0);
    // The close's finish waits for the engine, then the close goes on.
    ASSERT_TRUE(closeAsUser());
    EXPECT_TRUE(prompt.asked().isEmpty()) << prompt.asked().value(0).text.toStdString();
}

TEST_F(UnsavedQuestionTest, AnUntouchedPhotographFinishedIntoAFreshCompositionIsNothingToSave)
{
    ASSERT_TRUE(openPhoto());
    ASSERT_TRUE(finish());
    ASSERT_EQ(cutoutItems().size(), 1);
    EXPECT_FALSE(BlingObject::instance()->isModified());

    // A new composition asks nothing either, and neither does the close.
    trigger("New Composition...");
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_TRUE(cutoutItems().isEmpty());
    ASSERT_TRUE(closeAsUser());
    EXPECT_TRUE(prompt.asked().isEmpty()) << prompt.asked().value(0).text.toStdString();
}

TEST_F(UnsavedQuestionTest, FinishedAndSavedClosesWithOnlyTheSaveDialog)
{
    ASSERT_TRUE(openPhoto());
    ASSERT_TRUE(finish());
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    prompt.answerFile(path);
    trigger("&Save");
    ASSERT_TRUE(QFile::exists(path));
    ASSERT_TRUE(closeAsUser());
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).kind, ScriptedPrompt::Asked::SaveFile);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(UnsavedQuestionTest, ASecondPhotographOverAnUntouchedFirstAsksNothing)
{
    ASSERT_TRUE(openPhoto());
    // Dropped on the masking tab: the first was never touched.
    window->receivedImageSlot(NamedImage(blockPhoto(120, 90)));
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->width(), 120);
    EXPECT_TRUE(cutoutItems().isEmpty());
    ASSERT_TRUE(closeAsUser());
    EXPECT_TRUE(prompt.asked().isEmpty()) << prompt.asked().value(0).text.toStdString();
}

TEST_F(UnsavedQuestionTest, FromAFreshCompositionAddingAnUntouchedCutoutAsksNothing)
{
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
    // Added, closed without finishing.
    ASSERT_TRUE(addCutout(blockPhoto(), QStringLiteral("first.png")));
    ASSERT_TRUE(closeAsUser());
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).kind, ScriptedPrompt::Asked::OpenFile);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(UnsavedQuestionTest, AfterANewCompositionAnUntouchedCutoutFinishedAsksNothing)
{
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(addCutout(blockPhoto(), QStringLiteral("first.png")));
    ASSERT_TRUE(finish());
    trigger("New Composition...");
    ASSERT_TRUE(waitIdle(thread()));
    trigger("Add Text");
    ASSERT_TRUE(BlingObject::instance()->isModified());
    // Ctrl+N asks about the text; "New composition" starts afresh.
    prompt.answerButton(QMessageBox::Ok);
    trigger("New Composition...");
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_EQ(titles(), QStringList({QStringLiteral("New composition")}));

    // The fresh composition takes an untouched cut-out as the first did.
    ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
    ASSERT_TRUE(addCutout(blockPhoto(160, 120), QStringLiteral("second.png")));
    ASSERT_TRUE(finish());
    ASSERT_TRUE(closeAsUser());
    EXPECT_EQ(titles(), QStringList({QStringLiteral("New composition")}));
}

// Where the user's work would be lost, the question stays.
TEST_F(UnsavedQuestionTest, ATextAddedToTheFinishedPhotographIsAskedAbout)
{
    ASSERT_TRUE(openPhoto());
    ASSERT_TRUE(finish());
    trigger("Add Text");
    EXPECT_TRUE(closeAsksAboutUnsavedChanges());
}

TEST_F(UnsavedQuestionTest, ASecondPhotographFinishedBesideTheFirstIsComposing)
{
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(openPhoto());
    ASSERT_TRUE(finish());
    ASSERT_TRUE(addCutout(blockPhoto(160, 120), QStringLiteral("second.png")));
    ASSERT_TRUE(finish());
    ASSERT_EQ(cutoutItems().size(), 2);
    EXPECT_TRUE(closeAsksAboutUnsavedChanges());
}

// A picture saved with work in it, then a photograph added to it.
class SavedWorkThenPhotographTest : public UnsavedQuestionTest {
protected:
    void SetUp() override
    {
        UnsavedQuestionTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        trigger("Add Text");
        prompt.answerFile(folder.filePath(QStringLiteral("work.png")));
        trigger("&Save");
        ASSERT_FALSE(BlingObject::instance()->isModified());
        ASSERT_TRUE(addCutout(blockPhoto(), QStringLiteral("photo.png")));
    }
};

TEST_F(SavedWorkThenPhotographTest, FinishingItIntoThePictureIsAskedAbout)
{
    ASSERT_TRUE(finish());
    EXPECT_TRUE(closeAsksAboutUnsavedChanges());
}

TEST_F(SavedWorkThenPhotographTest, ClosingWithItUntouchedAsksNothing)
{
    // The close finishes it, but the user neither marked it nor placed it.
    ASSERT_TRUE(closeAsUser());
    EXPECT_TRUE(titles().isEmpty()) << prompt.asked().last().text.toStdString();
    EXPECT_EQ(prompt.unexpected(), 0);
}

// Ctrl+N with a marked photograph on the masking tab: the cut-out question
// comes first, before anything of the composition goes. "Save" puts the
// cut-out into the composition, which the question about the composition is
// then about; "Cancel" at either question keeps what is left; every question
// is asked at most once.
struct NewCompositionCase {
    const char* what;
    bool savedFirst;  // the composition's first cut-out saved as a picture: nothing to ask about
    bool engineBusy;  // Ctrl+N while a further stroke is still on the engine
    std::vector<QMessageBox::StandardButton> answers;
    QStringList titles;  // the questions asked, in order
    int cutouts;         // cut-outs on the composition afterwards
    bool marksKept;      // the marked photograph still on the masking tab
};

void PrintTo(const NewCompositionCase& c, std::ostream* out)
{
    *out << c.what;
}

class NewCompositionQuestionsTest : public UnsavedQuestionTest,
                                    public ::testing::WithParamInterface<NewCompositionCase> {};

TEST_P(NewCompositionQuestionsTest, TheCutoutIsSettledFirstAndSaveNeverLosesIt)
{
    const NewCompositionCase& c = GetParam();
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(openPhoto());
    stroke(QRect(0, 0, 200, 30), 4);
    ASSERT_TRUE(finish());
    ASSERT_EQ(cutoutItems().size(), 1);
    if (c.savedFirst) {
        prompt.answerFile(folder.filePath(QStringLiteral("first.png")));
        trigger("&Save");
        ASSERT_FALSE(BlingObject::instance()->isModified());
    }
    ASSERT_TRUE(addCutout(blockPhoto(160, 120), QStringLiteral("second.png")));
    stroke(QRect(0, 0, 160, 20), 4);
    ASSERT_TRUE(waitIdle(thread()));
    if (c.engineBusy) stroke(QRect(0, 100, 160, 20), 4);
    const qsizetype asked = titles().size();

    for (QMessageBox::StandardButton answer : c.answers) prompt.answerButton(answer);
    trigger("New Composition...");
    // "Save" finishes at once, or once the engine is done.
    EXPECT_EQ(window->isFinishPending(), c.engineBusy && c.answers.front() == QMessageBox::Save);
    ASSERT_TRUE(waitForWindow([this] { return !window->isFinishPending(); }) && waitIdle(thread()));

    EXPECT_EQ(titles().mid(asked), c.titles);
    EXPECT_EQ(prompt.unexpected(), 0);
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_EQ(cutoutItems().size(), c.cutouts);
    if (c.marksKept) {
        EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
        ASSERT_NE(model()->photo(), nullptr);
        EXPECT_EQ(model()->photo()->width(), 160);
        EXPECT_TRUE(model()->statusArray()->statusesPresent() & ZvStatusDelete);
    } else {
        EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
        EXPECT_EQ(model()->photo(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NewCompositionQuestionsTest,
    ::testing::Values(
        NewCompositionCase{"Cancel keeps everything", false, false, {QMessageBox::Cancel}, {kCutoutTitle}, 1, true},
        NewCompositionCase{"Cancel keeps a saved composition too",
                           true,
                           false,
                           {QMessageBox::Cancel},
                           {kCutoutTitle},
                           1,
                           true},
        NewCompositionCase{"Save, then the composition kept",
                           false,
                           false,
                           {QMessageBox::Save, QMessageBox::Cancel},
                           {kCutoutTitle, kCompositionTitle},
                           2,
                           false},
        NewCompositionCase{"Save into a saved composition, which is asked about then",
                           true,
                           false,
                           {QMessageBox::Save, QMessageBox::Cancel},
                           {kCutoutTitle, kCompositionTitle},
                           2,
                           false},
        NewCompositionCase{"Save while the engine works: the composition is asked about after the finish",
                           true,
                           true,
                           {QMessageBox::Save, QMessageBox::Cancel},
                           {kCutoutTitle, kCompositionTitle},
                           2,
                           false},
        NewCompositionCase{"Save, then a new composition chosen",
                           true,
                           false,
                           {QMessageBox::Save, QMessageBox::Ok},
                           {kCutoutTitle, kCompositionTitle},
                           0,
                           false},
        NewCompositionCase{"Discard, then the composition kept: so are the marks",
                           false,
                           false,
                           {QMessageBox::Discard, QMessageBox::Cancel},
                           {kCutoutTitle, kCompositionTitle},
                           1,
                           true},
        NewCompositionCase{"Discard, then a new composition chosen",
                           false,
                           false,
                           {QMessageBox::Discard, QMessageBox::Ok},
                           {kCutoutTitle, kCompositionTitle},
                           0,
                           false},
        NewCompositionCase{"Discard with a saved composition: asked once",
                           true,
                           false,
                           {QMessageBox::Discard},
                           {kCutoutTitle},
                           0,
                           false}));

// The program as a new user starts it: a photograph on the command line,
// the analysis and the first cut-out shown, then the window closed.
TEST(UnsavedQuestionProgram, AnUntouchedPhotographOfTheCommandLineClosesWithoutAQuestion)
{
    ProgramRun program;
    const QString photo = program.home() + QStringLiteral("/photo.png");
    ASSERT_TRUE(blockPhoto(320, 240, QRect(80, 60, 160, 120)).save(photo));
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT", "1");
    const ProgramResult result = program.run({photo});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("tessaly: first cut-out made")) << result.standardError.toStdString();
    EXPECT_FALSE(result.standardError.contains("You have made modifications")) << result.standardError.toStdString();
}
