// PDF output and printing of the composition.

#include "CompositionTestSupport.h"
#include "document/BlingObject.h"
#include "testing/ScriptedPrompt.h"
#include "testing/Xdotool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLocale>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Saves or prints a small green scene through a BlingObject into a temporary folder, then lets the
// external tools pdfinfo and pdftoppm read the page size, page count and pixels back, so the
// checks rest on the finished PDF. Scene and canvas must be set before output. For printing, the
// shared printer is configured and the prompt's answers are queued before printSlot runs. The
// default locale and the override cursor are global to the process, so the locale is restored by a
// scope object and the cursor is checked after printing. The placement arithmetic is tested
// separately, without a document.
struct PdfInfo {
    double width = 0;  // points
    double height = 0;
    int pages = 0;
};

// If the tool fails or prints something else, the fields stay 0 and the callers' size and page
// checks fail; no error is reported from here.
PdfInfo readPdfInfo(const QString& file)
{
    QProcess process;
    process.start("pdfinfo", {file});
    waitForEnd(process);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    PdfInfo info;
    const QRegularExpressionMatch size = QRegularExpression(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)").match(out);
    if (size.hasMatch()) {
        info.width = size.captured(1).toDouble();
        info.height = size.captured(2).toDouble();
    }
    const QRegularExpressionMatch pages = QRegularExpression(R"(Pages:\s+(\d+))").match(out);
    if (pages.hasMatch()) info.pages = pages.captured(1).toInt();
    return info;
}

// At 20 dots per inch a landscape A4 page is about 234 x 165 pixels, enough to sample colours. The
// file name is the same on each call, so a later page replaces an earlier one in that folder. A
// failed run without an older page gives a null image, hence the callers' isNull checks.
QImage renderPdf(const QString& file, const QString& folder)
{
    QProcess process;
    const QString prefix = folder + "/page";
    // With -singlefile the output is exactly prefix.png; without it a page number would be added
    // and the image below not found.
    process.start("pdftoppm", {"-r", "20", "-png", "-singlefile", file, prefix});
    waitForEnd(process);
    return QImage(prefix + ".png");
}

// Restores in the destructor, so a failed ASSERT that leaves the test early doesn't pass its
// locale on to the next test.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

class PdfOutput : public testing::Test {
protected:
    void SetUp() override
    {
        document.setScene(&scene);
        document.setCanvasRect(QRect(0, 0, 400, 300));
        // The whole canvas green.
        scene.addRect(QRectF(0, 0, 400, 300), QPen(Qt::NoPen), QBrush(QColor(0, 200, 0)));
    }
    // Members are destroyed in reverse order, the scene before the document. Detaching here keeps
    // the document from holding a scene that is already gone.
    void TearDown() override { document.setScene(nullptr); }

    QTemporaryDir folder;
    BlingObject document;
    QGraphicsScene scene;
};

}  // namespace

TEST_F(PdfOutput, PaperFollowsTheLocaleAndTheCanvasShape)
{
    // The locale chooses the paper and the canvas shape its direction. Points are 1/72 inch:
    // Letter is 11 x 8.5 inches, so 792 x 612, and the 297 mm of A4 are 841.9, within the
    // tolerance of 1.
    struct Case {
        QLocale locale;
        QRect canvas;
        double width, height;  // points
    };
    const std::vector<Case> cases = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QRect(0, 0, 400, 300), 792, 612},  // Letter, landscape
        {QLocale(QLocale::German, QLocale::Germany), QRect(0, 0, 400, 300), 842, 595},        // A4, landscape
        {QLocale(QLocale::English, QLocale::Australia), QRect(0, 0, 400, 300), 842, 595},     // A4 there too
        {QLocale(QLocale::German, QLocale::Germany), QRect(0, 0, 300, 400), 595, 842},        // A4, portrait
        {QLocale(QLocale::English, QLocale::UnitedStates), QRect(0, 0, 300, 300), 612, 792},  // square: portrait
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString() + " " + std::to_string(c.canvas.width()));
        LocaleScope locale(c.locale);
        document.setCanvasRect(c.canvas);
        // A new name for each case, so that pdfinfo can't read the page of the case before.
        const QString file = folder.filePath(QString("out%1.pdf").arg(n++));
        ASSERT_TRUE(document.saveToPDF(file));
        const PdfInfo info = readPdfInfo(file);
        EXPECT_EQ(info.pages, 1);
        EXPECT_NEAR(info.width, c.width, 1.0);
        EXPECT_NEAR(info.height, c.height, 1.0);
    }
}

