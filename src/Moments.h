// The count, sum and sum of squares of a set of values, and the residual sum
// of squares about their mean: the one formula of every cost in the package's
// models.
#ifndef QUADRIFT_MOMENTS_H
#define QUADRIFT_MOMENTS_H

// The sums are long double, so that sumsq - sum^2 / count keeps about 64
// bits; Count is the type the count is kept in (an exact integer either way).
template <typename Count>
struct Moments {
  long double sum = 0;    // sum of the values
  long double sumsq = 0;  // sum of their squares
  Count count = 0;        // number of values

  // The sum of squares about the mean: 0 for an empty set, and never
  // negative (rounding can make the difference below so).
  long double rss() const {
    if (!(count > 0)) return 0;
    const long double r = spread(sum, sumsq, count);
    return r > 0 ? r : 0;
  }

  // sumsq - sum^2 / count of a non-empty set, which rounding can make
  // negative: for inner loops that keep the sums apart and skip r <= 0.
  static long double spread(long double sum, long double sumsq, Count count) {
    return sumsq - sum * sum / count;
  }

  // The moments of this set without those of a subset of it.
  Moments operator-(const Moments& subset) const {
    Moments m;
    m.sum = sum - subset.sum;
    m.sumsq = sumsq - subset.sumsq;
    m.count = count - subset.count;
    return m;
  }
};

#endif
