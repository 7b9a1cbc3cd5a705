/*
 * Writes small XML control files into a temporary folder, reads them through GasPipe and checks
 * the paths, the configuration, the log and the prompts that result. The fixture makes a new
 * current reader for a file and has it read; the values are then asked of GasPipe's static
 * functions, so a test can read a second file and see whether the first one's values stayed or
 * gave way. ScriptedPrompt records what would be asked of the user, and ScopedLog gives the
 * refusal tests a log file to search.
 */
#include "control/GasPipe.h"
#include "log/Log.h"
#include "testing/ScriptedPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

// The run's log for one test; its file is removed again afterwards, so that
// other tests find the log as they left it.
class ScopedLog {
public:
    ScopedLog() : m_logger(std::make_unique<Logger>()) {}
    ~ScopedLog()
    {
        // Members are destroyed only after this body, so without the reset the logger would still
        // be alive while its file is removed.
        m_logger.reset();
        QFile::remove(logFileBaseName() + ".txt");
    }
    // A log that cannot be opened gives an empty string, so a search for a message in it fails
    // instead of passing unnoticed.
    static QString text()
    {
        QFile f(logFileBaseName() + ".txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    std::unique_ptr<Logger> m_logger;
};

class ControlFiles : public ::testing::Test {
protected:
    // The name may include a subfolder, which is made first. An existing file is overwritten, and
    // the file is closed on return, so the reader finds all of its content.
    QString write(const QString& name, const QByteArray& xml)
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        return path;
    }
    // The parts are inserted unescaped, so a configuration may carry markup of its own.
    static QByteArray control(const QByteArray& in, const QByteArray& out, const QByteArray& config = "c")
    {
        return "<zrkc><job><src id=\"src\" imageIn=\"" + in + "\" imageOut=\"" + out +
               "\"/></job><config id=\"config\">" + config + "</config></zrkc>";
    }
    // Reads a file through a new current reader.
    bool readNew(const QString& path)
    {
        GasPipe::create(path);
        return GasPipe::readControlFile(nullptr, "Tessaly");
    }
    QString folder() const { return QFileInfo(m_dir.path()).absoluteFilePath(); }

    // Each test has a fixture of its own, so this folder starts empty and goes with its files when
    // the test ends.
    QTemporaryDir m_dir;
    ScriptedPrompt m_prompt;
};

}  // namespace

TEST_F(ControlFiles, PathsAreTheFilesFolderAndTheNamesAndTheConfigurationIsItsText)
{
    // The "." in the output name must vanish from the path, and the folder sub need not exist. The
    // configuration joins text at any depth: "alpha", "beta" from inside b, and the CDATA's
    // "<gamma>" as plain characters.
    const QString path = write("job.zrkc",
                               control("in put.png", "sub/./out.jpg", "alpha<b>beta<![CDATA[<gamma>]]></b>"));
    ASSERT_TRUE(readNew(path));
    EXPECT_EQ(GasPipe::inputPath(), folder() + "/in put.png");
    EXPECT_EQ(GasPipe::outputPath(), folder() + "/sub/out.jpg");
    EXPECT_EQ(GasPipe::configuration(), QString("alphabeta<gamma>"));
    EXPECT_EQ(GasPipe::current()->attribute("src", "missing"), QString());
    EXPECT_TRUE(GasPipe::current()->element("nothing").isNull());
    EXPECT_TRUE(m_prompt.asked().isEmpty());
}

TEST_F(ControlFiles, ALaterElementWithTheSameIdWins)
{
    // The second src also lies deeper, so it is the order in the document that counts, not the
    // level.
    const QString path = write("dup.zrkc", "<zrkc><src id=\"src\" imageIn=\"first.png\"/>"
                                           "<deep><src id=\"src\" imageIn=\"second.png\"/></deep></zrkc>");
    ASSERT_TRUE(readNew(path));
    EXPECT_EQ(GasPipe::inputPath(), folder() + "/second.png");
}

TEST_F(ControlFiles, WithoutSourceElementThePathsAreTheFolder)
{
    ASSERT_TRUE(readNew(write("bare.zrkc", "<zrkc/>")));
    EXPECT_EQ(GasPipe::inputPath(), folder() + "/");
    EXPECT_EQ(GasPipe::outputPath(), folder() + "/");
    EXPECT_EQ(GasPipe::configuration(), QString());
}

// Each reader finds its own file's elements, not those of the first one read.
TEST_F(ControlFiles, ASecondFileGivesItsOwnValues)
{
    ASSERT_TRUE(readNew(write("one.zrkc", control("one.png", "one-out.png", "first"))));
    EXPECT_EQ(GasPipe::current()->attribute("src", "imageIn"), QString("one.png"));
    // The second file lies in a subfolder, so the folder put before the names has to change along
    // with the names.
    ASSERT_TRUE(readNew(write("two/two.zrkc", control("two.png", "two-out.png", "second"))));
    EXPECT_EQ(GasPipe::current()->attribute("src", "imageIn"), QString("two.png"));
    EXPECT_EQ(GasPipe::inputPath(), folder() + "/two/two.png");
    EXPECT_EQ(GasPipe::outputPath(), folder() + "/two/two-out.png");
    EXPECT_EQ(GasPipe::configuration(), QString("second"));
}

