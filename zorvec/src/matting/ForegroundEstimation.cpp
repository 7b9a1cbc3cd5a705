#include "matting/ForegroundEstimation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZV_HAVE_AVX_KERNEL 1
#endif

namespace tamrel::matting {

const char* const kEmptyForegroundPalette = "Empty foreground palette";
const char* const kEmptyBackgroundPalette = "Empty background palette";

namespace {

constexpr float kLowestScore = -3.4028235e38f;

/** The squared distance of C from the segment between B and F, and alpha:
 *  e = F - B, d = C - B, alpha = (d . e) / (e . e); below 0 the distance to
 *  B, above 1 the distance to F (cf2 = |C - F|^2), else to alpha F + (1 -
 *  alpha) B. A NaN alpha (F = B) gives a NaN distance. */
inline double pairDistanceSquared(double f0, double f1, double f2, double b0, double b1, double b2, double c0,
                                  double c1, double c2, double cf2, double& alpha) {
    const double e0 = f0 - b0, e1 = f1 - b1, e2 = f2 - b2;
    const double d0 = c0 - b0, d1 = c1 - b1, d2 = c2 - b2;
    const double a = (d0 * e0 + d1 * e1 + d2 * e2) / (e0 * e0 + e1 * e1 + e2 * e2);
    alpha = a;
    const double toB = d0 * d0 + d1 * d1 + d2 * d2;
    const double r0 = d0 - a * e0, r1 = d1 - a * e1, r2 = d2 - a * e2;
    const double toSegment = r0 * r0 + r1 * r1 + r2 * r2;
    return a < 0.0 ? toB : (a > 1.0 ? cf2 : toSegment);
}

inline double distanceSquared(const Vector3& a, const Vector3& b) {
    const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

#if defined(ZV_HAVE_AVX_KERNEL)
/** The four-wide form of scoreAgainst for processors with AVX: the same
 *  operations in the same order (no fused multiply-add), so the same bits.
 *  Handles the first multiple of four colours and returns how many. */
__attribute__((target("avx"))) std::size_t scoreAgainstAvx(const double* __restrict f0, const double* __restrict f1,
                                                           const double* __restrict f2, std::size_t n, const Vector3& B,
                                                           const Vector3& C, const double* __restrict fitF, double fitB,
                                                           float* __restrict out) {
    const __m256d b0 = _mm256_set1_pd(B[0]), b1 = _mm256_set1_pd(B[1]), b2 = _mm256_set1_pd(B[2]);
    const __m256d c0 = _mm256_set1_pd(C[0]), c1 = _mm256_set1_pd(C[1]), c2 = _mm256_set1_pd(C[2]);
    const __m256d d0 = _mm256_sub_pd(c0, b0), d1 = _mm256_sub_pd(c1, b1), d2 = _mm256_sub_pd(c2, b2);
    const __m256d toB =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)), _mm256_mul_pd(d2, d2));
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), sign = _mm256_set1_pd(-0.0);
    const __m256d fitB4 = _mm256_set1_pd(fitB);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v0 = _mm256_loadu_pd(f0 + i), v1 = _mm256_loadu_pd(f1 + i), v2 = _mm256_loadu_pd(f2 + i);
        const __m256d e0 = _mm256_sub_pd(v0, b0), e1 = _mm256_sub_pd(v1, b1), e2 = _mm256_sub_pd(v2, b2);
        const __m256d de =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, e0), _mm256_mul_pd(d1, e1)), _mm256_mul_pd(d2, e2));
        const __m256d ee =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(e0, e0), _mm256_mul_pd(e1, e1)), _mm256_mul_pd(e2, e2));
        const __m256d a = _mm256_div_pd(de, ee);
        const __m256d r0 = _mm256_sub_pd(d0, _mm256_mul_pd(a, e0)), r1 = _mm256_sub_pd(d1, _mm256_mul_pd(a, e1)),
                      r2 = _mm256_sub_pd(d2, _mm256_mul_pd(a, e2));
        const __m256d toSegment =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r0, r0), _mm256_mul_pd(r1, r1)), _mm256_mul_pd(r2, r2));
        const __m256d g0 = _mm256_sub_pd(c0, v0), g1 = _mm256_sub_pd(c1, v1), g2 = _mm256_sub_pd(c2, v2);
        const __m256d toF =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g0, g0), _mm256_mul_pd(g1, g1)), _mm256_mul_pd(g2, g2));
        // Ordered comparisons: a NaN alpha is neither below 0 nor above 1.
        const __m256d below = _mm256_cmp_pd(a, zero, _CMP_LT_OQ), above = _mm256_cmp_pd(a, one, _CMP_GT_OQ);
        const __m256d q = _mm256_blendv_pd(_mm256_blendv_pd(toSegment, toF, above), toB, below);
        __m128 score = _mm256_cvtpd_ps(_mm256_xor_pd(_mm256_sqrt_pd(q), sign));
        if (fitF)
            score =
                _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(fitB4, _mm256_cvtps_pd(score)), _mm256_loadu_pd(fitF + i)));
        _mm_storeu_ps(out + i, score);
    }
    return i;
}