TEST_F(PdfOutput, PageShowsTheCompositionCentredKeepingItsShape)
{
    LocaleScope locale(QLocale(QLocale::German, QLocale::Germany));
    const QString file = folder.filePath("out.pdf");
    ASSERT_TRUE(document.saveToPDF(file));
    const QImage page = renderPdf(file, folder.path());
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.width(), page.height());
    // The 4:3 picture fills the landscape page's height, centred: green in the
    // middle, the page's white beside it.
    EXPECT_TRUE(nearColour(page.pixel(page.width() / 2, page.height() / 2), qRgb(0, 200, 0), 20));
    // At the full height of 595 points a 4:3 picture is about 794 wide, which leaves some 24
    // points on each side, or 6 to 7 pixels at this resolution. The third pixel from either edge
    // thus lies within the white strip.
    EXPECT_TRUE(nearColour(page.pixel(2, page.height() / 2), qRgb(255, 255, 255), 20));
    EXPECT_TRUE(nearColour(page.pixel(page.width() - 3, page.height() / 2), qRgb(255, 255, 255), 20));
}

TEST_F(PdfOutput, PaperSizeModeUsesTheChosenPageWholly)
{
    document.setPhysicalCanvasSizeMM(QSizeF(148, 210));
    document.setUsePaperSize(true);
    document.setQPrinterPageSize(QPageSize::A5);
    // The width becomes 1200 units and the height follows the paper's shape: 210 * 1200 / 148 is
    // 1702.7, rounded to 1703.
    EXPECT_EQ(document.canvasRect().size(), QSize(qRound(148 * 1200.0 / 148), qRound(210 * 1200.0 / 148)));
    // The rectangle from SetUp covers only 400 x 300 of the enlarged canvas, so the new area needs
    // its own green.
    scene.addRect(QRectF(document.canvasRect()), QPen(Qt::NoPen), QBrush(QColor(0, 200, 0)));
    const QString file = folder.filePath("a5.pdf");
    ASSERT_TRUE(document.saveToPDF(file));
    const PdfInfo info = readPdfInfo(file);
    EXPECT_NEAR(info.width, 420, 1.0);
    EXPECT_NEAR(info.height, 595, 1.0);
    // Stretched over the whole page: green up to the corners.
    const QImage page = renderPdf(file, folder.path());
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(nearColour(page.pixel(1, 1), qRgb(0, 200, 0), 20));
    EXPECT_TRUE(nearColour(page.pixel(page.width() - 2, page.height() - 2), qRgb(0, 200, 0), 20));
}

