#ifndef ZORVEC_MATTING_FOREGROUNDESTIMATION_H
#define ZORVEC_MATTING_FOREGROUNDESTIMATION_H

// Foreground and background estimation for one matted pixel: the pair of a
// keep colour F and a delete colour B that best explains the pixel's colour C
// as a mix of the two, searched from the finest palettes around the pixel
// towards coarser ones.

#include "core/IntBox.h"
#include "matting/PalettePyramid.h"

#include <array>
#include <vector>

namespace tamrel::matting {

/** The exception texts of an empty palette. */
extern const char* const kEmptyForegroundPalette; // "Empty foreground palette"
extern const char* const kEmptyBackgroundPalette; // "Empty background palette"

using Colour3f = std::array<float, 3>;

/** A pair's score (never above 0: minus the distance of C from the segment
 *  between B and F), its alpha and the reconstructed colour. */
struct PairScore {
    float score = 0.0f;
    float alpha = 0.0f;
    Vector3 reconstruction{};
};

/** Scores the colour pair (F, B) against C. A pair with F = B has an
 *  undefined (NaN) score, which never compares greater than anything. */
PairScore scoreColourPair(const Vector3& F, const Vector3& B, const Vector3& C);

/** ((C - B) . (F - B)) / |F - B|^2 clamped into [0, 1] (NaN for F = B). */
float alphaFromColours(const Colour3f& B, const Colour3f& C, const Colour3f& F);

/** Working buffers of bestColourPair, one per thread; they grow to the
 *  largest palette seen and are then reused without allocating. */
struct PairScratch {
    std::vector<double> f0, f1, f2;
    std::vector<float> scores;

    /** Room for n colours and pairs scores. */
    void reserve(std::size_t n, std::size_t pairs) {
        if (f0.size() < n) {
            f0.resize(n);
            f1.resize(n);
            f2.resize(n);
        }
        if (scores.size() < pairs) scores.resize(pairs);
    }
};

/** The chosen colours and the score of their pair. */
struct ColourPair {
    Colour3f F{};
    Colour3f B{};
    float score = 0.0f;
};

/** Phase 1 picks the pair of clusters whose representatives score best
 *  against C; phase 2 picks the pair of their members with the best score
 *  plus both members' fit scores. Both palettes must not be empty. */
template <class Types>
ColourPair bestColourPair(const Palette<Types>& foreground, const Palette<Types>& background, const Colour3f& C,
                          PairScratch& scratch);

/** The estimate of one pixel. F = B = (-1, -1, -1) with an undefined alpha
 *  when no pair could be chosen on any level. */
struct Estimate {
    Colour3f F{};
    Colour3f B{};
    float alpha = 0.0f;
};

/** Searches F and B for the pixel at position with colour C, climbing both
 *  pyramids from the start levels until a pair scores above stopScore or
 *  both palettes come from their top levels; the best pair seen wins.
 *  Throws kEmptyForegroundPalette / kEmptyBackgroundPalette (as const char*)
 *  when a pyramid holds no colour at all. */
template <class Types>
Estimate estimateForegroundBackground(const IntBox::Point& position, const PalettePyramid<Types>& foreground,
                                      const PalettePyramid<Types>& background, const Colour3f& C, int foregroundLevel,
                                      int backgroundLevel, float stopScore, PairScratch& scratch);

#define ZV_ESTIMATION_EXTERN(T)                                                                                        \
    extern template ColourPair bestColourPair<T>(const Palette<T>&, const Palette<T>&, const Colour3f&, PairScratch&); \
    extern template Estimate estimateForegroundBackground<T>(const IntBox::Point&, const PalettePyramid<T>&,           \
                                                             const PalettePyramid<T>&, const Colour3f&, int, int,      \
                                                             float, PairScratch&);
ZV_ESTIMATION_EXTERN(cbbTypes8)
ZV_ESTIMATION_EXTERN(cbbTypes16)
#undef ZV_ESTIMATION_EXTERN

} // namespace tamrel::matting

#endif
