// A large composition saved and previewed by the built program in a real
// window, as a user does it, beside another build of the program (the
// previous main, say) driven the same way: run under xvfb-run, with xdotool
// and python3-xlib as the window tests use them.
//
// Each case starts a fresh program and makes the composition by the same keys,
// clicks and drops in either program: a photograph of 10000 x 10000 chosen as
// the backdrop in the canvas settings (the canvas takes its size), two large
// photographs dropped and finished, untouched, into cut-outs, a text and a
// speech bubble. Then, from the key on, it times one output: Ctrl+S into a
// PNG, a JPEG or a PDF until the file is there whole (the save writes it under
// its name last), or the preview (Ctrl+Shift+P) until the window is free
// again (its dialog is answered at once under the tests' switches; the
// program's own reports tell the end of its progress or of the turn that
// held the window). The
// photographs are drawn here (gradients, soft shapes and grain), not the ones
// the render was tuned on.
//
// Counters: total_ms (the output, from its key), turn_ms (the longest the
// program's event loop held meanwhile, from its own reports), idle_ms (the
// longest turn of the idle program over a second: the machine's load alone),
// rss_before_mb and rss_after_mb (the program's resident memory just before
// the output's key, and once it has settled after the output, the window
// free again), peak_mb (its largest resident memory over the run).
//   BM_Output/<program>/<output>, program "now" (this build) or "previous"
//   (the program TESSALY_PREVIOUS_PROGRAM names, a tests' build of it,
//   tessaly-under-test, which hears the tests' switches; skipped without it).
// Say the machine's load (uptime) with the figures; run the two programs one
// after the other in one sitting (the cases alternate). A wait that does not
// come ends the program's later waits at once (the window tests' guard): run
// each case on its own (--benchmark_filter) for a table that a failed case
// does not cut short.

#include "ProgramRun.h"
#include "ReportingProgram.h"
#include "testing/LargePictures.h"
#include "testing/ProcessMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>

namespace {

constexpr int kHungMs = 600000;

// The photographs, made once in the build's test data: the backdrop and two
// cut-outs' photographs, each of another grain.
QString photograph(const char* name, QSize size)
{
    const QString path = QStringLiteral(TESSALY_TEST_DATA_DIR "/composition-") + QLatin1String(name) + ".jpg";
    if (QFileInfo::exists(path)) return path;
    QDir().mkpath(QFileInfo(path).path());
    QImage picture = largepictures::photograph(size);
    // Another grain for each: the rows of the generator shifted.
    if (QLatin1String(name) != QLatin1String("backdrop")) picture = picture.mirrored(name[0] == 'a', true);
    const QString part = path + ".part";
    QImageWriter writer(part, "jpeg");
    writer.setQuality(92);
    if (!writer.write(picture) || !QFile::rename(part, path)) return QString();
    return path;
}

enum class Output { Png, Jpeg, Pdf, Preview };

const char* outputName(Output output)
{
    switch (output) {
    case Output::Png: return "Png";
    case Output::Jpeg: return "Jpeg";
    case Output::Pdf: return "Pdf";
    case Output::Preview: return "Preview";
    }
    return "";
}

const char* suffix(Output output)
{
    switch (output) {
    case Output::Png: return "png";
    case Output::Jpeg: return "jpg";
    case Output::Pdf: return "pdf";
    case Output::Preview: return "png";
    }
    return "";
}

// A figure of the process's status in /proc, in megabytes ("VmRSS:", "VmHWM:").
double statusMb(const QProcess& process, const char* field)
{
    return double(processmemory::statusKilobytes(field, QString::number(process.processId()))) / 1024;
}

// The processor time the process has used, in milliseconds.
double processorMs(const QProcess& process)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // The fields after the name, which may hold spaces: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000 / ticks;
}

// Resident memory once the program has settled after an output: for two
// seconds the same within a megabyte and hardly a processor's tenth at work
// (the composition's own final picture, put off during the output, is made
// afterwards and holds memory while it is), read every quarter of a second
// for a minute at most.
double residentOnceSettled(ReportingProgram& program)
{
    struct Reading {
        qint64 at;
        double resident;
        double processor;
    };
    QList<Reading> readings;
    const qint64 until = monotonicMs() + 60000;
    waitUntil([&] {
        const qint64 next = monotonicMs() + 250;
        waitUntil([&] { return monotonicMs() > next; });
        const Reading now{monotonicMs(), statusMb(program.process(), "VmRSS:"), processorMs(program.process())};
        readings.append(now);
        while (readings.size() > 1 && now.at - readings.at(1).at >= 2000) readings.removeFirst();
        const Reading& first = readings.constFirst();
        if (now.at - first.at < 2000) return now.at > until;
        const bool still = std::all_of(readings.cbegin(), readings.cend(),
                                       [&](const Reading& r) { return std::abs(r.resident - now.resident) <= 1; });
        return (still && now.processor - first.processor < 0.1 * double(now.at - first.at)) || now.at > until;
    });
    return readings.isEmpty() ? -1 : readings.constLast().resident;
}

qint64 idleTurn(ReportingProgram& program)
{
    const qsizetype from = program.mark();
    const qint64 until = monotonicMs() + 1000;
    waitUntil([&] { return monotonicMs() > until; });
    return program.longestStall(from);
}

