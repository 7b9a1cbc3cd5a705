// zvdev segment PHOTO [--threads N]
//
// Runs the texture pass and the per-channel segmentation of a photograph at
// the engine's default settings for its size, stage by stage, and prints
// each stage's time, the label count and digests of the level image and of
// the labels (the digests do not depend on the number of threads).

#include "args.h"
#include "commands.h"
#include "digest.h"
#include "image_io.h"

#include "core/ProcessorCount.h"
#include "session/AnalysisDriver.h"
#include "session/ClassificationState.h"
#include "session/Variables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {
// Times the texture pass and then the segmentation of one photograph, stage by stage. The
// arguments and the thread count are settled first, then a classification state is built over the
// loaded pixels and given the variables. The stages run in a fixed order on that shared state,
// each told whether anything before it changed, and the label count and digests are printed last.
const char* const usage = "usage: zvdev segment PHOTO [--threads N]\n";
}

int runSegment(int argc, char** argv) {
    std::string input;
    int threads = 0;
    if (!zvdev::parsePhotoArguments(argc, argv, 1024, input, threads)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Zero means that --threads was not given, which leaves the engine's own count. The override
    // is set before any engine work starts.
    if (threads > 0) zorvec::platform::setProcessorCountOverride(threads);

    zvdev::PixelBuffer photo;
    if (!zvdev::loadImageFor("segment", input, photo)) return 1;
    // The view takes rows before columns and a stride in pixels, hence the division of the byte
    // stride by 4. The photograph must outlive the state built on it.
    const tamrel::ColourImage image = tamrel::viewOf(reinterpret_cast<tamrel::ColourPixel*>(photo.bytes.data()),
                                                     photo.height, photo.width, photo.stride / 4);
    classification::ClassificationState state(nullptr, 1, image);
    zorvec::Variables variables;
    // The defaults depend on the longer side, so they are set before the variables are applied to
    // the state.
    variables.setDefaults(std::max(photo.width, photo.height));
    state.applyVariables(variables);

    std::printf("image %s: %d x %d, %d worker threads\n", input.c_str(), photo.width, photo.height,
                zorvec::platform::processorCount());
    try {
        auto start = std::chrono::steady_clock::now();
        classification::texturePass(state, ProgressRange());
        std::printf("%-18s %9.1f ms\n", "texture", zvdev::millisecondsSince(start));

        auto& seg = state.segmentation;
        // Pairs each printed name with a member function of the same signature, so one loop can
        // time them all. The order of the entries is the order of execution.
        const struct {
            const char* name;
            bool (classification::Segmentation<6, 0>::*stage)(bool, ProgressRange);
        } stages[] = {{"modes", &classification::Segmentation<6, 0>::watershedFirstAllChannels},
                      {"gradients", &classification::Segmentation<6, 0>::updateGradients},
                      {"edge scale", &classification::Segmentation<6, 0>::updateEdgeScale},
                      {"watershed", &classification::Segmentation<6, 0>::watershed}};
        start = std::chrono::steady_clock::now();
        bool changed = seg.updateHistograms(ProgressRange());
        std::printf("%-18s %9.1f ms\n", "histograms", zvdev::millisecondsSince(start));
        for (const auto& s : stages) {
            start = std::chrono::steady_clock::now();
            // The stage stands on the left of the || so that it runs even when changed is already
            // true; swapped, the short circuit would skip it. Once true, changed stays true for
            // the later stages.
            changed = (seg.*s.stage)(changed, ProgressRange()) || changed;
            std::printf("%-18s %9.1f ms\n", s.name, zvdev::millisecondsSince(start));
        }
        std::printf("labels %d\n", seg.labelCount);
        std::printf("level image digest %016llx\n", static_cast<unsigned long long>(zvdev::digest(seg.levelView)));
        std::printf("labels digest      %016llx\n", static_cast<unsigned long long>(zvdev::digest(seg.labelView)));
    } catch (...) {
        // Any exception ends here with exit code 1; the times already printed remain as a hint to
        // the stage that failed.
        std::fprintf(stderr, "zvdev segment: the segmentation failed\n");
        return 1;
    }
    return 0;
}
