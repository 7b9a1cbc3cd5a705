// zvdev classify PHOTO [--threads N] [--texture W] [--bits B] [--t T] [--level L]
//
// Runs the global classification on a photograph: the texture pass (one work
// item per colour component on the worker pool), the key histograms and
// floods of all seven levels, and the partition of one level. Prints the
// class count of every level, a digest of the partition and the time each
// stage took. The digest does not depend on the number of threads.

#include "args.h"
#include "commands.h"
#include "digest.h"
#include "image_io.h"

#include "analysis/GlobalClassification.h"
#include "analysis/TextureFilter.h"
#include "core/ImageTypes.h"
#include "core/ProcessorCount.h"
#include "core/WorkerPool.h"
#include "session/AnalysisDriver.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using zvdev::millisecondsSince;
using zvdev::parseFloat;
using zvdev::parseInt;

// The ranges and defaults in this text repeat literals in runClassify, so change both together.
const char* const usage = "usage: zvdev classify PHOTO [--threads N] [--texture W] [--bits B] [--t T] [--level L]\n"
                          "  --threads N  worker threads (default: one per processor)\n"
                          "  --texture W  texture window, 0 for off (default 2)\n"
                          "  --bits B     texture bit depth 0..8 (default 7)\n"
                          "  --t T        texture quantile 0..0.5 (default 0.1667)\n"
                          "  --level L    level to partition, 0..6 (default 0)\n";

} // namespace

// Runs the stages in a fixed order, each feeding the next: pixels to texture keys, keys to the
// classification of all levels, and that to the labels of one level. Returns 0 on success, 2 for
// bad arguments and 1 when loading or a stage fails.
int runClassify(int argc, char** argv) {
    const char* path = nullptr;
    // Stays 0 unless the option is given, which leaves the processor count alone.
    int threads = 0;
    int window = 2;
    int bits = 7;
    int level = 0;
    // The exact sixth that the usage text rounds to 0.1667.
    float t = 1.0f / 6.0f;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        // Tested before each ++i, so an option at the end of the line is refused instead of
        // reading past the arguments.
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (std::strcmp(option, "--threads") == 0)
            ok = hasValue && parseInt(argv[++i], 1, 1024, threads);
        else if (std::strcmp(option, "--texture") == 0)
            ok = hasValue && parseInt(argv[++i], 0, 64, window);
        else if (std::strcmp(option, "--bits") == 0)
            ok = hasValue && parseInt(argv[++i], 0, 8, bits);
        else if (std::strcmp(option, "--t") == 0)
            ok = hasValue && parseFloat(argv[++i], 0.0f, 0.5f, t);
        else if (std::strcmp(option, "--level") == 0)
            ok = hasValue && parseInt(argv[++i], 0, 6, level);
        else if (option[0] == '-' && option[1] == '-')
            ok = false;
        else if (!path)
            path = option;
        else
            ok = false;
        // The option was saved before i moved on to its value, so "--bits 9" is reported as
        // '--bits', not as '9'.
        if (!ok) {
            std::fprintf(stderr, "zvdev classify: bad argument '%s'\n%s", option, usage);
            return 2;
        }
    }
    if (!path) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }

    zvdev::PixelBuffer photo;
    auto start = std::chrono::steady_clock::now();
    if (!zvdev::loadImageFor("classify", path, photo)) return 1;
    const double loadMs = millisecondsSince(start);

    // The override has to come before processorCount, whose result is both printed and handed to
    // the texture pass.
    if (threads > 0) zorvec::platform::setProcessorCountOverride(threads);
    const int workers = zorvec::platform::processorCount();
    std::printf("image %s: %d x %d, %d worker thread%s\n", path, photo.width, photo.height, workers,
                workers == 1 ? "" : "s");
    std::printf("%-22s %9.1f ms\n", "load", loadMs);

    // Engine failures arrive as exceptions of three kinds, and each ends in exit code 1. Stage
    // lines printed before the throw remain on stdout.
    try {
        // Dimensions go rows first here and in the arrays below. The stride is converted from
        // bytes to four-byte pixels: 2560 bytes become 640.
        const tamrel::ColourImage image = tamrel::viewOf(reinterpret_cast<tamrel::ColourPixel*>(photo.bytes.data()),
                                                         photo.height, photo.width, photo.stride / 4);
        classification::FeatureArray keys(photo.height, photo.width);

        // Texture pass: key components i and i + 3 from colour component 2 - i.
        start = std::chrono::steady_clock::now();
        classification::PoolControl pool;
        // Called even when the window is 0, because the classification below takes its input from
        // keys either way.
        classification::computeTextureKeys(image, keys, window, bits, t, pool, workers);
        char label[64];
        if (window > 0)
            std::snprintf(label, sizeof label, "texture (w %d, %d bits)", window, bits);
        else
            std::snprintf(label, sizeof label, "texture (off)");
        std::printf("%-22s %9.1f ms\n", label, millisecondsSince(start));

        classification::GlobalClassification gc;
        // The keys must be complete by now. Loading them into the classifier is left out of the
        // classify time.
        gc.reset(keys);
        start = std::chrono::steady_clock::now();
        gc.classify(ProgressRange());
        std::printf("%-22s %9.1f ms\n", "classify (7 levels)", millisecondsSince(start));

        // Allocated before the clock restarts, so the partition time leaves it out.
        classification::LabelArray labels(photo.height, photo.width);
        start = std::chrono::steady_clock::now();
        // Must follow classify, which prepares the levels. The call fills labels and returns the
        // class count printed at the end.
        const int classes = gc.partition(level, labels, ProgressRange());
        // Taken before the label is formatted, so that work is not counted.
        const double partitionMs = millisecondsSince(start);
        std::snprintf(label, sizeof label, "partition (level %d)", level);
        std::printf("%-22s %9.1f ms\n", label, partitionMs);

        // The loop follows kLevels, but the 0 to 6 limit on --level and the "7 levels" text are
        // literals that must be kept in step with it.
        for (int l = 0; l < classification::GlobalClassification::kLevels; ++l)
            std::printf("level %d: %8zu keys %8d classes\n", l, gc.map(l).size(), gc.classCount(l));
        // The digest covers the labels of the chosen level alone, so compare digests only between
        // runs with the same --level and texture settings.
        std::printf("partition level %d: %d classes, digest %016llx\n", level, classes,
                    static_cast<unsigned long long>(zvdev::digest(labels)));
    } catch (const ZvExCancel&) {
        std::fprintf(stderr, "zvdev classify: cancelled\n");
        return 1;
    } catch (const char* message) {
        std::fprintf(stderr, "zvdev classify: %s\n", message);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvdev classify: %s\n", e.what());
        return 1;
    }
    return 0;
}
