// The bundled sample photograph's drawing (resources/samples/make_sample.py),
// rendered at twice its size for the benchmarks, which read no image files.
#include "support/SamplePhoto.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace benchsupport {

namespace {

// Computes a picture from formulas alone: hashed lattice values become smooth noise, layered noise
// textures a background and a lit blob, and samplePixel blends the two at the blob's outline. The
// drawing works in 640 x 480 coordinates, which makeSamplePhoto samples at half-pixel steps to
// fill 1280 x 960. Nothing depends on random state, so the same build draws the same picture each
// time. samplePhoto keeps the one finished image for all callers.
constexpr int kWidth = 1280;
constexpr int kHeight = 960;

// Hashes a lattice point and seed to a repeatable value in [0, 1). Masking to 32 bits after the
// unsigned conversion gives negative coordinates a defined result too.
double lattice(long long ix, long long iy, long long seed) {
    std::uint64_t h =
        static_cast<std::uint64_t>(ix * 374761393LL + iy * 668265263LL + seed * 2246822519LL) & 0xFFFFFFFFu;
    h = ((h ^ (h >> 13)) * 1274126177u) & 0xFFFFFFFFu;
    h ^= h >> 16;
    return static_cast<double>(h & 0xFFFFFF) / static_cast<double>(1 << 24);
}

double valueNoise(double x, double y, long long seed) {
    // Floor, unlike a cast, rounds towards minus infinity, which keeps fx and fy in [0, 1) for
    // negative coordinates.
    const double ix = std::floor(x), iy = std::floor(y);
    const double fx = x - ix, fy = y - iy;
    // This easing has zero slope at both ends, so neighbouring cells join without creases: fx =
    // 0.25 gives 0.15625.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const auto i = static_cast<long long>(ix), j = static_cast<long long>(iy);
    const double a = lattice(i, j, seed), b = lattice(i + 1, j, seed);
    const double c = lattice(i, j + 1, seed), d = lattice(i + 1, j + 1, seed);
    const double top = a + (b - a) * sx, bottom = c + (d - c) * sx;
    return top + (bottom - top) * sy;
}

// Sums octaves of noise, each about twice as fine and half as strong, with its own seed. Dividing
// by the summed amplitudes keeps the result within -1 to 1; three octaves divide by 1.75. At least
// one octave is needed, or the division is 0 / 0.
double fbm(double x, double y, long long seed, int octaves) {
    double total = 0, amplitude = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        total += amplitude * (valueNoise(x, y, seed + 17 * o) * 2 - 1);
        norm += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return total / norm;
}

// Needs e0 and e1 to differ. Values outside the edges clamp to 0 or 1, and the midpoint gives 0.5.
double smoothstep(double e0, double e1, double v) {
    const double t = std::min(1.0, std::max(0.0, (v - e0) / (e1 - e0)));
    return t * t * (3 - 2 * t);
}

struct Rgb {
    double c[3];
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    Rgb r;
    for (int k = 0; k < 3; ++k) r.c[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
    return r;
}

constexpr double kCx = 330.0, kCy = 225.0, kRadius = 130.0;
// Very nearly unit length, so its dot product with a unit normal serves directly as the cosine of
// the light angle.
constexpr double kLight[3] = {-0.45, -0.6, 0.66};
constexpr int kSampleWidth = 640, kSampleHeight = 480;

Rgb background(double x, double y) {
    const double horizon = 335 + 6 * std::sin(x / 140.0);
    // mix does not clamp, so below the horizon this extrapolates past the second colour; the blend
    // into the table hides that from 2.5 units below the horizon on.
    Rgb wall = mix({{78, 96, 124}}, {{128, 136, 146}}, y / horizon);
    const double wallTexture = 18 * fbm(x / 45.0, y / 45.0, 3, 4) + 5 * fbm(x / 4.0, y / 4.0, 9, 2);
    for (double& c : wall.c) c += wallTexture;
    const double grain = std::sin(y * 0.22 + 5 * fbm(x / 90.0, y / 12.0, 21, 3));
    Rgb table = mix({{150, 112, 74}}, {{112, 80, 50}}, (y - horizon) / (kSampleHeight - horizon));
    const double tableTexture = 12 * grain + 6 * fbm(x / 6.0, y / 3.0, 33, 2);
    for (double& c : table.c) c += tableTexture;
    Rgb colour = mix(wall, table, smoothstep(-2.5, 2.5, y - horizon));
    const double sx = (x - (kCx + 45)) / 150.0, sy = (y - (kCy + 150)) / 45.0;
    const double shadow = 1 - 0.45 * (1 - smoothstep(0.55, 1.25, std::hypot(sx, sy)));
    const double vx = (x - kSampleWidth / 2.0) / (kSampleWidth / 2.0),
                 vy = (y - kSampleHeight / 2.0) / (kSampleHeight / 2.0);
    // Darkens towards the rim: the factor is 1 at the centre, 0.78 at the middle of an edge and
    // 0.56 in a corner.
    const double vignette = 1 - 0.22 * (vx * vx + vy * vy);
    for (double& c : colour.c) c *= shadow * vignette;
    return colour;
}

Rgb blob(double x, double y, double dx, double dy, double distance, double edgeRadius) {
    // The soft outline also asks for points slightly beyond the edge; the clamp treats them as
    // rim, where nz is 0.
    const double r = std::min(1.0, distance / edgeRadius);
    const double nz = std::sqrt(std::max(0.0, 1 - r * r));
    const double nx = dx / edgeRadius, ny = dy / edgeRadius;
    const double diffuse = std::max(0.0, nx * kLight[0] + ny * kLight[1] + nz * kLight[2]);
    // The half vector between the light and a viewer along +z, normalised by hn below, places the
    // highlight.
    const double hx = kLight[0], hy = kLight[1], hz = kLight[2] + 1;
    const double hn = std::sqrt(hx * hx + hy * hy + hz * hz);
    const double specular = std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hn), 40);
    const double skin = 14 * fbm(x / 7.0, y / 7.0, 51, 3);
    const double spots = smoothstep(0.35, 0.6, fbm(x / 22.0, y / 22.0, 77, 3));
    Rgb base = mix({{214, 96, 38}}, {{160, 58, 30}}, 0.6 * spots);
    const double shade = 0.3 + 0.75 * diffuse;
    for (double& c : base.c) c = std::min(255.0, (c + skin) * shade + 130 * specular);
    return base;
}

