// zvdev scale IN OUT --factor F

#include "args.h"
#include "commands.h"
#include "image_io.h"

#include "zorvec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const usage = "usage: zvdev scale IN OUT --factor F\n";

/** Parses a whole decimal integer of at least 1. */
/** The factors the engine has kernels for; any other would be taken as the
 *  next one up and leave part of the output unwritten, so it is refused. */
bool parseFactor(const char* text, int& factor) {
    return zvdev::parseInt(text, 1, 8, factor) && (factor == 1 || factor == 2 || factor == 4 || factor == 8);
}

const char* resultName(ZvResult result) {
    switch (result) {
    case ZvOk: return "ok";
    case ZvUnsupportedFormat: return "unsupported format or size";
    case ZvFailed: return "failed";
    default: return "unexpected result";
    }
}

} // namespace

int runScale(int argc, char** argv) {
    const char* inPath = nullptr;
    const char* outPath = nullptr;
    int factor = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--factor") == 0) {
            if (i + 1 >= argc || !parseFactor(argv[i + 1], factor)) {
                std::fprintf(stderr, "zvdev scale: --factor must be 1, 2, 4 or 8\n%s", usage);
                return 2;
            }
            ++i;
        } else if (!inPath) {
            inPath = argv[i];
        } else if (!outPath) {
            outPath = argv[i];
        } else {
            std::fprintf(stderr, "zvdev scale: unexpected argument '%s'\n%s", argv[i], usage);
            return 2;
        }
    }
    if (!inPath || !outPath || factor == 0) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }

    zvdev::PixelBuffer source;
    if (!zvdev::loadImageFor("scale", inPath, source)) return 1;

    // The destination as the host sizes it: ceil(size / factor) each way.
    zvdev::PixelBuffer destination =
        zvdev::PixelBuffer::allocate((source.width + factor - 1) / factor, (source.height + factor - 1) / factor);

    const auto start = std::chrono::steady_clock::now();
    const ZvResult result = ZvScaleImage(destination.image(), source.image());
    const auto stop = std::chrono::steady_clock::now();
    const double milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();

    if (result != ZvOk) {
        std::fprintf(stderr, "zvdev scale: ZvScaleImage %dx%d -> %dx%d returned %d (%s)\n", source.width, source.height,
                     destination.width, destination.height, result, resultName(result));
        return 1;
    }
    std::string error;
    if (!zvdev::savePng(outPath, destination, error)) {
        std::fprintf(stderr, "zvdev scale: %s\n", error.c_str());
        return 1;
    }
    std::printf("scaled %s (%dx%d) by %d to %s (%dx%d) in %.3f ms\n", inPath, source.width, source.height, factor,
                outPath, destination.width, destination.height, milliseconds);
    return 0;
}
