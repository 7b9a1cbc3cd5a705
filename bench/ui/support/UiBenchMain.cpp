// The main of the user-facing benchmark programs: a Qt application on the
// offscreen platform (unless the caller chose one), settings and state in a
// temporary folder rather than the user's own, and a prompt that stops the
// run if anything measured asks the user a question.

#include "import/BoundedImageReading.h"
#include "memory/FreedMemory.h"
#include "prompt/Prompt.h"
#include "support/TemporaryHome.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

class NoQuestions : public Prompt {
public:
    PromptAnswer message(const PromptMessage& request) override { fail(request.text); }
    QString openFileName(PromptFileRequest&) override { fail(QStringLiteral("a file to open")); }
    QString saveFileName(PromptFileRequest&) override { fail(QStringLiteral("a file to save")); }
    QColor colour(const QColor&, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override
    {
        fail(QStringLiteral("a colour"));
    }
    bool print(QPrinter&, QWidget*, const PromptPrintRequest&) override { fail(QStringLiteral("printing")); }
    int exec(QDialog&) override { fail(QStringLiteral("a dialog")); }

private:
    [[noreturn]] static void fail(const QString& what)
    {
        std::fprintf(stderr, "a benchmark asked the user: %s\n", qPrintable(what));
        std::abort();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // As the program does: what is measured is what users meet.
    freedmemory::shareFreedMemoryBetweenThreads();
    pointFoldersAtTemporaryHome();
    QApplication app(argc, argv);
    // Pictures as large as the program reads them (Qt's own limit would
    // refuse the read-back of a large canvas's final image).
    usePictureAllocationLimit();
    QCoreApplication::setOrganizationName(QStringLiteral("OrvaneTech"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    NoQuestions prompt;
    Prompt::install(&prompt);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Prompt::install(nullptr);
    return 0;
}
