// zvdev cutout PHOTO MARKS OUT.png [--blend octaves|membrane|bp] [--ratio R] [--format 1|2|3] [--factor d]
//              [--threads N]
//
// Cuts an object out of a photograph the way the masking workspace does: the
// photograph is reduced to the status grid (ceil(size / d) each way), a
// session analyses it, the marks picture sets the status, and the cut-out is
// generated at full size and written as a PNG with alpha (16 bits per
// channel for formats 2 and 3). MARKS has the photograph's size: pure white
// pixels are keep, pure black delete, mid grey (128, 128, 128) blend, and
// every other colour undecided.

#include "args.h"
#include "commands.h"
#include "image_io.h"

#include "core/ProcessorCount.h"
#include "zorvec.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one cut-out from command line to PNG, timing each stage on standard output. The pictures
// live at two sizes: the session, its analysis and the status work on the reduced grid, while the
// source and the result passed to mask generation keep the photograph's full size. Control runs
// straight down runCutout, and a failing stage prints its reason and returns at once, so later
// stages can rely on earlier ones. FormatBuffer carries the full-size pixels in the chosen format,
// from inFormat through generation to saveCutout.
const char* const usage =
    "usage: zvdev cutout PHOTO MARKS OUT.png [--blend octaves|membrane|bp] [--ratio R] [--format 1|2|3] "
    "[--factor d] [--threads N]\n";

using Clock = std::chrono::steady_clock;

using zvdev::millisecondsSince;

// Gives the words printed beside the numeric code in error messages, so a code that falls to the
// default can still be told from its number.
const char* resultName(ZvResult result) {
    switch (result) {
    case ZvOk: return "ok";
    case ZvUnsupportedFormat: return "unsupported request (format, size, or a region that could not be matted)";
    case ZvCancelled: return "cancelled";
    case ZvOutOfMemory: return "out of memory";
    case ZvFailed: return "failed";
    case ZvLibraryFaulted: return "library faulted";
    case ZvBadSession: return "bad session";
    case ZvBadLibrary: return "bad library";
    case ZvUndoOutOfMemory: return "out of memory while undoing";
    case ZvBadImage: return "bad status image";
    case ZvNoSegmentation: return "no segmentation";
    default: return "unexpected result";
    }
}

/** The analysis reports through this; the tool never cancels. */
int quietProgress(unsigned char, int) { return 0; }

/** The status a marks pixel stands for (engine channel order: blue, green, red, alpha). */
unsigned char markStatus(const unsigned char* p) {
    // The match is exact on all three colour channels and ignores alpha: 255, 255, 254 is already
    // undecided. Marks saved with lossy compression or soft brush edges therefore lose cells to
    // undecided.
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) return ZvStatusKeep;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) return ZvStatusDelete;
    if (p[0] == 128 && p[1] == 128 && p[2] == 128) return ZvStatusComplex;
    return ZvStatusUndecided;
}

/** An image of a pixel format over a packed buffer of 16-bit words. */
struct FormatBuffer {
    int width = 0, height = 0, format = ZvRgba8;
    std::vector<std::uint16_t> words; // 16-bit aligned storage for every format

    FormatBuffer(int w, int h, int f) : width(w), height(h), format(f) {
        // stride() counts bytes, so half of it times the height is the number of words; the extra
        // word keeps the storage non-empty even for a zero size. A 3 x 2 image in format 1 has a
        // stride of 12, hence 24 bytes and 12 + 1 words. Width and format must already be set
        // here, because stride() reads them.
        words.assign(static_cast<std::size_t>(stride()) * static_cast<std::size_t>(h) / 2 + 1, 0);
    }
    // Four channels of one byte in format 1 and of two bytes otherwise, without row padding: 640
    // pixels take 2560 or 5120 bytes.
    int stride() const { return width * (format == ZvRgba8 ? 4 : 8); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(words.data()); }
    // The view holds the address of this buffer's storage, so the buffer must outlive it and words
    // must not be resized meanwhile.
    ZvImage image() { return ZvImage{width, height, stride(), format, bytes()}; }
};

/** The photograph in a pixel format: 8-bit values times 257 (format 2) or
 *  128.50197 (format 3, so that 255 becomes 0x8000). */