Rgb samplePixel(double px, double py) {
    const double dx = px - kCx, dy = py - kCy;
    const double distance = std::hypot(dx, dy);
    const Rgb back = background(px, py);
    // The outline reaches at most 130 * 1.11 = 144.3 and its soft edge 1.8 more, so nothing of the
    // blob lies beyond this cutoff of 156.
    if (distance > kRadius * 1.2) return back;
    const double angle = std::atan2(dy, dx);
    const double edgeRadius = kRadius * (1 + 0.07 * std::sin(3 * angle + 0.5) + 0.04 * std::sin(5 * angle + 1.3));
    const double cover = 1 - smoothstep(-1.8, 1.8, distance - edgeRadius);
    if (cover <= 0) return back;
    return mix(back, blob(px, py, dx, dy, distance, edgeRadius), cover);
}

/** The sample picture drawn at twice its size (B, G, R, A). */
tamrel::ColourImage makeSamplePhoto() {
    tamrel::ColourImage image(kHeight, kWidth);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb colour = samplePixel((x + 0.5) / 2.0, (y + 0.5) / 2.0);
            unsigned char v[3];
            for (int k = 0; k < 3; ++k) {
                // Integer halving gives each 2 x 2 block the same grain, between -2 and 2, as if
                // the small picture's grain had been enlarged.
                const double noise = (lattice(x / 2, y / 2, 1000 + k) - 0.5) * 4;
                v[k] = static_cast<unsigned char>(std::clamp(std::round(colour.c[k] + noise), 0.0, 255.0));
            }
            // The working colours are red first, so the order is reversed here for storage.
            image(y, x) = tamrel::ColourPixel(v[2], v[1], v[0], 255);
        }
    return image;
}

} // namespace

const tamrel::ColourImage& samplePhoto() {
    // Drawn on the first call only; later calls return a reference to the same image.
    static const tamrel::ColourImage image = makeSamplePhoto();
    return image;
}

} // namespace benchsupport