bool processorHasAvx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

/** out[i] = the score (float)-sqrt(q_i) of the pair (F_i, B) against C, for n
 *  colours F given as three channel arrays; with fitF, the phase-two total
 *  (float)(fitB + score + fitF[i]) instead. This loop carries nearly all the
 *  cost of the matting; the AVX and SSE2 forms compute four and two pairs at
 *  a time with the same operations in the same order, so every form gives
 *  the same bits. */
void scoreAgainst(const double* __restrict f0, const double* __restrict f1, const double* __restrict f2, std::size_t n,
                  const Vector3& B, const Vector3& C, const double* __restrict fitF, double fitB,
                  float* __restrict out) {
    std::size_t i = 0;
#if defined(ZV_HAVE_AVX_KERNEL)
    if (n >= 4 && processorHasAvx()) i = scoreAgainstAvx(f0, f1, f2, n, B, C, fitF, fitB, out);
#endif
#if defined(__SSE2__)
    const __m128d b0 = _mm_set1_pd(B[0]), b1 = _mm_set1_pd(B[1]), b2 = _mm_set1_pd(B[2]);
    const __m128d c0 = _mm_set1_pd(C[0]), c1 = _mm_set1_pd(C[1]), c2 = _mm_set1_pd(C[2]);
    const __m128d d0 = _mm_sub_pd(c0, b0), d1 = _mm_sub_pd(c1, b1), d2 = _mm_sub_pd(c2, b2);
    const __m128d toB = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d0, d0), _mm_mul_pd(d1, d1)), _mm_mul_pd(d2, d2));
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), sign = _mm_set1_pd(-0.0);
    const __m128d fitB2 = _mm_set1_pd(fitB);
    for (; i + 2 <= n; i += 2) {
        const __m128d v0 = _mm_loadu_pd(f0 + i), v1 = _mm_loadu_pd(f1 + i), v2 = _mm_loadu_pd(f2 + i);
        const __m128d e0 = _mm_sub_pd(v0, b0), e1 = _mm_sub_pd(v1, b1), e2 = _mm_sub_pd(v2, b2);
        const __m128d de = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d0, e0), _mm_mul_pd(d1, e1)), _mm_mul_pd(d2, e2));
        const __m128d ee = _mm_add_pd(_mm_add_pd(_mm_mul_pd(e0, e0), _mm_mul_pd(e1, e1)), _mm_mul_pd(e2, e2));
        const __m128d a = _mm_div_pd(de, ee);
        const __m128d r0 = _mm_sub_pd(d0, _mm_mul_pd(a, e0)), r1 = _mm_sub_pd(d1, _mm_mul_pd(a, e1)),
                      r2 = _mm_sub_pd(d2, _mm_mul_pd(a, e2));
        const __m128d toSegment = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(r1, r1)), _mm_mul_pd(r2, r2));
        const __m128d g0 = _mm_sub_pd(c0, v0), g1 = _mm_sub_pd(c1, v1), g2 = _mm_sub_pd(c2, v2);
        const __m128d toF = _mm_add_pd(_mm_add_pd(_mm_mul_pd(g0, g0), _mm_mul_pd(g1, g1)), _mm_mul_pd(g2, g2));
        const __m128d below = _mm_cmplt_pd(a, zero), above = _mm_cmpgt_pd(a, one);
        const __m128d inner = _mm_or_pd(_mm_and_pd(above, toF), _mm_andnot_pd(above, toSegment));
        const __m128d q = _mm_or_pd(_mm_and_pd(below, toB), _mm_andnot_pd(below, inner));
        __m128 score = _mm_cvtpd_ps(_mm_xor_pd(_mm_sqrt_pd(q), sign));
        if (fitF) score = _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(fitB2, _mm_cvtps_pd(score)), _mm_loadu_pd(fitF + i)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + i), score);
    }