FormatBuffer inFormat(const zvdev::PixelBuffer& photo, int format) {
    FormatBuffer out(photo.width, photo.height, format);
    // The conversion below drops fractions, so the format 3 factor lies just above 32768 / 255
    // (about 128.50196): 255 lands on 32768 and not on 32767. For format 2 the factor is exact,
    // 255 * 257 = 65535.
    const float k = format == ZvRgba16 ? 257.0f : 128.50197f;
    for (int r = 0; r < photo.height; ++r) {
        const unsigned char* in = photo.bytes.data() + static_cast<std::size_t>(r) * photo.stride;
        if (format == ZvRgba8) {
            // Copied row by row, since each side steps by its own stride; 8-bit values need no
            // scaling.
            std::memcpy(out.bytes() + static_cast<std::size_t>(r) * out.stride(), in, 4u * photo.width);
            continue;
        }
        // The stride is in bytes but the pointer steps in 16-bit words, hence the division by two.
        std::uint16_t* o = out.words.data() + static_cast<std::size_t>(r) * out.stride() / 2;
        for (int i = 0; i < 4 * photo.width; ++i) o[i] = static_cast<std::uint16_t>(static_cast<float>(in[i]) * k);
    }
    return out;
}

/** Writes the cut-out as PNG: 8 bits per channel for format 1, else 16. */
bool saveCutout(const std::string& path, const FormatBuffer& cutout, std::string& error) {
    if (cutout.format == ZvRgba8) {
        zvdev::PixelBuffer buffer = zvdev::PixelBuffer::allocate(cutout.width, cutout.height);
        // One copy serves the whole image because both buffers are packed at 4 bytes per pixel.
        // The size comes from the destination, as the source holds one spare word more.
        std::memcpy(buffer.bytes.data(), cutout.bytes(), buffer.bytes.size());
        return zvdev::savePng(path, buffer, error);
    }
    QImage image(cutout.width, cutout.height, QImage::Format_RGBA64);
    if (image.isNull()) {
        error = "cannot make a 16-bit image for " + path;
        return false;
    }
    // The word that means full intensity: format 3 tops out at 0x8000, so its values have to be
    // stretched to the 16-bit range of the PNG.
    const double full = cutout.format == ZvRgba16 ? 65535.0 : 32768.0;
    for (int r = 0; r < cutout.height; ++r) {
        const std::uint16_t* in = cutout.words.data() + static_cast<std::size_t>(r) * cutout.stride() / 2;
        auto* out = reinterpret_cast<std::uint16_t*>(image.scanLine(r));
        for (int c = 0; c < cutout.width; ++c) {
            // Engine order blue, green, red, alpha; the image's red, green, blue, alpha.
            const int order[4] = {2, 1, 0, 3};
            for (int ch = 0; ch < 4; ++ch) {
                // Words above full scale are cut to 1.0 first; in format 3 a word of 40000 would
                // otherwise scale to about 79998 and not fit 16 bits. Adding 0.5 rounds to
                // nearest: 16384 / 32768 gives 32767.5, stored as 32768.
                const double v = std::min(1.0, in[4 * c + order[ch]] / full);
                out[4 * c + ch] = static_cast<std::uint16_t>(v * 65535.0 + 0.5);
            }
        }
    }
    // The format is named explicitly, so the file is a PNG whatever extension the path has.
    if (!image.save(QString::fromStdString(path), "PNG")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The three paths point into argv and are not copied. The mode reaches the engine through a mask
// region, so it has an effect when region is set.
struct Options {
    const char* photo = nullptr;
    const char* marks = nullptr;
    const char* out = nullptr;
    unsigned char mode = 0; // 0 octaves (no region), 3 membrane, 1 palette
    bool region = false;
    float ratio = 0.0f;
    int format = ZvRgba8;
    int factor = 1;
    int threads = 0; // 0: one per processor
};

/** Parses the arguments; returns false (after a message) on wrong usage. */
bool parse(int argc, char** argv, Options& o) {
    // Options and paths may be mixed in any order; the paths are told apart by position alone. A
    // repeated numeric option overwrites the earlier one, so --format 1 --format 2 gives 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that stands last has no value, fails its own branch and ends up in the one for
        // incomplete options.
        const bool hasValue = i + 1 < argc;
        if (a == "--blend" && hasValue) {
            const std::string v = argv[++i];
            if (v == "octaves") {
                o.region = false;
            } else if (v == "membrane") {
                o.region = true;
                o.mode = 3;
            } else if (v == "bp") {
                o.region = true;
                o.mode = 1;
            } else {
                std::fprintf(stderr, "zvdev cutout: unknown blend mode '%s'\n", v.c_str());
                return false;
            }
        } else if (a == "--ratio" && hasValue) {
            char* end = nullptr;
            o.ratio = std::strtof(argv[++i], &end);
            // The first test catches text with no number in it, the second catches a tail, as in
            // 1.5x.
            if (end == argv[i] || *end != '\0') {
                std::fprintf(stderr, "zvdev cutout: --ratio needs a number\n");
                return false;
            }
        } else if (a == "--threads" && hasValue) {
            if (!zvdev::parseInt(argv[++i], 1, 1024, o.threads)) {
                std::fprintf(stderr, "zvdev cutout: --threads takes 1 to 1024\n");
                return false;
            }
        } else if ((a == "--format" || a == "--factor") && hasValue) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // The whole text must be a number in the allowed set. A value too large for long is
            // clamped by strtol and then fails the range test, so the cast to int below cannot
            // overflow.
            const bool ok = end != argv[i] && *end == '\0' &&
                            (a == "--format" ? (v >= 1 && v <= 3) : (v == 1 || v == 2 || v == 4 || v == 8));
            if (!ok) {
                std::fprintf(stderr, "zvdev cutout: %s takes %s\n", a.c_str(),
                             a == "--format" ? "1, 2 or 3" : "1, 2, 4 or 8");
                return false;
            }
            (a == "--format" ? o.format : o.factor) = static_cast<int>(v);
        } else if (a.rfind("--", 0) == 0) {
            // Reached by unknown names and by known ones without a value. Text with a single dash
            // does not come here and counts as a path.
            std::fprintf(stderr, "zvdev cutout: unknown or incomplete option '%s'\n", a.c_str());
            return false;
        } else if (!o.photo) {
            o.photo = argv[i];
        } else if (!o.marks) {
            o.marks = argv[i];
        } else if (!o.out) {
            o.out = argv[i];
        } else {
            std::fprintf(stderr, "zvdev cutout: unexpected argument '%s'\n", argv[i]);
            return false;
        }
    }
    // A missing path gets no message of its own; the caller prints the usage text.
    if (!o.photo || !o.marks || !o.out) return false;
    return true;
}

