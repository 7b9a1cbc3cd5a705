// Writing a named file whole or not at all, onto a full disk: small writes
// (held in the save file's buffer until the flush) and large ones (written at
// once) both fail, leave the old file as it was and no temporary file beside it.

#include "save/WholeFile.h"
#include "testing/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(WholeFile, WritesOntoAFullDiskFailAndKeepTheOldFile)
{
    const QByteArray old(6000, 'o');
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"a few bytes", QByteArray(100, 'n')},
        {"just under the buffer", QByteArray(16 * 1024 - 1, 'n')},
        {"well past the buffer", QByteArray(40 * 1024, 'n')},
    };
    forEachFullDisk([&](FullDisk& disk) {
        const QString target = disk.filePath("kept.bin");
        ASSERT_TRUE(disk.place("kept.bin", old));
        ASSERT_TRUE(disk.fill());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            QString why;
            EXPECT_FALSE(wholefile::write(target, c.bytes, &why));
            EXPECT_FALSE(why.isEmpty());
            // the same through a save file the caller wrote itself
            QSaveFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
            EXPECT_FALSE(wholefile::commit(file));
            EXPECT_FALSE(wholefile::writePicture(target, QImage(300, 200, QImage::Format_RGB32), "PNG"));
        }
        disk.release();
        EXPECT_TRUE(contentOf(target) == old);
        EXPECT_EQ(QDir(disk.filePath(".")).entryList(QDir::Files), QStringList{"kept.bin"});

        // with room again, the same writes go through whole
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(wholefile::write(target, c.bytes));
            EXPECT_TRUE(contentOf(target) == c.bytes);
        }
    });
}