void BM_Output(benchmark::State& state, const QString& executable, Output output)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X server: run under xvfb-run");
        return;
    }
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        state.SkipWithError("no such program (TESSALY_PREVIOUS_PROGRAM names the other one)");
        return;
    }
    const QString backdrop = photograph("backdrop", QSize(10000, 10000));
    const QString first = photograph("a-cutout", QSize(6000, 4000));
    const QString second = photograph("b-cutout", QSize(6000, 4000));
    if (backdrop.isEmpty() || first.isEmpty() || second.isEmpty()) {
        state.SkipWithError("the photographs could not be made");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir folder;
        const QString saved = folder.filePath(QStringLiteral("composition.") + QLatin1String(suffix(output)));
        ProgramRun run;
        reportingInRealWindow(run, saved, backdrop, false);
        run.environment().insert("TESSALY_BENCH_PROGRAM", executable);
        ReportingProgram program(run);
        const auto fail = [&](const std::string& why) {
            state.SkipWithError((why + "\n" + program.all().right(3000).toStdString()).c_str());
        };
        if (!program.start({}) || settledScreen(importScreen).isNull()) return fail("no window");
        // The backdrop, through the canvas settings: the canvas takes its size.
        program.key(QStringLiteral("s"));
        const QRegularExpressionMatch buttons = program.waitFor(
            QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
        if (!buttons.hasMatch()) return fail("no canvas settings");
        program.click(pointOf(buttons.captured(1)));
        if (!program.waitFor(QStringLiteral("canvas settings size=10000x10000"), kHungMs).hasMatch())
            return fail("no backdrop");
        program.click(pointOf(buttons.captured(2)));
        if (!program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch()) return fail("settings stayed");
        // Two photographs dropped and finished, untouched, into cut-outs.
        for (const QString& photo : {first, second}) {
            XdndDrop drop(middleOf(program.window()), photo);
            if (!drop.accepted()) return fail("the drop was refused");
            if (!program.waitFor(QStringLiteral("idle tab=2 photo=1"), kHungMs).hasMatch()) return fail("no photo");
            program.key(QStringLiteral("Return"));
            if (!program.waitFor(QStringLiteral("idle tab=8 photo=0"), kHungMs).hasMatch()) return fail("no cut-out");
        }
        // A text and a speech bubble, typed into.
        program.key(QStringLiteral("ctrl+shift+t"));
        xdotool({"type", "--delay", "20", "Summer by the lake"});
        program.key(QStringLiteral("ctrl+shift+s"));
        xdotool({"type", "--delay", "20", "What a day!"});
        if (settledScreen(importScreen).isNull()) return fail("the screen never came to rest");
        const qint64 idle = idleTurn(program);
        const double before = statusMb(program.process(), "VmRSS:");

        const qsizetype from = program.mark();
        qint64 pressed = 0;
        bool done = false;
        if (output == Output::Preview) {
            // The preview's dialog is answered at once under the tests'
            // switches: the preview is through when the window is free
            // again, which its own reports tell (the end of its progress, or
            // the end of a turn that held it), read a few seconds on.
            pressed = program.key(QStringLiteral("ctrl+shift+p"));
            const QRegularExpression free(QStringLiteral(R"((?:window free at|stall \d+ ms until) (\d+))"));
            qint64 end = 0;
            qint64 quietSince = 0;
            done = waitUntil(
                [&] {
                    qint64 latest = 0;
                    QRegularExpressionMatchIterator each = free.globalMatch(program.all(), from);
                    while (each.hasNext()) latest = std::max(latest, each.next().captured(1).toLongLong());
                    if (latest > end) {
                        end = latest;
                        quietSince = monotonicMs();
                    }
                    return end > pressed && monotonicMs() - quietSince > 3000;
                },
                kHungMs);
            done = done && end > pressed;
            if (done) {
                state.counters["total_ms"] = double(end - pressed);
                state.counters["turn_ms"] = double(program.longestStall(from));
                state.counters["idle_ms"] = double(idle);
                state.counters["rss_before_mb"] = before;
                state.counters["rss_after_mb"] = residentOnceSettled(program);
                state.counters["peak_mb"] = statusMb(program.process(), "VmHWM:");
                program.process().kill();
                program.process().waitForFinished();
                continue;
            }
        } else {
            pressed = program.key(QStringLiteral("ctrl+s"));
            done = waitUntil([&] { return QFileInfo::exists(saved) || program.process().state() != QProcess::Running; },
                             kHungMs) &&
                   QFileInfo::exists(saved);
        }
        const qint64 total = monotonicMs() - pressed;
        if (!done) return fail("the output never came");
        const double after = residentOnceSettled(program);
        // A turn that lasted to the output's end is reported once the event
        // loop turns again: a while later, with a new text by its key (taken
        // once the window takes keys).
        program.key(QStringLiteral("ctrl+shift+t"));
        program.waitFor(QStringLiteral("texts n="), kHungMs);
        state.counters["total_ms"] = double(total);
        state.counters["turn_ms"] = double(program.longestStall(from));
        state.counters["idle_ms"] = double(idle);
        state.counters["rss_before_mb"] = before;
        state.counters["rss_after_mb"] = after;
        state.counters["peak_mb"] = statusMb(program.process(), "VmHWM:");
        program.process().kill();
        program.process().waitForFinished();
    }
}

[[maybe_unused]] const bool registered = [] {
    const QString now = QStringLiteral(TESSALY_PROGRAM);
    const QString previous = qEnvironmentVariable("TESSALY_PREVIOUS_PROGRAM");
    for (const Output output : {Output::Png, Output::Jpeg, Output::Pdf, Output::Preview})
        for (const auto& [program, name] : {std::pair{previous, "previous"}, std::pair{now, "now"}})
            benchmark::RegisterBenchmark(
                (std::string("BM_Output/") + name + "/" + outputName(output)).c_str(),
                [program = program, output](benchmark::State& state) { BM_Output(state, program, output); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

}  // namespace
