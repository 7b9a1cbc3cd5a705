// The file handler's exports: the final picture through the export dialog
// (suffix completion, output types, PDF, refusals and failures), the trimap
// and a cut-out over a checkerboard.

#include "FileHandlerTestSupport.h"

#include "document/BlingObject.h"
#include "document/BlingOutputHandler.h"
#include "files/Trimap.h"
#include "model/GmStatusArray.h"
#include "model/SnSourceImage.h"
#include "testing/FullDisk.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QImageReader>
#include <QImageWriter>
#include <QSignalSpy>

namespace {

// Qt file filters in the form the dialog returns them. The tests pass one as the selected filter,
// or join both with ";;", Qt's separator between filters.
const QString kPngFilter = QStringLiteral("PNG image (*.png)");
const QString kJpegFilter = QStringLiteral("JPEG image (*.jpg)");

// Gives at most n bytes from the start of the file, so a limit larger than the file yields its
// whole content. A file that can't be opened yields an empty array, which makes a comparison with
// a non-empty signature fail.
QByteArray fileStart(const QString& path, int n)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(n);
}

// Names are sorted, so a result can be compared with a literal list. Folders are left out, which
// matters where a test puts a folder in the place of an output file.
QStringList filesIn(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Lends a small scene to the shared document so that there is a final picture to export: a 60 by
// 40 canvas with one blue rectangle. The document and the output handler are reached through
// instance(), so what SetUp changes in them has to be undone in TearDown.
class FileHandlerExportTest : public FileHandlerTest {
protected:
    QGraphicsScene scene;
    BlingObject* document = BlingObject::instance();

    void SetUp() override
    {
        FileHandlerTest::SetUp();
        // Type 1 puts the PNG filter first in the export dialog. Setting it here keeps a test from
        // depending on the type an earlier one selected.
        BlingOutputHandler::instance()->fileTypeChoosen(1);
        document->setScene(&scene);
        // The canvas gives the exported picture its size; the Save test expects exactly 60 by 40
        // pixels.
        document->setCanvasRect(QRect(0, 0, 60, 40));
        scene.addRect(QRectF(10, 10, 20, 10), QPen(Qt::NoPen), QBrush(Qt::blue));
        document->reset();
    }
    void TearDown() override
    {
        // The scene is a member of the fixture and dies with it, so the document has to let go of
        // it first.
        document->setScene(nullptr);
        BlingOutputHandler::instance()->fileTypeChoosen(0);
        FileHandlerTest::TearDown();
    }
};

// Runs one export per row. A typed suffix decides the output type whatever its case and whatever
// filter is selected; the selected filter counts where no suffix was typed. For example "a" with
// the PNG filter becomes "a.png" and type 1, while "d.png" with the JPEG filter is still type 1.
TEST_F(FileHandlerExportTest, TheSuffixTableOfTheExportLoop)
{
    struct Case {
        const char* name;
        QString answer;          // in the test's folder
        QString selectedFilter;  // as chosen in the dialog
        QString written;         // the name handed to the writer
        QList<int> types;        // exportFileTypeChanged
        QByteArray magic;        // the written file's first bytes; empty: none expected
    };
    // Types are 0 for JPEG, 1 for PNG and 2 for PDF. The signature shows that the content follows
    // the suffix too, not just the file name.
    const Case cases[] = {
        {"no suffix, PNG selected", "a", kPngFilter, "a.png", {1}, "\x89PNG"},
        {"no suffix, JPEG selected", "b", kJpegFilter, "b.jpg", {0}, "\xFF\xD8"},
        {"jpg in capitals", "c.JPG", kPngFilter, "c.JPG", {0}, "\xFF\xD8"},
        {"png", "d.png", kJpegFilter, "d.png", {1}, "\x89PNG"},
        {"tif gives no type and stays as typed", "e.tif", kPngFilter, "e.tif", {}, {}},
        {"a typed pdf goes to the PDF output", "f.pdf", kPngFilter, "f.pdf", {2}, "%PDF"},
        {"pdf in capitals", "g.PDF", kJpegFilter, "g.PDF", {2}, "%PDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new prompt for each row makes asked() start from zero, so the counts below belong to
        // this export alone.
        ScriptedPrompt& local = freshPrompt();
        QSignalSpy types(handler.get(), &FileHandler::exportFileTypeChanged);
        local.answerFile(folder.filePath(c.answer), c.selectedFilter);
        // A format without a writer here fails and is told.
        const bool writable = !c.magic.isEmpty() || QImageWriter::supportedImageFormats().contains("tif");
        // The warning is a second question after the file dialog, so its answer is queued just
        // where the tif row is expected to fail.
        if (!writable) local.answerButton(QMessageBox::Ok);
        const bool written = handler->exportFinalImage(folder.filePath(QStringLiteral("picture")));
        // The signal is expected even when the type stays the same: the first row wants {1}
        // although SetUp already chose 1, and the two PDF rows both want {2}.
        QList<int> emitted;
        for (const QList<QVariant>& args : types) emitted << args.at(0).toInt();
        EXPECT_EQ(emitted, c.types);
        EXPECT_EQ(handler->exportFileName(), folder.filePath(c.written));
        if (!c.magic.isEmpty()) {
            EXPECT_TRUE(written);
            EXPECT_EQ(fileStart(folder.filePath(c.written), c.magic.size()), c.magic);
            EXPECT_EQ(local.asked().size(), 1);
        } else {
            // This branch is the tif row. The result, the file's existence and the number of
            // questions all follow from whether Qt has a tif writer on this machine.
            EXPECT_EQ(written, writable);
            EXPECT_EQ(QFile::exists(folder.filePath(c.written)), writable);
            EXPECT_EQ(local.asked().size(), writable ? 1 : 2);
        }
        // The chosen type reaches the output handler.
        if (!c.types.isEmpty()) {
            EXPECT_EQ(BlingOutputHandler::instance()->fileType(), c.types.last());
        }
        EXPECT_EQ(local.unexpected(), 0);
        EXPECT_EQ(FileHandler::lastImageDir(), folder.path());
    }
}

TEST_F(FileHandlerExportTest, TheDialogIsTheExportDialogWithTheOutputTypeFirst)
{
    struct Case {
        int type;
        QString filter;
    };
    // The filter of the current output type comes first. PDF has no filter of its own in this
    // dialog, so type 2 gives the same order as PNG.
    const Case cases[] = {
        {0, kJpegFilter + ";;" + kPngFilter},
        {1, kPngFilter + ";;" + kJpegFilter},
        {2, kPngFilter + ";;" + kJpegFilter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BlingOutputHandler::instance()->fileTypeChoosen(c.type);
        EXPECT_EQ(handler->exportFileTypeFilter(), c.filter);
        ScriptedPrompt& local = freshPrompt();
        // An empty file name stands for a cancelled dialog, and the export then returns false with
        // no further question.
        local.answerFile(QString());
        EXPECT_FALSE(handler->exportFinalImage(folder.filePath("x")));
        ASSERT_EQ(local.asked().size(), 1);
        const ScriptedPrompt::Asked& asked = local.asked().first();
        EXPECT_EQ(asked.title, "Export Final Image As");
        EXPECT_EQ(asked.parent, &host.window);
        EXPECT_EQ(asked.directory, folder.filePath("x"));
        EXPECT_EQ(asked.filter, c.filter);
        // The preselected filter is the part before the first ";;", so type 0 starts on JPEG and
        // types 1 and 2 on PNG.
        EXPECT_EQ(asked.selectedFilter, c.filter.section(";;", 0, 0));
    }
    // Three cancelled dialogs must not leave so much as an empty file.
    EXPECT_TRUE(filesIn(folder.path()).isEmpty());
}

// A refusal leads back to the file dialog instead of ending the export. Each refused name
// therefore uses up two answers, one for the dialog and one for the warning, until an acceptable
// name ends the loop.
TEST_F(FileHandlerExportTest, ThePhotographsOwnFileIsRefusedWhateverTheSuffix)
{
    const QString photo = photoFile(QStringLiteral("photo.png"));
    ASSERT_TRUE(openFile(photo));
    // The limit of 1,048,576 bytes is meant to take in the whole small test picture, so the
    // comparison at the end covers its content and not just a signature.
    const QByteArray original = fileStart(photo, 1 << 20);
    const QString other = folder.filePath(QStringLiteral("other.png"));

    // The photograph named directly, through "..", and without its suffix
    // (completed from the selected filter); then another name.
    prompt->answerFile(photo, kJpegFilter);
    prompt->answerButton(QMessageBox::Ok);
    // Comparing path strings as typed would miss this one; the path has to be resolved before it
    // is held against the photograph's.
    prompt->answerFile(folder.filePath(QStringLiteral("sub/../photo.png")));
    prompt->answerButton(QMessageBox::Ok);
    // "photo" turns into "photo.png" through the PNG filter, so the refusal has to be decided
    // after the suffix is completed.
    prompt->answerFile(folder.filePath(QStringLiteral("photo")), kPngFilter);
    prompt->answerButton(QMessageBox::Ok);
    prompt->answerFile(other);
    EXPECT_TRUE(handler->exportFinalImage(folder.filePath(QStringLiteral("picture"))));
    // Three refusals of two questions and the accepted dialog make seven.
    EXPECT_EQ(askedTitles(), QStringList({"Export Final Image As", "Save As", "Export Final Image As", "Save As",
                                          "Export Final Image As", "Save As", "Export Final Image As"}));
    EXPECT_EQ(prompt->asked().at(1).text, "You can not save the generated file over the original file");
    EXPECT_EQ(prompt->asked().at(1).icon, QMessageBox::Warning);
    // The selected filter stays as chosen while the dialog repeats.
    EXPECT_EQ(prompt->asked().at(2).selectedFilter, kJpegFilter);
    EXPECT_EQ(fileStart(photo, 1 << 20), original);
    EXPECT_EQ(handler->exportFileName(), other);
    EXPECT_EQ(prompt->unexpected(), 0);
}

// Follows one handler through a success, several failed exports, a Save that works and a Save that
// fails. The file name and the saved count may move on a successful write and on nothing else.
TEST_F(FileHandlerExportTest, AFailedExportWarnsKeepsTheSavedCountAndTheLastWrittenNameAndLeavesNoFile)
{
    // A successful export takes over the host's modification count as the saved count. Giving it a
    // new value before each stage (3, 7, 9) shows whether the count was taken again.
    host.modifications = 3;
    const QString good = folder.filePath(QStringLiteral("good.png"));
    prompt->answerFile(good);
    ASSERT_TRUE(handler->exportFinalImage(folder.filePath(QStringLiteral("picture"))));
    EXPECT_EQ(handler->savedPictureCount(), 3);

    // A file where a folder should be.
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    host.modifications = 7;
    // With "blocker" being a plain file, no path below it can be created. The three suffixes send
    // the failure through the PNG, PDF and JPEG outputs.
    for (const char* name : {"blocker/picture.png", "blocker/picture.pdf", "blocker/picture.jpg"}) {
        SCOPED_TRACE(name);
        ScriptedPrompt& local = freshPrompt();
        const QString target = folder.filePath(QString::fromLatin1(name));
        local.answerFile(target);
        local.answerButton(QMessageBox::Ok);
        EXPECT_FALSE(handler->exportFinalImage(folder.filePath(QStringLiteral("picture"))));
        ASSERT_EQ(local.asked().size(), 2);
        EXPECT_EQ(local.asked().at(1).title, "Save As");
        EXPECT_EQ(local.asked().at(1).icon, QMessageBox::Warning);
        EXPECT_TRUE(local.asked().at(1).text.contains(target));
        EXPECT_EQ(local.unexpected(), 0);
        // Neither the name nor the saved count is taken.
        EXPECT_EQ(handler->exportFileName(), good);
        EXPECT_EQ(handler->savedPictureCount(), 3);
    }
    // "blocker" was made by the test itself, so the list shows that the failed exports added
    // nothing.
    EXPECT_EQ(filesIn(folder.path()), QStringList({"blocker", "good.png"}));

    // A file of a format nothing writes keeps its old bytes.
    QFile kept(folder.filePath(QStringLiteral("kept.xyz")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    // The file exists before the export, so opening it for writing before finding out that the
    // format has no writer would already destroy these bytes.
    kept.write("the user's own bytes");
    kept.close();
    {
        ScriptedPrompt& local = freshPrompt();
        local.answerFile(kept.fileName());
        local.answerButton(QMessageBox::Ok);
        EXPECT_FALSE(handler->exportFinalImage(folder.filePath(QStringLiteral("picture"))));
        EXPECT_EQ(local.asked().size(), 2);
        EXPECT_EQ(local.unexpected(), 0);
    }
    EXPECT_EQ(fileStart(kept.fileName(), 100), "the user's own bytes");
    EXPECT_EQ(filesIn(folder.path()), QStringList({"blocker", "good.png", "kept.xyz"}));

    EXPECT_EQ(handler->exportFileName(), good);

    // Save goes on writing the last picture that was written, asking nothing.
    {
        ScriptedPrompt& again = freshPrompt();
        // Save uses "good.png", the last name that was written, and not one of the failed names.
        // The saved count goes from 3 to the host's current 7, as this write succeeds.
        EXPECT_TRUE(handler->fileSaveSlot());
        EXPECT_TRUE(again.asked().isEmpty());
        EXPECT_EQ(handler->savedPictureCount(), 7);
    }

    // When that name fails later, Save warns, never reports success, and
    // keeps the name.
    ASSERT_TRUE(QFile::remove(good));
    // A folder now holds the remembered name, so the picture can't be written there.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("good.png")));
    host.modifications = 9;
    ScriptedPrompt& again = freshPrompt();
    again.answerButton(QMessageBox::Ok);
    EXPECT_FALSE(handler->fileSaveSlot());
    // One question means the warning alone: Save does not fall back to the file dialog while it
    // has a name.
    EXPECT_EQ(again.asked().size(), 1);
    EXPECT_EQ(again.unexpected(), 0);
    EXPECT_EQ(handler->exportFileName(), good);
    EXPECT_EQ(handler->savedPictureCount(), 7);
}

// A first export that fails leaves the name empty, and an empty name is what makes the next Save
// open the dialog again instead of retrying the bad file.
TEST_F(FileHandlerExportTest, AfterAFailedFirstExportSaveAsksForANameAgain)
{
    const QString bad = folder.filePath(QStringLiteral("x.xyz"));
    prompt->answerFile(bad);
    prompt->answerButton(QMessageBox::Ok);
    EXPECT_FALSE(handler->fileSaveSlot());
    ASSERT_EQ(prompt->asked().size(), 2);
    EXPECT_EQ(prompt->asked().at(1).title, "Save As");
    EXPECT_TRUE(handler->exportFileName().isEmpty());

    const QString good = folder.filePath(QStringLiteral("x.png"));
    prompt->answerFile(good);
    EXPECT_TRUE(handler->fileSaveSlot());
    // The same prompt is kept here, so the count runs on: dialog and warning from the first Save,
    // then one dialog from the second.
    ASSERT_EQ(prompt->asked().size(), 3);
    EXPECT_EQ(prompt->asked().at(2).kind, ScriptedPrompt::Asked::SaveFile);
    EXPECT_EQ(handler->exportFileName(), good);
    EXPECT_EQ(prompt->unexpected(), 0);
}

// Every writer of a file the user names, onto a full disk: the old file stays
// whole, the failure is told, nothing counts as saved, and no temporary file
// is left behind. The pictures are small, so everything sits in the save
// file's buffer until the last flush. Once on a small full file system, once
// under a file-size limit (the fallback where mounting is not allowed).
TEST_F(FileHandlerExportTest, SavesOntoAFullDiskFailAndKeepTheOldFiles)
{
    // the user's old files: 6,000 bytes each
    auto oldBytes = [](const QString& name) {
        // Each file starts with its own name and is padded to 6,000 bytes, for example the 7
        // characters of "cut.png" and 5,993 "#". The contents differ between files, so a mix-up
        // would show as well as a truncation.
        QByteArray bytes = name.toUtf8();
        bytes.append(QByteArray(6000 - bytes.size(), '#'));
        return bytes;
    };
    // One target for each writer tried below. The trimap gets no name from the user, so its entry
    // has to match the name derived from "photo.png".
    const QStringList targets{"picture.jpg", "picture.png", "picture.pdf", "cut.png", "photo_trimap.png", "state.zrk"};
    QByteArray photoBytes;
    {
        QBuffer buffer(&photoBytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(twoColourPhoto().save(&buffer, "PNG"));
    }
    QImage cutout(30, 20, QImage::Format_ARGB32);
    cutout.fill(qRgba(200, 30, 20, 255));
    // The i-th question's icon and text; nothing when it was not asked.
    auto asked = [](const ScriptedPrompt& p, int i) {
        return p.asked().size() > i ? std::pair(p.asked().at(i).icon, p.asked().at(i).text)
                                    : std::pair(QMessageBox::NoIcon, QString());
    };

    forEachFullDisk([&](FullDisk& disk) {
        // All files are placed and the photograph is opened while there is still room; fill()
        // comes after that. An ASSERT that fails in here returns from the lambda, not from the
        // test function.
        ASSERT_TRUE(disk.place("photo.png", photoBytes));
        for (const QString& name : targets) ASSERT_TRUE(disk.place(name, oldBytes(name)));
        ASSERT_TRUE(openFile(disk.filePath("photo.png")));
        host.modifications = 4;
        const int savedCount = handler->savedPictureCount();
        // A change to the scene marks the document as modified. Without it, the later check that a
        // failed export leaves the document modified would prove nothing.
        scene.addRect(QRectF(40, 20, 10, 10), QPen(Qt::NoPen), QBrush(Qt::red));
        ASSERT_TRUE(document->isModified());
        // Listed before the disk is filled, to be compared after release(), so a temporary file
        // left by a failed save would stand out.
        const QStringList before = filesIn(disk.filePath("."));
        ASSERT_TRUE(disk.fill());

        for (const char* name : {"picture.jpg", "picture.png", "picture.pdf"}) {
            SCOPED_TRACE(name);
            ScriptedPrompt& local = freshPrompt();
            const QString target = disk.filePath(QString::fromLatin1(name));
            local.answerFile(target);
            local.answerButton(QMessageBox::Ok);
            EXPECT_FALSE(handler->exportFinalImage(disk.filePath("picture")));
            // Question 0 is the file dialog, so the warning is question 1. Its text has to name
            // the full target path.
            EXPECT_EQ(asked(local, 1), std::pair(QMessageBox::Warning, "The picture could not be saved as\n" + target));
            EXPECT_EQ(handler->savedPictureCount(), savedCount);
            EXPECT_TRUE(document->isModified());
        }
        {
            ScriptedPrompt& local = freshPrompt();
            local.answerFile(disk.filePath("cut.png"));
            local.answerButton(QMessageBox::Ok);
            handler->exportCutout(cutout);
            EXPECT_EQ(asked(local, 1).first, QMessageBox::Warning) << "cut-out";
        }
        {
            ScriptedPrompt& local = freshPrompt();
            local.answerButton(QMessageBox::Ok);
            handler->saveTrimapSlot();
            // The trimap has no file dialog, so its message is the first question here.
            EXPECT_EQ(asked(local, 0).first, QMessageBox::Warning) << "trimap";
            EXPECT_TRUE(asked(local, 0).second.endsWith("\n\nFailed")) << "trimap";
        }
        // No answer is queued for the project save: its failure is reported through the return
        // value.
        EXPECT_FALSE(handler->saveProject(disk.filePath("state.zrk")));

        disk.release();
        for (const QString& name : targets) {
            QFile file(disk.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.size(), 6000) << name.toStdString();
            // Comparing inside EXPECT_TRUE keeps a failure from printing two 6,000-byte arrays.
            EXPECT_TRUE(file.readAll() == oldBytes(name)) << name.toStdString();
        }
        EXPECT_EQ(filesIn(disk.filePath(".")), before);
        // The photograph lies on this disk, so it is closed and the worker thread is left to
        // become idle before the pass ends and another disk takes its turn.
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
    });
}

// The first Save has no name and asks for one; the second writes to the same file without a
// question.
TEST_F(FileHandlerExportTest, SaveAsksForANameOnceThenSavesUnderIt)
{
    host.modifications = 2;
    const QString target = folder.filePath(QStringLiteral("picture.png"));
    prompt->answerFile(target);
    EXPECT_TRUE(handler->fileSaveSlot());
    ASSERT_EQ(prompt->asked().size(), 1);
    // The default path is "picture" in the last folder.
    EXPECT_EQ(prompt->asked().first().directory, QDir::homePath() + "/picture");
    EXPECT_EQ(handler->savedPictureCount(), 2);
    EXPECT_FALSE(document->isModified());

    // Changes the picture between the two saves, so the file can show which of them wrote it last.
    scene.addRect(QRectF(40, 20, 10, 10), QPen(Qt::NoPen), QBrush(Qt::red));
    host.modifications = 5;
    EXPECT_TRUE(handler->fileSaveSlot());
    EXPECT_EQ(prompt->asked().size(), 1);
    EXPECT_EQ(handler->savedPictureCount(), 5);
    const QImage saved(target);
    EXPECT_EQ(saved.size(), QSize(60, 40));
    // The point (45, 25) lies inside the red rectangle, which covers x from 40 to 50 and y from 20
    // to 30. Red there proves that the second Save rewrote the file.
    EXPECT_EQ(saved.pixelColor(45, 25), QColor(Qt::red));
    EXPECT_EQ(prompt->unexpected(), 0);
}

// --- the trimap -------------------------------------------------------------------

TEST(Trimap, EveryStatusIsShownByItsClass)
{
    struct Case {
        const char* name;
        int status;
        QRgb colour;
    };
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0), grey = qRgb(128, 128, 128);
    // The class sits in the low bits (1 undecided, 2 keep, 4 delete, 8 blend) and the flags in 16,
    // 32 and 64. "Keep with every flag" is 2 + 16 + 32 + 64 = 114 and must still be white, so the
    // flags have to be ignored. A value with no class bit counts as undecided and is grey.
    const Case cases[] = {
        {"keep", 2, white},
        {"keep under a forced edge", 2 | 16, white},
        {"protected keep", 2 | 32, white},
        {"keep with every flag", 2 | 16 | 32 | 64, white},
        {"delete", 4, black},
        {"delete under a forced edge", 4 | 16, black},
        {"undecided", 1, grey},
        {"undecided under a forced edge", 1 | 16, grey},
        {"blend", 8, grey},
        {"blend, protected", 8 | 32, grey},
        {"no class", 0, grey},
    };
    // One row with a pixel per case, so the column number is the index into the table.
    QImage status(int(std::size(cases)), 1, QImage::Format_Indexed8);
    // An indexed pixel needs an entry in the colour table, and the values here go up to 114; 256
    // entries cover whatever a byte can hold.
    status.setColorCount(256);
    for (int i = 0; i < int(std::size(cases)); ++i) status.scanLine(0)[i] = uchar(cases[i].status);
    const QImage picture = trimap::fromStatus(status);
    ASSERT_EQ(picture.size(), status.size());
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        // pixel() looks the byte up in the colour table, so the colour can be right while the byte
        // below stays the status value.
        EXPECT_EQ(picture.pixel(i, 0), cases[i].colour);
        // The bytes themselves are kept.
        EXPECT_EQ(picture.constScanLine(0)[i], cases[i].status);
    }
}

TEST_F(FileHandlerTest, TheTrimapShowsEachPixelByItsClassWhateverItsFlags)
{
    const QString photo = photoFile(QStringLiteral("shots/beach.photo.png"));
    ASSERT_TRUE(openFile(photo));
    // The engine takes a status picture of every class, with the forced-edge
    // and protection flags on some pixels of each.
    QImage given = model->statusArray()->statusView().copy();
    // The order fixes the bands: columns 0 to 9 are undecided, 10 to 19 keep, 20 to 29 delete, 30
    // to 39 complex, and then it starts over. The expected colours further down use the same
    // order.
    const int classes[] = {ZvStatusUndecided, ZvStatusKeep, ZvStatusDelete, ZvStatusComplex};
    // Flags go by row: every third row is a forced edge and every fifth is protected, so row 15
    // has both. The pixel at x = 25, y = 9 becomes delete with a forced edge.
    for (int y = 0; y < given.height(); ++y)
        for (int x = 0; x < given.width(); ++x)
            given.scanLine(y)[x] = uchar(classes[(x / 10) % 4] | (y % 3 == 0 ? ZvStatusForcedEdge : 0) |
                                         (y % 5 == 0 ? ZvStatusProtected : 0));
    // The status is handed over as pending, so the test waits for the worker to become idle before
    // it reads the result back.
    model->statusArray()->setPendingStatus(given);
    ASSERT_TRUE(waitIdle(*thread));
    const QImage status = model->statusArray()->statusView().copy();

    prompt->answerButton(QMessageBox::Ok);
    handler->saveTrimapSlot();
    // The last suffix alone is replaced: "beach.photo.png" gives "beach.photo_trimap.png", in the
    // photograph's own folder.
    const QString expected = folder.filePath(QStringLiteral("shots/beach.photo_trimap.png"));
    ASSERT_EQ(prompt->asked().size(), 1);
    EXPECT_EQ(prompt->asked().first().title, "Save Trimap");
    EXPECT_EQ(prompt->asked().first().text, QStringLiteral("Save trimap to\n%1\n\nOK").arg(expected));
    EXPECT_EQ(prompt->asked().first().icon, QMessageBox::Information);

    // Converting to RGB32 makes the comparison independent of the pixel format in which the file
    // was stored.
    const QImage written = QImage(expected).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(written.size(), status.size());
    // Each column band is one class: keep white, delete black, the rest grey,
    // on the rows with flags as on those without.
    const QRgb colours[] = {qRgb(128, 128, 128), qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(128, 128, 128)};
    for (int y = 0; y < status.height(); ++y) {
        for (int x = 0; x < status.width(); ++x) {
            // Checks first that the engine kept the given status, flags included; otherwise a
            // wrong colour below could not be blamed on the trimap.
            ASSERT_EQ(status.constScanLine(y)[x], given.constScanLine(y)[x]) << x << "," << y;
            ASSERT_EQ(written.pixel(x, y), colours[(x / 10) % 4]) << x << "," << y;
        }
    }
}

// Without an open photograph there is no picture and no place to write to, so the slot returns
// without any message. With one, a failed write is told.
TEST_F(FileHandlerTest, AFailedTrimapIsToldAndNothingWithoutAPhotograph)
{
    handler->saveTrimapSlot();
    EXPECT_TRUE(prompt->asked().isEmpty());

    const QString photo = photoFile(QStringLiteral("photo.png"));
    ASSERT_TRUE(openFile(photo));
    // A folder where the trimap would go.
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("photo_trimap.png"))));
    prompt->answerButton(QMessageBox::Ok);
    handler->saveTrimapSlot();
    ASSERT_EQ(prompt->asked().size(), 1);
    EXPECT_TRUE(prompt->asked().first().text.endsWith("\n\nFailed"));
    EXPECT_EQ(prompt->asked().first().icon, QMessageBox::Warning);
    // The blocking folder is not listed, so the photograph is all that remains and no partial file
    // lies beside it.
    EXPECT_EQ(filesIn(folder.path()), QStringList{"photo.png"});
}

// --- a cut-out --------------------------------------------------------------------

TEST_F(FileHandlerTest, ACutoutIsSavedOverTheCheckerboard)
{
    QImage cutout(100, 90, QImage::Format_ARGB32);
    cutout.fill(Qt::transparent);
    // An opaque square from (60, 50) to (99, 89); the rest stays transparent, so the checkerboard
    // has to show through there.
    for (int y = 50; y < 90; ++y)
        for (int x = 60; x < 100; ++x) cutout.setPixel(x, y, qRgba(200, 30, 20, 255));

    const QString chosen = folder.filePath(QStringLiteral("mine"));
    prompt->answerFile(chosen, QStringLiteral("Cutouts (*.png)"));
    // The second argument supplies the suggestion: "photo.jpg" loses its suffix and gains
    // "Cutout", in the same folder.
    handler->exportCutout(cutout, folder.filePath(QStringLiteral("photo.jpg")));
    ASSERT_EQ(prompt->asked().size(), 1);
    const ScriptedPrompt::Asked& asked = prompt->asked().first();
    EXPECT_EQ(asked.title, "Save cutout");
    EXPECT_EQ(asked.directory, folder.filePath(QStringLiteral("photoCutout")));
    EXPECT_EQ(asked.filter, "Cutouts (*.png)");

    // The typed name had no suffix, so the file is expected with ".png" added. The reader's format
    // then confirms what kind of file it is.
    QImageReader reader(chosen + ".png");
    EXPECT_EQ(reader.format(), "png");
    const QImage saved = reader.read();
    ASSERT_EQ(saved.size(), cutout.size());
    // The cut-out is flattened onto the checkerboard, so no transparency is left in the file.
    EXPECT_FALSE(saved.hasAlphaChannel());
    struct Sample {
        QPoint at;
        QRgb colour;
    };
    // The background samples fit squares of 40 pixels: dividing both coordinates by 40 and adding
    // the whole parts gives white for an even sum and grey for an odd one. (45, 5) gives 1 + 0 and
    // is grey; (45, 45) gives 1 + 1 and is white. The last two points lie in the opaque square and
    // keep its colour.
    const Sample samples[] = {
        {{5, 5}, qRgb(255, 255, 255)},   {{45, 5}, qRgb(128, 128, 128)}, {{5, 45}, qRgb(128, 128, 128)},
        {{45, 45}, qRgb(255, 255, 255)}, {{85, 5}, qRgb(255, 255, 255)}, {{85, 85}, qRgb(200, 30, 20)},
        {{65, 55}, qRgb(200, 30, 20)},
    };
    for (const Sample& s : samples) EXPECT_EQ(saved.pixel(s.at), s.colour) << s.at.x() << "," << s.at.y();
    EXPECT_EQ(prompt->unexpected(), 0);
}

// Cancelling ends quietly after the dialog, while a failed write adds a warning.
TEST_F(FileHandlerTest, AFailedOrCancelledCutoutExport)
{
    QImage cutout(20, 20, QImage::Format_ARGB32);
    cutout.fill(Qt::red);
    prompt->answerFile(QString());
    handler->exportCutout(cutout);
    EXPECT_EQ(prompt->asked().size(), 1);

    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("taken.png"))));
    prompt->answerFile(folder.filePath(QStringLiteral("taken.png")));
    prompt->answerButton(QMessageBox::Ok);
    handler->exportCutout(cutout);
    // One question from the cancelled export and two from the failed one, counted on the same
    // prompt; the warning is therefore at index 2.
    ASSERT_EQ(prompt->asked().size(), 3);
    EXPECT_EQ(prompt->asked().at(2).icon, QMessageBox::Warning);
    EXPECT_EQ(prompt->unexpected(), 0);
    EXPECT_TRUE(filesIn(folder.path()).isEmpty());
}