#endif
    for (; i < n; ++i) {
        const Vector3 F{f0[i], f1[i], f2[i]};
        double alpha;
        const double q =
            pairDistanceSquared(F[0], F[1], F[2], B[0], B[1], B[2], C[0], C[1], C[2], distanceSquared(C, F), alpha);
        const float score = (float)-std::sqrt(q);
        out[i] = fitF ? (float)(fitB + (double)score + fitF[i]) : score;
    }
}

template <class Colour>
Vector3 asVector(const Colour& c) {
    return Vector3{(double)c[0], (double)c[1], (double)c[2]};
}

/** The highest score of a table of n x nb scores (row j holds the n scores
 *  against j) and its place, scanned in pair order with i outer, so that the
 *  first of equal scores wins; i is n when no score beats kLowestScore. */
struct BestScore {
    float score;
    std::size_t i, j;
};

BestScore bestScore(const float* scores, std::size_t n, std::size_t nb) {
    BestScore best{kLowestScore, n, nb};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < nb; ++j) {
            if (scores[j * n + i] > best.score) {
                best.score = scores[j * n + i];
                best.i = i;
                best.j = j;
            }
        }
    }
    return best;
}

} // namespace

PairScore scoreColourPair(const Vector3& F, const Vector3& B, const Vector3& C) {
    PairScore result;
    double alpha;
    const double q =
        pairDistanceSquared(F[0], F[1], F[2], B[0], B[1], B[2], C[0], C[1], C[2], distanceSquared(C, F), alpha);
    result.score = (float)-std::sqrt(q);
    if (alpha < 0.0) {
        result.alpha = 0.0f;
        result.reconstruction = B;
    } else if (alpha > 1.0) {
        result.alpha = 1.0f;
        result.reconstruction = F;
    } else {
        result.alpha = (float)alpha;
        for (int k = 0; k < 3; ++k) result.reconstruction[k] = alpha * F[k] + (1.0 - alpha) * B[k];
    }
    return result;
}

float alphaFromColours(const Colour3f& B, const Colour3f& C, const Colour3f& F) {
    const float e0 = F[0] - B[0], e1 = F[1] - B[1], e2 = F[2] - B[2];
    const float d0 = C[0] - B[0], d1 = C[1] - B[1], d2 = C[2] - B[2];
    const float alpha = (d0 * e0 + d1 * e1 + d2 * e2) / (e0 * e0 + e1 * e1 + e2 * e2);
    if (alpha < 0.0f) return 0.0f;
    if (alpha > 1.0f) return 1.0f;
    return alpha;
}

