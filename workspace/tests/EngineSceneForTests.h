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
// With a divisor d above 1 the photograph is d times larger on each side and
// the session works on its copy at working resolution (64 x 48), as a
// dropped photograph's does; the cut-out is made at the photograph's size.
struct EngineSceneForTests {
    explicit EngineSceneForTests(int d = 1)
        : divisor(d), photoWidth(width * d), photoHeight(height * d), pixels(picture(1)), photo(picture(d))
    {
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

    // The cut-out's alpha with the given strokes, at the photograph's size.
    std::vector<unsigned char> alpha(const std::vector<ZvEdgeStroke>& strokes)
    {
        std::vector<unsigned char> out(photo.size(), 0);
        const ZvImage output{photoWidth, photoHeight, photoWidth * 4, ZvRgba8, out.data()};
        const ZvImage source{photoWidth, photoHeight, photoWidth * 4, ZvRgba8, photo.data()};
        result = ZvGenerateMask(nullptr, session, output, source, status, strokes.data(), int(strokes.size()), 0.0f,
                                0.0f, nullptr, 0);
        std::vector<unsigned char> a(std::size_t(photoWidth) * photoHeight);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = out[i * 4 + 3];
        return a;
    }

    const int width = 64, height = 48;  // the session's, in working pixels
    const int divisor;
    const int photoWidth, photoHeight;
    std::vector<unsigned char> pixels;  // the working copy
    std::vector<unsigned char> photo;   // the photograph
    ZvLibrary* library = nullptr;
    ZvSession* session = nullptr;
    ZvImage* status = nullptr;
    ZvResult analysed = -1, setStatus = -1, result = -1;

private:
    // Light, and dark from working column 48, at d photograph pixels a working pixel.
    std::vector<unsigned char> picture(int d) const
    {
        const int w = width * d, h = height * d;
        std::vector<unsigned char> bytes(std::size_t(w) * h * 4, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = &bytes[(std::size_t(y) * w + x) * 4];
                const bool dark = x >= 48 * d;
                p[0] = dark ? 30 : 200;
                p[1] = dark ? 40 : 180;
                p[2] = dark ? 50 : 160;
                p[3] = 255;
            }
        return bytes;
    }
};
