#ifndef QUADRIFT_BANDCOSTS_H
#define QUADRIFT_BANDCOSTS_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Moments.h"

// The in-band pixels of a symmetric n x n map: (i, j) with i <= j,
// j - i < band, and neither bin masked. Pixels not given are zero (data,
// not missing); pixels of a masked bin are no data at all.

// The band held densely, one row per bin: value(r, d) is pixel (r, r + d).
// Memory n * band doubles; the full n x n map is never formed.
class BandStore {
public:
  // Triplets (i[t], j[t], x[t]), 0-based with i <= j; pixels outside the
  // band or on masked bins are ignored, repeated pixels are added.
  BandStore(int n, int band, const std::vector<bool>& masked, const int* i,
            const int* j, const double* x, std::size_t count);

  int n() const { return n_; }
  int band() const { return band_; }
  bool valid(int r, int d) const {
    return r + d < n_ && !masked_[r] && !masked_[r + d];
  }
  double value(int r, int d) const { return values_[std::size_t(r) * band_ + d]; }

  // Subtracts from every valid pixel the mean of the valid pixels of its
  // diagonal (observed / expected on a log scale); returns the means.
  std::vector<double> removeDiagonalMeans();

  // Subtracts the mean of all valid pixels and returns it. Sums of centred
  // values lose nothing to a large common offset of the data.
  double centre();

  // Half the variance of the first differences along each diagonal, over
  // pairs of consecutive valid pixels: the noise variance, unbiased by
  // smooth changes of level. NaN when no pair exists.
  double noiseVariance() const;

private:
  int n_;                     // bins
  int band_;                  // pixels with j - i < band are held
  std::vector<bool> masked_;  // bins without data
  std::vector<double> values_;  // row-major n x band
};

// Sums over the valid pixels of band-limited squares [a, b] x [a, b]
// (pixels with a <= i <= j <= b and j - i < band), each in O(1).
//
// Q(r, e) is the sum over the valid pixels with i <= r and j <= r + e. A
// square is Q(b, 0) - Q(a - 1, b - a + 1). Q(r, 0), a running total over the
// whole map, is held in long double; the offsets D(r, e) = Q(r, e) - Q(r, 0)
// are sums over at most band * e pixels near the diagonal, held in double:
// no large total is ever subtracted in double precision. The values are
// centred first (BandStore::centre()), so squares are not swamped by a
// common offset either. Memory (n + 1) * (min(width, band - 1) + 1) offsets.
class BandCosts {
public:
  // The sums over a set of valid pixels, their count held in double.
  using Sums = Moments<double>;

  // Squares up to `width` bins wide can be asked for.
  BandCosts(const BandStore& store, int width);

  int n() const { return n_; }
  int width() const { return width_; }
  // The square [a, b] x [a, b], 0-based inclusive, 1 <= b - a + 1 <= width.
  Sums square(int a, int b) const;
  // Every valid in-band pixel of the map.
  Sums total() const;
  // The sum and count of the square [a, b] in double, for the partition's
  // inner loop: its running totals are double copies of Q(r, 0), which for
  // centred values stay small enough (a random walk over the band) to lose
  // nothing that changes a partition.
  void sumCount(int a, int b, double& sum, double& count) const {
    const int e = std::min(b - a + 1, stride_ - 1);
    const Offset& at = offset(a, e);
    sum = fastSum0_[b + 1] - (fastSum0_[a] + at.sum);  // D(r, 0) is 0
    count = count0_[b + 1] - (count0_[a] + at.count);
  }

private:
  struct Offset {
    double sum = 0, sumsq = 0, count = 0;
  };
  // D(r, e) is held at (r + e) * stride + e: the squares ending on one bin,
  // which the partition asks for together, are contiguous.
  Offset& offset(int r, int e) { return offsets_[std::size_t(r + e) * stride_ + e]; }
  const Offset& offset(int r, int e) const { return offsets_[std::size_t(r + e) * stride_ + e]; }
  // Q(r, e) for r = 0..n bins and e <= width.
  Sums prefix(int r, int e) const;

  int n_;
  int width_;
  int stride_;  // offsets held per row: min(width, band - 1) + 1
  std::vector<long double> sum0_, sumsq0_;  // Q(r, 0), r = 0..n
  std::vector<double> count0_;
  std::vector<double> fastSum0_;  // sum0_ rounded to double
  std::vector<Offset> offsets_;
};

// Inline: the partition's inner loop asks for one square per candidate.
inline BandCosts::Sums BandCosts::prefix(int r, int e) const {
  e = std::min(e, stride_ - 1);
  const Offset& at = offset(r, e);
  Sums s;
  s.sum = sum0_[r] + (long double)at.sum;
  s.sumsq = sumsq0_[r] + (long double)at.sumsq;
  s.count = count0_[r] + at.count;
  return s;
}

inline BandCosts::Sums BandCosts::square(int a, int b) const {
  return prefix(b + 1, 0) - prefix(a, b - a + 1);
}

#endif