template <class Types>
ColourPair bestColourPair(const Palette<Types>& fg, const Palette<Types>& bg, const Colour3f& colour,
                          PairScratch& scratch) {
    ColourPair result;
    result.F = result.B = Colour3f{-1.0f, -1.0f, -1.0f};
    result.score = kLowestScore;
    const Vector3 C{(double)colour[0], (double)colour[1], (double)colour[2]};

    // Phase 1: the pair of clusters whose representatives explain C best.
    // Scores are computed a background cluster at a time (the foreground
    // palette is usually the longer one) and then scanned in pair order,
    // foreground outer, so that the first of equal scores wins.
    const std::size_t nf = fg.count, nb = bg.count;
    scratch.reserve(nf, nf * nb);
    for (std::size_t i = 0; i < nf; ++i) {
        const Vector3& r = fg.clusters[i].representative;
        scratch.f0[i] = r[0];
        scratch.f1[i] = r[1];
        scratch.f2[i] = r[2];
    }
    float* const scores = scratch.scores.data();
    for (std::size_t j = 0; j < nb; ++j)
        scoreAgainst(scratch.f0.data(), scratch.f1.data(), scratch.f2.data(), nf, bg.clusters[j].representative, C,
                     nullptr, 0.0, scores + j * nf);
    const BestScore clusters = bestScore(scores, nf, nb);
    if (clusters.i == nf) return result; // every pair coincided

    // Phase 2: the members of the two clusters, with their fit penalties.
    const PaletteEntry& cf = fg.clusters[clusters.i];
    const PaletteEntry& cb = bg.clusters[clusters.j];
    const std::size_t mf = cf.memberCount, mb = cb.memberCount;
    scratch.reserve(mf, mf * mb);
    const auto* fMembers = fg.members + cf.firstMember;
    const auto* bMembers = bg.members + cb.firstMember;
    const double* fFit = fg.memberFit + cf.firstMember;
    const double* bFit = bg.memberFit + cb.firstMember;
    for (std::size_t i = 0; i < mf; ++i) {
        scratch.f0[i] = (double)fMembers[i][0];
        scratch.f1[i] = (double)fMembers[i][1];
        scratch.f2[i] = (double)fMembers[i][2];
    }
    float* const totals = scratch.scores.data();
    for (std::size_t j = 0; j < mb; ++j)
        scoreAgainst(scratch.f0.data(), scratch.f1.data(), scratch.f2.data(), mf, asVector(bMembers[j]), C, fFit,
                     bFit[j], totals + j * mf);
    const BestScore members = bestScore(totals, mf, mb);
    if (members.i < mf) {
        const auto& f = fMembers[members.i];
        const auto& b = bMembers[members.j];
        result.F = Colour3f{(float)f[0], (float)f[1], (float)f[2]};
        result.B = Colour3f{(float)b[0], (float)b[1], (float)b[2]};
    }
    result.score = members.score;
    return result;
}

template <class Types>
Estimate estimateForegroundBackground(const IntBox::Point& position, const PalettePyramid<Types>& foreground,
                                      const PalettePyramid<Types>& background, const Colour3f& C, int foregroundLevel,
                                      int backgroundLevel, float stopScore, PairScratch& scratch) {
    Estimate estimate;
    float best = kLowestScore;
    Colour3f bestF{-1.0f, -1.0f, -1.0f}, bestB{-1.0f, -1.0f, -1.0f};
    const int topF = topLevelIndex(foreground), topB = topLevelIndex(background);
    int levelF = foregroundLevel, levelB = backgroundLevel;
    for (;;) {
        const auto [paletteF, usedF] = paletteAt(foreground, position, levelF);
        const auto [paletteB, usedB] = paletteAt(background, position, levelB);
        if (paletteF.empty()) throw kEmptyForegroundPalette;
        if (paletteB.empty()) throw kEmptyBackgroundPalette;
        const ColourPair pair = bestColourPair(paletteF, paletteB, C, scratch);
        if (pair.score > best) {
            best = pair.score;
            bestF = pair.F;
            bestB = pair.B;
        }
        if (pair.score > stopScore) break;
        if (usedF == topF && usedB == topB) break;
        levelF = std::min(topF, usedF + 1);
        levelB = std::min(topB, usedB + 1);
    }
    estimate.F = bestF;
    estimate.B = bestB;
    estimate.alpha = alphaFromColours(bestB, C, bestF);
    return estimate;
}

#define ZV_ESTIMATION_INSTANCE(T)                                                                                 \
    template ColourPair bestColourPair<T>(const Palette<T>&, const Palette<T>&, const Colour3f&, PairScratch&);   \
    template Estimate estimateForegroundBackground<T>(const IntBox::Point&, const PalettePyramid<T>&,             \
                                                      const PalettePyramid<T>&, const Colour3f&, int, int, float, \
                                                      PairScratch&);
ZV_ESTIMATION_INSTANCE(cbbTypes8)
ZV_ESTIMATION_INSTANCE(cbbTypes16)
#undef ZV_ESTIMATION_INSTANCE

} // namespace tamrel::matting
