#pragma once
// A real engine session for tests: a 64 x 48 photograph, light on the left
// and dark from column 48, analysed, marked keep on the light part and delete
// on the dark one, from which a cut-out can be generated with edge strokes.

#include <cstddef>
#include <vector>
#include <zorvec.h>

// The engine reports progress through the host's callback; the command thread
// defines the program's own, and this stands in for it where it is absent.
extern "C" __attribute__((weak)) int engineProgressCallback(unsigned char, int)
{
    return 0;
}

// An analysed engine session over a photograph with a dark block on the right.
struct EngineSceneForTests {
    EngineSceneForTests()
    {
        pixels.assign(std::size_t(width) * height * 4, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &pixels[(std::size_t(y) * width + x) * 4];
                const bool dark = x >= 48;
                p[0] = dark ? 30 : 200;
                p[1] = dark ? 40 : 180;
                p[2] = dark ? 50 : 160;
                p[3] = 255;
            }
        library = ZvInit();
        session = ZvBeginSession(library, width, height, width * 4, ZvRgba8, pixels.data());
        status = ZvNewStatusImage(library, width, height, width * 4, ZvRgba8, pixels.data());
        analysed = ZvAnalyseImage(session, nullptr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                status->data[y * status->stride + x] = x >= 48 ? ZvStatusDelete : ZvStatusKeep;
        const ZvRegion all{0, 0, width, height, status->stride, 0, status->data};
        setStatus = ZvSetStatus(status, session, &all);
    }
    ~EngineSceneForTests() { ZvFinish(library); }

    // The cut-out's alpha with the given strokes.
    std::vector<unsigned char> alpha(const std::vector<ZvEdgeStroke>& strokes)
    {
        std::vector<unsigned char> out(pixels.size(), 0);
        const ZvImage output{width, height, width * 4, ZvRgba8, out.data()};
        const ZvImage source{width, height, width * 4, ZvRgba8, pixels.data()};
        result = ZvGenerateMask(nullptr, session, output, source, status, strokes.data(), int(strokes.size()), 0.0f,
                                0.0f, nullptr, 0);
        std::vector<unsigned char> a(std::size_t(width) * height);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = out[i * 4 + 3];
        return a;
    }

    const int width = 64, height = 48;
    std::vector<unsigned char> pixels;
    ZvLibrary* library = nullptr;
    ZvSession* session = nullptr;
    ZvImage* status = nullptr;
    ZvResult analysed = -1, setStatus = -1, result = -1;
};
