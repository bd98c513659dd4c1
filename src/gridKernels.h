// The loops that every cell of the grid goes through in a step of the path,
// on a block of cells at a time. Compilers at R's usual -O2 leave them
// scalar, so on x86-64 they work on pairs of doubles with SSE2 (part of
// every x86-64 processor), with a scalar loop for an odd cell and for other
// processors. Each lane does the arithmetic of the scalar code, operation
// for operation, so the bits are the same either way.
#ifndef QUADRIFT_GRIDKERNELS_H
#define QUADRIFT_GRIDKERNELS_H

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUADRIFT_PAIRS 1
#endif

namespace gridKernels {

#ifdef QUADRIFT_PAIRS
inline __m128d absPair(__m128d v) {
  return _mm_andnot_pd(_mm_set1_pd(-0.0), v);  // clears the sign bit
}
#endif

// a[i] = a[i] + b[i] for i in [lo, hi).
inline void addTo(double* a, const double* b, std::size_t lo, std::size_t hi) {
  std::size_t i = lo;
#ifdef QUADRIFT_PAIRS
  for (; i + 2 <= hi; i += 2) {
    _mm_storeu_pd(a + i, _mm_add_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
  }
#endif
  for (; i < hi; ++i) a[i] = a[i] + b[i];
}

// In a step, a holds one column of the direction X'X_A w, which a pass
// advances from its right neighbour: a[i] = a[i] + sums[i].

// Advances a when Move, then c[i] = c[i] - a[i] * gamma, for i in [lo, hi);
// returns whether some |c[i]| reaches the threshold. Without Move, c is
// only tested and a and sums are not read.
template <bool Move>
bool moveAndReach(double* c, double* a, const double* sums, double gamma, std::size_t lo,
                  std::size_t hi, double threshold) {
  bool hit = false;
  std::size_t i = lo;
#ifdef QUADRIFT_PAIRS
  const __m128d g = _mm_set1_pd(gamma), t = _mm_set1_pd(threshold);
  __m128d reached = _mm_setzero_pd();
  for (; i + 2 <= hi; i += 2) {
    __m128d v = _mm_loadu_pd(c + i);
    if (Move) {
      const __m128d ai = _mm_add_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(sums + i));
      _mm_storeu_pd(a + i, ai);
      v = _mm_sub_pd(v, _mm_mul_pd(ai, g));
      _mm_storeu_pd(c + i, v);
    }
    reached = _mm_or_pd(reached, _mm_cmpge_pd(absPair(v), t));
  }
  hit = _mm_movemask_pd(reached) != 0;
#endif
  for (; i < hi; ++i) {
    if (Move) {
      a[i] = a[i] + sums[i];
      c[i] = c[i] - a[i] * gamma;
    }
    hit |= std::abs(c[i]) >= threshold;
  }
  return hit;
}

// Advances a over [lo, hi); returns false when no step-length candidate of
// these cells can lower gamma, true when some cell needs the full test of
// StepLength::offer. The candidates of a cell are num / den = (lam - c) /
// (AA - a) and (c + lam) / (a + AA). num >= max(slack den, floor) proves a
// candidate above gamma: for den > 0 this is the bound of StepLength; for
// den <= 0 it makes num > 0, so the quotient is negative or infinite. NaN
// fails the comparisons and so asks for the full test.
inline bool advanceAndNeedsFullTest(const double* c, double* a, const double* sums,
                                    std::size_t lo, std::size_t hi, double lam, double AA,
                                    double slack, double floor) {
  bool needs = false;
  std::size_t i = lo;
#ifdef QUADRIFT_PAIRS
  const __m128d l = _mm_set1_pd(lam), aa = _mm_set1_pd(AA), s = _mm_set1_pd(slack),
                f = _mm_set1_pd(floor);
  __m128d passed = _mm_cmpeq_pd(f, f);  // all lanes true
  for (; i + 2 <= hi; i += 2) {
    const __m128d ci = _mm_loadu_pd(c + i);
    const __m128d ai = _mm_add_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(sums + i));
    _mm_storeu_pd(a + i, ai);
    // max(f, x) is x when x is NaN, as std::max(x, floor) is
    const __m128d bound1 = _mm_max_pd(f, _mm_mul_pd(s, _mm_sub_pd(aa, ai)));
    const __m128d bound2 = _mm_max_pd(f, _mm_mul_pd(s, _mm_add_pd(ai, aa)));
    passed = _mm_and_pd(passed, _mm_cmpge_pd(_mm_sub_pd(l, ci), bound1));
    passed = _mm_and_pd(passed, _mm_cmpge_pd(_mm_add_pd(ci, l), bound2));
  }
  needs = _mm_movemask_pd(passed) != 3;
#endif
  for (; i < hi; ++i) {
    a[i] = a[i] + sums[i];
    const double bound1 = std::max(slack * (AA - a[i]), floor);
    const double bound2 = std::max(slack * (a[i] + AA), floor);
    needs |= !(lam - c[i] >= bound1 && c[i] + lam >= bound2);
  }
  return needs;
}

}  // namespace gridKernels

#endif
