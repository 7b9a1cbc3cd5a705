// Keys around text items in the whole program on a real X server (run under
// xvfb-run): a photograph finished without marks, "Add Text" by its key, the
// first text typed, "Add Text" again while the first is still being edited,
// the second typed, undone and redone, a speech bubble added and typed the
// same way, "Save" by its key and the typing going on, all with real keys. Each new text
// takes the keyboard with its words selected for typing over, the program's
// own Ctrl keys keep working while a text is edited, and each text holds
// exactly what was typed into it.

#include "WindowPhotograph.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The program's report line on its text items: the one being edited, whether
// keys reach it and its words are all selected, then every text in order.
QString textsLine(int editing, bool selected, const QStringList& texts)
{
    QStringList quoted;
    for (const QString& text : texts) quoted << QRegularExpression::escape('"' + text + '"');
    return QStringLiteral(R"(tessaly: texts n=%1 editing=%2 keys=1 selected=%3 %4\n)")
        .arg(texts.size())
        .arg(editing)
        .arg(selected ? 1 : 0)
        .arg(quoted.join(' '));
}

}  // namespace

TEST(WindowText, EachNewTextTakesTheKeysAndCtrlKeysStillWorkWhileEditing)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    ProgramRun program;
    useRealWindow(program);
    const WindowArtefacts files("window_text");
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor(200, 190, 160));
    ASSERT_TRUE(photo.save(files.photo));
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    program.environment().insert("TESSALY_TEST_SAVE_AS", files.saved);

    QProcess tessaly;
    StderrReader reader(tessaly);
    const QString windowId = startInWindow(tessaly, program.environment(), {files.photo});
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, reader.all());
    ASSERT_TRUE(reader.waitFor(R"(idle tab=2 photo=1)").hasMatch()) << reader.all().toStdString();
    // No window manager under xvfb: the keyboard focus is given directly.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));

    // "Finish": the composition tab, no text yet.
    xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(reader.waitFor(R"(idle tab=8 photo=0)").hasMatch()) << reader.all().toStdString();

    // Each text is typed over the new item's selected words, and the second
    // "Add Text" comes while the first text is still being edited.
    xdotool({"key", "--clearmodifiers", "ctrl+shift+t"});
    ASSERT_TRUE(reader.waitFor(textsLine(1, true, {"Write text here"})).hasMatch()) << reader.all().toStdString();
    xdotool({"type", "--delay", "40", "Zq Zq Zq"});
    ASSERT_TRUE(reader.waitFor(textsLine(1, false, {"Zq Zq Zq"})).hasMatch()) << reader.all().toStdString();
    xdotool({"key", "--clearmodifiers", "ctrl+shift+t"});
    ASSERT_TRUE(reader.waitFor(textsLine(2, true, {"Zq Zq Zq", "Write text here"})).hasMatch())
        << reader.all().toStdString();
    xdotool({"type", "--delay", "40", "Ab Ab Ab"});
    ASSERT_TRUE(reader.waitFor(textsLine(2, false, {"Zq Zq Zq", "Ab Ab Ab"})).hasMatch()) << reader.all().toStdString();
    // Undo and the program's redo key work on the text, not on the marks.
    xdotool({"key", "--clearmodifiers", "ctrl+z"});
    ASSERT_TRUE(reader.waitFor(R"(tessaly: texts n=2 editing=2 keys=1 selected=\d "Zq Zq Zq" "(?!Ab Ab Ab")[^"]*"\n)")
                    .hasMatch())
        << reader.all().toStdString();
    xdotool({"key", "--clearmodifiers", "ctrl+y"});
    ASSERT_TRUE(reader.waitFor(textsLine(2, false, {"Zq Zq Zq", "Ab Ab Ab"})).hasMatch()) << reader.all().toStdString();

    // A speech bubble is a text too; its "S" is typed, not "Canvas Settings".
    xdotool({"key", "--clearmodifiers", "ctrl+shift+s"});
    ASSERT_TRUE(reader.waitFor(textsLine(3, true, {"Zq Zq Zq", "Ab Ab Ab", "Write text here"})).hasMatch())
        << reader.all().toStdString();
    xdotool({"type", "--delay", "40", "Seas"});
    ASSERT_TRUE(reader.waitFor(textsLine(3, false, {"Zq Zq Zq", "Ab Ab Ab", "Seas"})).hasMatch())
        << reader.all().toStdString();
    ASSERT_TRUE(runTool("import", {"-window", "root", files.shot})) << "no screenshot";

    // "Save" while the speech bubble is still being edited: the program's
    // prompt answers with the test's name, and the picture is written.
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    ASSERT_TRUE(reader.waitFor(": " + QRegularExpression::escape(files.saved) + "\n").hasMatch())
        << reader.all().toStdString();
    // Written whole under its name at once, or not at all.
    ASSERT_TRUE(waitForSavedPicture(tessaly, reader, files.saved)) << reader.all().toStdString();
    const QImage saved(files.saved);
    ASSERT_FALSE(saved.isNull()) << "nothing saved; " << reader.all().toStdString();
    int dark = 0;
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x) dark += qGray(saved.pixel(x, y)) < 60 ? 1 : 0;
    EXPECT_GT(dark, 50) << "the texts are not in the saved picture";

    // The typing goes on in the speech bubble once the save's wait is over
    // (until then it holds keys back), and nothing else reached the texts.
    ASSERT_TRUE(reader.waitFor(saveWaitOver).hasMatch()) << reader.all().toStdString();
    ASSERT_TRUE(focusWindow(windowId));
    xdotool({"type", "--delay", "40", "ide"});
    ASSERT_TRUE(reader.waitFor(textsLine(3, false, {"Zq Zq Zq", "Ab Ab Ab", "Seaside"})).hasMatch())
        << reader.all().toStdString();
    const QString all = reader.all();
    const QString last = all.mid(all.lastIndexOf("tessaly: texts "));
    EXPECT_TRUE(
        QRegularExpression("^" + textsLine(3, false, {"Zq Zq Zq", "Ab Ab Ab", "Seaside"})).match(last).hasMatch())
        << last.toStdString();

    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    // It may have ended while xdotool ran.
    const bool finished = waitForEnd(tessaly);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the program did not close";
    EXPECT_EQ(tessaly.exitCode(), 0) << reader.all().toStdString();
}
