#ifndef ZORVEC_ANALYSIS_TEXTUREFILTER_H
#define ZORVEC_ANALYSIS_TEXTUREFILTER_H

// Sliding-window quantile filters on a running histogram, border replication
// and the texture work item that turns one colour plane into the lower and
// upper envelope bytes of the feature keys.

#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/WorkerPool.h"

#include <blitz/array.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace classification {

/** A window: a 2-D int array whose non-zero cells belong to the window. Cell
 *  coordinates are offsets from the output position. */
using WindowMask = blitz::Array<int, 2>;

/** The two quantiles of one pixel written by slidingQuantileFilter. */
using BytePair = blitz::TinyVector<unsigned char, 2>;

/** The disc of size s over [0, s-1]^2: cell (i, j) is in when
 *  (i - c)^2 + (j - c)^2 <= (c + 0.5)^2 with c = (s - 1) / 2. The disc starts
 *  at offset (0, 0); it is not centred on the origin. A size below 1 gives an
 *  empty mask. */
WindowMask makeDiscMask(int s);

/** The rank record of quantile q in a window of n cells: rank = q (n - 1) + 1
 *  (1-based), lower = floor(rank + 0.001), upper = ceil(rank - 0.001) and
 *  frac = rank - lower, all in single precision. q is clamped into [0, 1]
 *  (a NaN counts as 0), so that 1 <= lower <= upper <= n for n >= 1. */
struct QuantileRank {
    float rank = 1.0f;
    int lower = 1;
    int upper = 1;
    float frac = 0.0f;
};
QuantileRank quantileRank(float q, int n);

/** For every centre x of C = [in.lower - mask.lower, in.upper - mask.upper]
 *  (the centres whose whole window domain x + mask domain lies in the input)
 *  writes out(x)[k] = quantile q[k] of {in(x + m) : m in the window}, k = 0, 1,
 *  interpolated linearly between the two order statistics around the rank and
 *  rounded to the nearest integer. Input values are counted in bins lo..hi
 *  (a value outside is counted as the nearest end). Centres outside the output
 *  array are skipped. With an empty window the whole output becomes 0.
 *  Returns C clipped to the output's domain, that is the box written (C itself
 *  whenever the output covers it). Throws std::invalid_argument when hi < lo. */
tamrel::IntBox slidingQuantileFilter(blitz::Array<BytePair, 2> out, const blitz::Array<unsigned char, 2>& in,
                                     const WindowMask& mask, const float q[2], int lo, int hi, ProgressRange range);

/** The one-quantile filter with the window reflected through the origin:
 *  out(x) = quantile q of {in(x - m) : m in the window} for every x of
 *  [in.lower + mask.upper, in.upper + mask.lower]. Otherwise as
 *  slidingQuantileFilter; returns the box written. Instances for 8-bit and
 *  16-bit samples (a 3 x 3 window with q = 0.5 is the 3 x 3 median). */
template <typename T>
tamrel::IntBox slidingWindowFilter(const WindowMask& mask, blitz::Array<T, 2> out, const blitz::Array<T, 2>& in,
                                   float q, int lo, int hi, ProgressRange range);

extern template tamrel::IntBox slidingWindowFilter<unsigned char>(const WindowMask&, blitz::Array<unsigned char, 2>,
                                                                  const blitz::Array<unsigned char, 2>&, float, int,
                                                                  int, ProgressRange);
extern template tamrel::IntBox slidingWindowFilter<unsigned short>(const WindowMask&, blitz::Array<unsigned short, 2>,
                                                                   const blitz::Array<unsigned short, 2>&, float, int,
                                                                   int, ProgressRange);

/** The texture work item for one colour plane: writes the smoothed lower
 *  envelope into lowerSlot and the smoothed upper envelope into upperSlot over
 *  the plane's whole domain. window 0 (or below) turns texture off: both slots
 *  receive the plane unchanged. Otherwise, with the disc M of size window + 1,
 *  values reduced to `bits` bits (clamped into 0..8) and t = tPercent:
 *  Q0/Q1 = local t- and (1 - t)-quantiles over x + M, then lowerSlot = the
 *  (1 - t)-quantile of Q0 over x - M and upperSlot = the t-quantile of Q1 over
 *  x - M, with edge values replicated beyond the plane. Both slots must cover
 *  the plane's domain (std::invalid_argument otherwise). The range is handed
 *  to the filters; the texture pass passes one without a receiver. */
void textureItem(blitz::Array<unsigned char, 2> lowerSlot, blitz::Array<unsigned char, 2> upperSlot,
                 const blitz::Array<unsigned char, 2>& plane, int window, int bits, float tPercent,
                 ProgressRange range);

/** The planes of one texture work item: the colour plane and the two slots
 *  its envelopes go to. */
struct TexturePlanes {
    blitz::Array<unsigned char, 2> lowerSlot;
    blitz::Array<unsigned char, 2> upperSlot;
    blitz::Array<unsigned char, 2> plane;
};

/** The worker of the texture pass's pool: works the units it is handed,
 *  one at a time, until the hand-out has none left. */
struct Rancour {
    PoolControl* pool;
    const std::function<void(int)>* work;

    /** The hand-out: the next unit, counted down to 0, or -1 once none is
     *  left or a worker has stopped on an exception. */
    int nextIndex() const { return pool->next(); }
    void operator()() const {
        for (int i = nextIndex(); i != -1; i = nextIndex()) (*work)(i);
    }
};

/** textureItem for every item, each filter pass split into fixed bands of
 *  rows that the pool's workers take one at a time. A pixel's quantiles
 *  depend only on its window, so the bands give the bytes one pass over the
 *  whole plane gives, on any number of workers. The pool is reset before
 *  each pass; a cancel or failure in a worker leaves as WorkerPool::run
 *  throws it. */
void textureItems(std::vector<TexturePlanes>& items, int window, int bits, float tPercent, PoolControl& pool,
                  int threads);

} // namespace classification

#endif