// Files that must not change anything: the values read before stay, the
// reason goes to the log, and nothing escapes as an exception.
TEST_F(ControlFiles, RefusedFilesKeepTheOldValues)
{
    ScopedLog log;
    ASSERT_TRUE(readNew(write("good.zrkc", control("good.png", "good-out.png", "kept"))));
    const QString in = GasPipe::inputPath(), out = GasPipe::outputPath();

    struct Case {
        const char* name;
        QByteArray xml;
        const char* logged;
    };
    // In "a/../../x" the first ".." only cancels "a"; the second one leaves the folder.
    const Case cases[] = {
        {"malformed", "<zrkc><src id=\"src\" imageIn=\"x.png\"></zrkc", "Malformed XML control file"},
        {"output leaving the folder", control("x.png", "../x"), "refused"},
        {"output deeper outside", control("x.png", "a/../../x"), "refused"},
        {"absolute output", control("x.png", "/etc/x"), "refused"},
        {"absolute input", control("/etc/passwd", "x.png"), "refused"},
        {"parent folder itself", control("..", "x.png"), "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readNew(write("bad.zrkc", c.xml)));
        EXPECT_EQ(GasPipe::inputPath(), in);
        EXPECT_EQ(GasPipe::outputPath(), out);
        EXPECT_EQ(GasPipe::configuration(), QString("kept"));
        EXPECT_TRUE(ScopedLog::text().contains(c.logged));
    }
    EXPECT_TRUE(m_prompt.asked().isEmpty());
}

TEST_F(ControlFiles, AMissingFileIsLoggedAndReported)
{
    ScopedLog log;
    const QString missing = m_dir.filePath("missing.zrkc");
    EXPECT_FALSE(readNew(missing));
    ASSERT_EQ(m_prompt.asked().size(), 1);
    EXPECT_EQ(m_prompt.asked()[0].text, "Unable to open XML control file: " + missing);
    EXPECT_EQ(m_prompt.asked()[0].title, QString("Tessaly"));
    EXPECT_TRUE(ScopedLog::text().contains("Unable to open XML control file: " + missing));

    // Neither no name, nor a folder, nor a pipe that nobody writes to is read.
    const QString pipe = m_dir.filePath("pipe.zrkc");
    // Opening a pipe for reading normally blocks until somebody writes to it, so a reader that
    // simply opened this one would hang the test.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& name : {QString(), m_dir.path(), pipe}) {
        GasPipe::create(name);
        EXPECT_FALSE(GasPipe::readControlFile());
    }
    // One prompt for the missing file and one for each of the three names in the loop.
    EXPECT_EQ(m_prompt.asked().size(), 4);
}

// Entities that multiply themselves are not expanded without bound.
TEST_F(ControlFiles, EntityExpansionIsBounded)
{
    // Each entity repeats the one before ten times: a0 has 10 characters, a1 has 100, and a9 would
    // have 10 to the power of 10.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE zrkc [\n<!ENTITY a0 \"xxxxxxxxxx\">\n";
    for (int i = 1; i < 10; ++i)
        xml += "<!ENTITY a" + QByteArray::number(i) + " \"" +
               QByteArray("&a" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
    xml += "]>\n<zrkc><config id=\"config\">&a9;</config></zrkc>";
    // The result is left unchecked, since refusing the file and cutting the expansion short both
    // satisfy the test; only the size of the configuration counts.
    readNew(write("laughs.zrkc", xml));
    EXPECT_LT(GasPipe::configuration().size(), 1024 * 1024);
}

// Deep nesting is refused before the document is built (its parser takes time
// growing with the square of the depth); a shallow file reads as before.
TEST_F(ControlFiles, DeepNestingIsRefusedBeforeTheDocumentIsBuilt)
{
    ScopedLog log;
    const QByteArray deep = "<a>" + QByteArray("<b>").repeated(100000) + QByteArray("</b>").repeated(100000) + "</a>";
    // The root is one level and the b elements are kMaxDepth - 2 more, so the nesting reaches
    // kMaxDepth - 1, just inside the limit.
    const QByteArray within = "<zrkc><src id=\"src\" imageIn=\"in.png\" imageOut=\"out.png\"/>" +
                              QByteArray("<b>").repeated(GasPipe::kMaxDepth - 2) +
                              QByteArray("</b>").repeated(GasPipe::kMaxDepth - 2) + "</zrkc>";
    EXPECT_FALSE(readNew(write("deep.zrkc", deep)));
    EXPECT_TRUE(log.text().contains("elements nested deeper than 64 levels")) << log.text().toStdString();
    EXPECT_TRUE(readNew(write("within.zrkc", within)));
    EXPECT_TRUE(GasPipe::inputPath().endsWith("in.png")) << GasPipe::inputPath().toStdString();
}