TEST_F(PdfOutput, UnwritablePlaceReturnsFalseAndLeavesNoFile)
{
    // A plain file where the path needs a folder makes writing fail for every user, even one whom
    // folder permissions don't stop.
    QFile blocker(folder.filePath("plain-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = folder.filePath("plain-file/out.pdf");
    EXPECT_FALSE(document.saveToPDF(file));
    EXPECT_FALSE(QFile::exists(file));
    // Hidden files are listed too, so that a temporary file left under a dot name would show up.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"plain-file"}));

    // An empty canvas has nothing to print: no file either.
    document.setCanvasRect(QRect());
    const QString empty = folder.filePath("empty.pdf");
    EXPECT_FALSE(document.saveToPDF(empty));
    EXPECT_FALSE(QFile::exists(empty));
}

TEST_F(PdfOutput, PendingChangesAreProcessedFirst)
{
    document.setSharpenValue(1);
    // Makes sure there really is something pending; otherwise the checks after saving would prove
    // nothing.
    ASSERT_TRUE(document.isRestartPending());
    ASSERT_TRUE(document.saveToPDF(folder.filePath("out.pdf")));
    // Both must be false on return: the restart was not only begun but also finished before
    // saveToPDF came back.
    EXPECT_FALSE(document.isRestartPending());
    EXPECT_FALSE(document.isProcessing());
}

TEST(PrintTarget, PictureKeepsItsSizeShrinksToFitOrTakesItsPhysicalSize)
{
    struct Case {
        QSize picture;
        QRect viewport;
        bool paper;
        QRect want;
    };
    // QRect::center() works with right = left + width - 1 and drops the half, so 0 to 999 gives
    // 499.
    const QRect page(0, 0, 1000, 800);  // centre (499, 399)
    // A picture that fits is not enlarged. A larger one shrinks by the smaller ratio: 2000 x 1000
    // by min(0.5, 0.8) gives 1000 x 500, and its top is (800 - 500) / 2 = 150. In paper mode the
    // pixel size is ignored: 200 mm at 10 pixels per mm make 2000, wider than the page, so left is
    // (1000 - 2000) / 2 = -500.
    const std::vector<Case> cases = {
        {{100, 100}, page, false, QRect(450, 350, 100, 100)},
        {{2000, 1000}, page, false, QRect(0, 150, 1000, 500)},
        {{500, 1600}, page, false, QRect(375, 0, 250, 800)},
        {{100, 100}, page, true, QRect(-500, -100, 2000, 1000)},  // 200 x 100 mm at 10 pixels per mm
    };
    for (const Case& c : cases) {
        const QRect got = BlingObject::printTargetRect(c.picture, c.viewport, c.paper, QSizeF(200, 100), 10.0, 10.0);
        EXPECT_EQ(got, c.want) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(got.center(), page.center());
    }
}

TEST_F(PdfOutput, PrintGoesThroughThePromptAndRestoresTheCursor)
{
    ScriptedPrompt prompt;
    const QString file = folder.filePath("printed.pdf");
    // A reference to the document's own printer: the format and file name set here hold for both
    // printSlot calls.
    QPrinter& printer = document.printer();
    EXPECT_EQ(&printer, &document.printer());  // one printer for the run
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);

    // The refused dialog comes first, while the file can't exist yet, so its absence shows that
    // nothing was printed.
    prompt.answerPrint(false);
    document.printSlot();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    prompt.answerPrint(true);
    document.printSlot();
    // Null means that each override cursor set on the way was taken back, after a finished print
    // as after a cancelled one.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(readPdfInfo(file).pages, 1);
    const QImage page = renderPdf(file, folder.path());
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(nearColour(page.pixel(page.width() / 2, page.height() / 2), qRgb(0, 200, 0), 20));

    // Stops the test before at(0) would read from an empty list.
    ASSERT_EQ(prompt.asked().size(), 2);
    EXPECT_EQ(prompt.asked().at(0).kind, ScriptedPrompt::Asked::Print);
    EXPECT_EQ(prompt.asked().at(0).title, "Print Image");
    EXPECT_EQ(prompt.unexpected(), 0);
}

// A print whose printer cannot print (none chosen that is there, nowhere to
// print into) says so at once: nothing is rendered for it. A printer that
// can print has the composition rendered.
TEST_F(PdfOutput, APrinterThatCannotPrintIsFoundBeforeAnythingIsRendered)
{
    ScriptedPrompt prompt;
    int renders = 0;
    // Context object of the connection. It is declared after renders and so destroyed first, which
    // ends the connection before the counter goes; the document outlives both.
    QObject counting;
    QObject::connect(&document, &BlingObject::aboutToRender, &counting, [&] { ++renders; });
    // printerName is used for the native format only. The PDF cases differ just in the file name.
    struct Case {
        const char* name;
        QPrinter::OutputFormat format;
        QString printerName;
        QString file;
    };
    const Case cases[] = {
        {"a printer that is not there", QPrinter::NativeFormat, QStringLiteral("no printer of this name"), QString()},
        {"no file to print into", QPrinter::PdfFormat, QString(), QString()},
        {"a file in no folder", QPrinter::PdfFormat, QString(), folder.filePath(QStringLiteral("none/printed.pdf"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPrinter& printer = document.printer();
        printer.setOutputFormat(c.format);
        if (c.format == QPrinter::NativeFormat) printer.setPrinterName(c.printerName);
        printer.setOutputFileName(c.file);
        // Read back once all settings are made: if they left another format, the case no longer
        // tests what its name says. Skipping before the answers are queued leaves none behind for
        // the next case.
        if (printer.outputFormat() != c.format) continue;  // a printer name Qt refuses by itself
        prompt.answerPrint(true);
        prompt.answerButton(QMessageBox::Ok);
        // The prompt's list grows across the cases, so only the difference counts: one print
        // dialog and one message.
        const qsizetype asked = prompt.asked().size();
        document.printSlot();
        ASSERT_EQ(prompt.asked().size(), asked + 2);
        EXPECT_EQ(prompt.asked().last().kind, ScriptedPrompt::Asked::Message);
        EXPECT_EQ(prompt.asked().last().text, "The picture could not be printed.");
        // The counter is not reset between cases, so it has to stay 0 through all of them.
        EXPECT_EQ(renders, 0) << "the composition was rendered for a printer that cannot print";
    }
    const QString file = folder.filePath(QStringLiteral("printed.pdf"));
    document.printer().setOutputFormat(QPrinter::PdfFormat);
    document.printer().setOutputFileName(file);
    prompt.answerPrint(true);
    document.printSlot();
    // Shows that the counter works at all; without this print, a signal that never came would let
    // the zero checks above pass.
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(prompt.unexpected(), 0);
}
