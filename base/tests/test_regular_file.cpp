// Files from outside are opened for reading only when they are regular files:
// a pipe, a socket, a device or a folder is refused without waiting.

#include "fileio/RegularFile.h"
#include "import/JpegInfo.h"
#include "testing/FifoFeeder.h"
#include "testing/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(RegularFile, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedFor)
{
    QTemporaryDir dir(TestEnvironment::root() + "/regular-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath("plain.txt");
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    const QString link = dir.filePath("link.txt");
    ASSERT_TRUE(QFile::link(plain, link));
    const QString pipe = dir.filePath("pipe");
    FifoFeeder feeder(pipe, "content");
    ASSERT_TRUE(feeder.made());

    const struct {
        QString path;
        bool opened;
    } cases[] = {
        {plain, true}, {link, true},  // a link the user named leads to a regular file
        {pipe, false}, {dir.path(), false}, {"/dev/null", false}, {dir.filePath("missing"), false}, {QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QFile file;
        QString why;
        EXPECT_EQ(openRegularFile(file, c.path, &why), c.opened);
        EXPECT_EQ(file.isOpen(), c.opened);
        EXPECT_EQ(why.isEmpty(), c.opened) << why.toStdString();
        if (c.opened) {
            EXPECT_EQ(file.readAll(), "content");
        }
    }

    // The readers of pictures' details and of control files refuse it too.
    JpegInfo info;
    EXPECT_FALSE(loadJpegInfo(pipe, info));
    EXPECT_FALSE(feeder.opened());
}
