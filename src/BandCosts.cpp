/*
 * Holds the near-diagonal band of a symmetric map and sums squares on its diagonal in constant
 * time. BandStore gathers the triplets, and its values can then be levelled in place, per diagonal
 * or as a whole. BandCosts reads the store row by row in its constructor and keeps no link to it,
 * so means have to be removed before that. Afterwards each query is a difference of entries in its
 * fixed tables.
 */
#include "BandCosts.h"

#include <algorithm>
#include <cmath>
#include <limits>

BandStore::BandStore(int n, int band, const std::vector<bool>& masked, const int* i,
                     const int* j, const double* x, std::size_t count)
    : n_(n), band_(band), masked_(masked), values_(std::size_t(n) * band, 0.0) {
  for (std::size_t t = 0; t < count; ++t) {
    const int r = i[t], d = j[t] - i[t];
    // The range checks come first because valid() indexes the mask with r + d, which a negative d
    // would shift to another bin.
    if (d < 0 || d >= band_ || j[t] >= n_ || !valid(r, d)) continue;
    values_[std::size_t(r) * band_ + d] += x[t];
  }
}

std::vector<double> BandStore::removeDiagonalMeans() {
  std::vector<double> means(band_, 0.0);
  for (int d = 0; d < band_; ++d) {
    long double sum = 0;
    double count = 0;
    for (int r = 0; r + d < n_; ++r) {
      if (!valid(r, d)) continue;
      sum += value(r, d);
      count += 1;
    }
    if (count == 0) continue;
    means[d] = double(sum / count);
    for (int r = 0; r + d < n_; ++r) {
      if (valid(r, d)) values_[std::size_t(r) * band_ + d] -= means[d];
    }
  }
  return means;
}

double BandStore::centre() {
  long double sum = 0;
  double count = 0;
  for (int r = 0; r < n_; ++r) {
    for (int d = 0; d < band_; ++d) {
      if (!valid(r, d)) continue;
      sum += value(r, d);
      count += 1;
    }
  }
  if (count == 0) return 0;
  const double mean = double(sum / count);
  for (int r = 0; r < n_; ++r) {
    for (int d = 0; d < band_; ++d) {
      if (valid(r, d)) values_[std::size_t(r) * band_ + d] -= mean;
    }
  }
  return mean;
}

double BandStore::noiseVariance() const {
  Moments<double> differences;
  for (int d = 0; d < band_; ++d) {
    for (int r = 0; r + 1 + d < n_; ++r) {
      if (!valid(r, d) || !valid(r + 1, d)) continue;
      const long double diff = (long double)value(r + 1, d) - value(r, d);
      differences.sum += diff;
      differences.sumsq += diff * diff;
      differences.count += 1;
    }
  }
  // The variance divides by count - 1, so two differences are needed. A difference of two
  // independent values has twice the variance of one, hence the halving: differences 1 and 3 have
  // variance 2 and give 1.
  if (differences.count < 2) return std::numeric_limits<double>::quiet_NaN();
  return double(differences.rss() / (differences.count - 1) / 2);
}

BandCosts::BandCosts(const BandStore& store, int width)
    : n_(store.n()),
      width_(width),
      stride_(std::min(width, store.band() - 1) + 1),
      sum0_(n_ + 1, 0),
      sumsq0_(n_ + 1, 0),
      count0_(n_ + 1, 0),
      fastSum0_(n_ + 1, 0),
      offsets_(std::size_t(n_ + stride_) * stride_) {
  const int band = store.band();
  // D(r - 1, e) for e = 0..band - 1 while row r is added; D(r, e) stays
  // D(r, band - 1) for larger e, as no pixel of rows <= r lies further out.
  std::vector<long double> prevSum(band, 0), prevSumsq(band, 0), prevCount(band, 0);
  std::vector<long double> curSum(band), curSumsq(band), curCount(band);
  const int one = std::min(1, band - 1);
  for (int r = 1; r <= n_; ++r) {
    const int row = r - 1;  // 0-based row being added
    // The row's cumulative sums over d = 1..e, beside its diagonal pixel.
    long double rowSum = 0, rowSumsq = 0, rowCount = 0;
    for (int e = 0; e < band; ++e) {
      if (e > 0 && store.valid(row, e)) {
        const long double v = store.value(row, e);
        rowSum += v;
        rowSumsq += v * v;
        rowCount += 1;
      }
      const int next = std::min(e + 1, band - 1);
      // Counting rows and columns from 1, D(3, 1) is column 4 down to row 3: D(2, 2) holds columns
      // 3 and 4 of rows 1 and 2, subtracting D(2, 1) drops column 3, and rowSum adds pixel (3, 4).
      curSum[e] = prevSum[next] - prevSum[one] + rowSum;
      curSumsq[e] = prevSumsq[next] - prevSumsq[one] + rowSumsq;
      curCount[e] = prevCount[next] - prevCount[one] + rowCount;
    }
    long double diagSum = 0, diagSumsq = 0, diagCount = 0;
    if (store.valid(row, 0)) {
      diagSum = store.value(row, 0);
      diagSumsq = diagSum * diagSum;
      diagCount = 1;
    }
    // Q(r, 0) gains column r, whose part above the diagonal is D(r - 1, 1), so this has to run
    // before the swap.
    sum0_[r] = sum0_[r - 1] + prevSum[one] + diagSum;
    sumsq0_[r] = sumsq0_[r - 1] + prevSumsq[one] + diagSumsq;
    count0_[r] = count0_[r - 1] + double(prevCount[one] + diagCount);
    // The whole band is computed because the next row reads one offset further out, but only
    // offsets that a square of up to width bins can ask for are stored.
    for (int e = 0; e < stride_; ++e) {
      Offset& at = offset(r, e);
      at.sum = double(curSum[e]);
      at.sumsq = double(curSumsq[e]);
      at.count = double(curCount[e]);
    }
    fastSum0_[r] = double(sum0_[r]);
    prevSum.swap(curSum);
    prevSumsq.swap(curSumsq);
    prevCount.swap(curCount);
  }
}

BandCosts::Sums BandCosts::total() const {
  Sums s;
  s.sum = sum0_[n_];
  s.sumsq = sumsq0_[n_];
  s.count = count0_[n_];
  return s;
}

