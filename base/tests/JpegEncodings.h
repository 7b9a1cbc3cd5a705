#pragma once
// JPEG streams written by libjpeg's own encoder in the ways cameras, scanners
// and editors write them: every chroma subsampling, progressive and
// arithmetic coding, restart markers, grey, RGB, CMYK and YCCK, comments,
// densities and ICC profiles.

#include <QByteArray>
#include <QImage>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace jpegencodings {

enum class Colours { YCbCr, Grey, Rgb, Cmyk, Ycck, TwoUnknown };

struct Encoding {
    const char* name;
    Colours colours = Colours::YCbCr;
    int hSampling = 2;  // of the first component; the others 1
    int vSampling = 2;
    bool progressive = false;
    bool arithmetic = false;
    bool optimised = false;
    int restartRows = 0;
    int quality = 90;
    bool extras = false;  // comments, a density and an ICC profile
};

// The encodings a decoder is held to.
inline QList<Encoding> table()
{
    return {
        {"4:2:0"},
        {"4:4:4", Colours::YCbCr, 1, 1},
        {"4:2:2", Colours::YCbCr, 2, 1},
        {"4:4:0", Colours::YCbCr, 1, 2},
        {"4:1:1", Colours::YCbCr, 4, 1},
        {"progressive", Colours::YCbCr, 2, 2, true},
        {"progressive 4:4:4", Colours::YCbCr, 1, 1, true},
        {"arithmetic", Colours::YCbCr, 2, 2, false, true},
        {"arithmetic progressive", Colours::YCbCr, 2, 2, true, true},
        {"optimised tables", Colours::YCbCr, 2, 2, false, false, true},
        {"restart markers", Colours::YCbCr, 2, 2, false, false, false, 1},
        {"low quality", Colours::YCbCr, 2, 2, false, false, false, 0, 20},
        {"grey", Colours::Grey, 1, 1},
        {"grey progressive", Colours::Grey, 1, 1, true},
        {"RGB", Colours::Rgb, 1, 1},
        {"CMYK", Colours::Cmyk, 1, 1},
        {"CMYK progressive", Colours::Cmyk, 1, 1, true},
        {"YCCK", Colours::Ycck, 2, 2},
        {"comments, density, profile", Colours::YCbCr, 2, 2, false, false, false, 0, 90, true},
    };
}

// A made-up ICC profile: enough for its bytes to travel.
inline QByteArray someProfile()
{
    QByteArray profile(600, '\0');
    for (int i = 0; i < profile.size(); ++i) profile[i] = char(i * 7);
    return profile;
}

// Writes the picture (its colours; for CMYK and YCCK the inks are made from
// them, inverted as Adobe writes them; two channels of no known kind take
// its red and green) in the encoding.
inline QByteArray encode(const QImage& picture, const Encoding& e)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    const bool grey = e.colours == Colours::Grey;
    const bool inks = e.colours == Colours::Cmyk || e.colours == Colours::Ycck;
    const bool two = e.colours == Colours::TwoUnknown;
    info.input_components = grey ? 1 : two ? 2 : inks ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : two ? JCS_UNKNOWN : inks ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (e.colours == Colours::Rgb) jpeg_set_colorspace(&info, JCS_RGB);
    if (e.colours == Colours::Ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    jpeg_set_quality(&info, e.quality, TRUE);
    info.comp_info[0].h_samp_factor = e.hSampling;
    info.comp_info[0].v_samp_factor = e.vSampling;
    for (int c = 1; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    if (e.colours == Colours::Ycck) {  // the black channel at full resolution too
        info.comp_info[3].h_samp_factor = e.hSampling;
        info.comp_info[3].v_samp_factor = e.vSampling;
    }
    info.arith_code = e.arithmetic ? TRUE : FALSE;
    info.optimize_coding = e.optimised ? TRUE : FALSE;
    info.restart_in_rows = e.restartRows;
    if (e.extras) {
        info.density_unit = 1;
        info.X_density = 300;
        info.Y_density = 150;
    }
    if (e.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (e.extras) {
        const QByteArray first("Title: a made-up picture");
        const QByteArray second("a comment without a key");
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(first.constData()), unsigned(first.size()));
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(second.constData()),
                          unsigned(second.size()));
        const QByteArray profile = someProfile();
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(profile.constData()), unsigned(profile.size()));
    }
    std::vector<JSAMPLE> row(size_t(rgb.width()) * 4);
    while (info.next_scanline < info.image_height) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(int(info.next_scanline)));
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = qRed(in[x]), g = qGreen(in[x]), b = qBlue(in[x]);
            if (grey) {
                row[size_t(x)] = JSAMPLE(qGray(in[x]));
            } else if (two) {
                row[size_t(x) * 2 + 0] = JSAMPLE(r);
                row[size_t(x) * 2 + 1] = JSAMPLE(g);
            } else if (inks) {
                const int k = 255 - std::max({r, g, b});
                const int scale = std::max(1, 255 - k);
                // Inverted inks: 255 is no ink.
                row[size_t(x) * 4 + 0] = JSAMPLE(255 - (255 - r - k) * 255 / scale);
                row[size_t(x) * 4 + 1] = JSAMPLE(255 - (255 - g - k) * 255 / scale);
                row[size_t(x) * 4 + 2] = JSAMPLE(255 - (255 - b - k) * 255 / scale);
                row[size_t(x) * 4 + 3] = JSAMPLE(255 - k);
            } else {
                row[size_t(x) * 3 + 0] = JSAMPLE(r);
                row[size_t(x) * 3 + 1] = JSAMPLE(g);
                row[size_t(x) * 3 + 2] = JSAMPLE(b);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
    std::free(out);
    return bytes;
}

}  // namespace jpegencodings