/** Reduces a picture to the grid as the host does; a factor of 1 keeps it. */
bool reduce(zvdev::PixelBuffer& picture, int factor, zvdev::PixelBuffer& grid) {
    if (factor == 1) {
        grid = picture;
        return true;
    }
    // Rounds up so that a partial block at the right or bottom edge still gets a cell: 101 pixels
    // at factor 4 make (101 + 3) / 4 = 26 cells. The engine is given no factor, just the two
    // images with their sizes.
    grid = zvdev::PixelBuffer::allocate((picture.width + factor - 1) / factor, (picture.height + factor - 1) / factor);
    return ZvScaleImage(grid.image(), picture.image()) == ZvOk;
}

/** Ends the library on every way out. */
struct Library {
    // Null when the engine does not start; the destructor then has nothing to finish.
    ZvLibrary* handle = ZvInit();
    ~Library() {
        if (handle) ZvFinish(handle);
    }
};

} // namespace

int runCutout(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    // Set before the first engine call, which may be the scaling in reduce. With 0 the processor
    // count is left alone.
    if (o.threads > 0) zorvec::platform::setProcessorCountOverride(o.threads);

    const Clock::time_point total = Clock::now();
    Clock::time_point t = Clock::now();
    zvdev::PixelBuffer photo, marks;
    if (!zvdev::loadImageFor("cutout", o.photo, photo) || !zvdev::loadImageFor("cutout", o.marks, marks)) return 1;
    // Both pictures are reduced by the same factor and then paired cell by cell, so equal sizes
    // here guarantee equal grids below.
    if (marks.width != photo.width || marks.height != photo.height) {
        std::fprintf(stderr, "zvdev cutout: the marks (%dx%d) must have the photograph's size (%dx%d)\n", marks.width,
                     marks.height, photo.width, photo.height);
        return 1;
    }
    zvdev::PixelBuffer grid, gridMarks;
    if (!reduce(photo, o.factor, grid) || !reduce(marks, o.factor, gridMarks)) {
        std::fprintf(stderr, "zvdev cutout: the photograph is too small for factor %d\n", o.factor);
        return 1;
    }
    std::printf("load      %9.1f ms  %dx%d, grid %dx%d (factor %d)\n", millisecondsSince(t), photo.width, photo.height,
                grid.width, grid.height, o.factor);

    // Declared after grid, so it is destroyed first: the library ends while the pixels handed to
    // the session still exist.
    Library library;
    if (!library.handle) {
        std::fprintf(stderr, "zvdev cutout: the engine did not start\n");
        return 1;
    }
    t = Clock::now();
    // Session and status image are both made from the same grid, so a status cell and an analysed
    // cell share coordinates.
    ZvSession* session =
        ZvBeginSession(library.handle, grid.width, grid.height, grid.stride, ZvRgba8, grid.bytes.data());
    ZvImage* status =
        ZvNewStatusImage(library.handle, grid.width, grid.height, grid.stride, ZvRgba8, grid.bytes.data());
    if (!session || !status) {
        std::fprintf(stderr, "zvdev cutout: cannot begin a session on the photograph\n");
        return 1;
    }
    ZvResult result = ZvAnalyseImage(session, quietProgress);
    if (result != ZvOk) {
        std::fprintf(stderr, "zvdev cutout: ZvAnalyseImage returned %d (%s)\n", result, resultName(result));
        return 1;
    }
    std::printf("analyse   %9.1f ms\n", millisecondsSince(t));

    // The marks become the status, in one set-status request over the grid.
    t = Clock::now();
    // One status byte per cell, rows packed, which is why the region below gives the grid's width
    // as its row step.
    std::vector<unsigned char> marked(static_cast<std::size_t>(grid.width) * grid.height);
    int counts[4] = {0, 0, 0, 0};
    for (int r = 0; r < grid.height; ++r)
        for (int c = 0; c < grid.width; ++c) {
            const unsigned char s =
                markStatus(gridMarks.bytes.data() + static_cast<std::size_t>(r) * gridMarks.stride + 4u * c);
            marked[static_cast<std::size_t>(r) * grid.width + c] = s;
            // The order keep, delete, blend, undecided must match the report printed after the
            // status is set.
            ++counts[s == ZvStatusKeep ? 0 : s == ZvStatusDelete ? 1 : s == ZvStatusComplex ? 2 : 3];
        }
    const ZvRegion whole{0, 0, grid.width, grid.height, grid.width, ZvStatusBytes, marked.data()};
    result = ZvSetStatus(status, session, &whole);
    if (result != ZvOk) {
        std::fprintf(stderr, "zvdev cutout: ZvSetStatus returned %d (%s)\n", result, resultName(result));
        return 1;
    }
    std::printf("status    %9.1f ms  keep %d, delete %d, blend %d, undecided %d cells\n", millisecondsSince(t),
                counts[0], counts[1], counts[2], counts[3]);

    // The cut-out at full size, in the chosen format.
    FormatBuffer source = inFormat(photo, o.format);
    FormatBuffer cutout(photo.width, photo.height, o.format);
    ZvMaskRegion region{};
    // Covers the whole grid as a plain rectangle: no per-cell bytes are supplied, so the data
    // pointer is null and the row step 0. Coordinates are grid cells, not photograph pixels.
    region.shape = ZvRegion{0, 0, grid.width, grid.height, 0, ZvStatusBytes, nullptr};
    region.mode = o.mode;
    region.parameter1 = 0.5f;
    region.parameter2 = 0.5f;
    // Restarted after the format conversion, so the reported time is that of mask generation
    // alone.
    t = Clock::now();
    // Pointer and count must agree: octaves passes null with 0, the other two blends pass the one
    // region with 1.
    result = ZvGenerateMask(nullptr, session, cutout.image(), source.image(), status, nullptr, 0, 1.0f, o.ratio,
                            o.region ? &region : nullptr, o.region ? 1 : 0);
    if (result != ZvOk) {
        std::fprintf(stderr, "zvdev cutout: ZvGenerateMask returned %d (%s)\n", result, resultName(result));
        return 1;
    }
    std::printf("generate  %9.1f ms  blend %s, ratio %.2f, format %d\n", millisecondsSince(t),
                o.mode == 3   ? "membrane"
                : o.mode == 1 ? "bp"
                              : "octaves",
                o.ratio, o.format);

    t = Clock::now();
    std::string error;
    if (!saveCutout(o.out, cutout, error)) {
        std::fprintf(stderr, "zvdev cutout: %s\n", error.c_str());
        return 1;
    }
    std::printf("save      %9.1f ms  %s\n", millisecondsSince(t), o.out);
    std::printf("total     %9.1f ms\n", millisecondsSince(total));
    return 0;
}
