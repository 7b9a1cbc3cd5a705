#include "log/Log.h"
#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

TEST(Log, LinesCarryTheirTimeStampAndReachTheRunsFile)
{
    Logger log;
    ASSERT_TRUE(log.hasFile());
    EXPECT_TRUE(logDirectory().startsWith(TestEnvironment::stateHome()));
    logStream() << "first " << 42;
    logEndLine();
    std::thread other([] {
        logStream() << "from another thread";
        logEndLine();
    });
    other.join();

    QFile file(logFileBaseName() + ".txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression stamp(R"(^\d\d:\d\d:\d\d\.\d{3} )");
    for (const QString& line : lines) EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].endsWith(file.fileName()));
    EXPECT_TRUE(lines[1].endsWith("first 42"));
    EXPECT_TRUE(lines[2].endsWith("from another thread"));

    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(logDirectory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
