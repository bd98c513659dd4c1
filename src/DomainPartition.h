#ifndef QUADRIFT_DOMAINPARTITION_H
#define QUADRIFT_DOMAINPARTITION_H

#include <algorithm>
#include <vector>

#include "BandCosts.h"

// The domain model of a contact map: consecutive domains on the diagonal,
// each with its own level over its band-limited square, above one background
// level shared by every other in-band pixel (a region depleted below the
// background is not a domain: it is gap bins). A bin is either in a domain of
// 2..maxSize bins or a gap bin. No domain starts or ends on a masked bin; a
// masked bin may lie inside one unless spanMasked is false. Pixels of masked
// bins count nowhere.
//
// With the background level m fixed, the residual sum of squares is that of
// the whole band about m, minus c (mean - m)^2 for each domain (c its valid
// pixels): the domains' terms are independent, so an exact dynamic programme
// over the end of the last segment finds the best layout in
// O(n * maxSize) from the O(1) square sums.
class DomainPartition {
public:
  struct Layout {
    std::vector<int> start, end;  // the domains, 0-based inclusive bins
    double objective = 0;         // RSS about the fixed background + penalties
  };

  // For every edge e = 1..n-1 between bins e - 1 and e, the least penalised
  // cost (without the baseline) of a layout with a boundary there (a domain
  // ends on bin e - 1 or starts on bin e) and of one without (a domain
  // contains both bins, or neither is in a domain); entries 0 and n are
  // left infinite. `best` is the least cost of all.
  struct EdgeCosts {
    std::vector<double> with, without;
    double best = 0;
  };

  DomainPartition(const BandCosts& costs, const std::vector<bool>& masked, int maxSize,
                  bool spanMasked = true);

  // The layout minimising RSS + penalty * (number of domains).
  Layout penalized(double penalty, double background) const;

  // The penalised costs of a boundary at every edge, forced or removed, from
  // one forward and one backward programme: O(n * maxSize).
  EdgeCosts edgeCosts(double penalty, double background) const;

  // RSS change + penalties of a given layout (infinite when one of its
  // domains is not allowed).
  double objectiveOf(const Layout& layout, double penalty, double background) const;

  // The layout with exactly k domains minimising RSS; `best[m]` receives the
  // least RSS with m domains, m = 0..k (infinite when m cannot be placed).
  // Time O(k * n * maxSize), memory O(k * n).
  Layout fixedCount(int k, double background, std::vector<double>& best) const;

  // RSS of the whole band about the background when no bin is in a domain.
  double baseline(double background) const;

private:
  // The change of RSS when [a, b] becomes a domain (< 0), or +infinity
  // when [a, b] cannot be one (a masked end, or a mean not above the
  // background).
  double gain(int a, int b, double background) const;
  // The layout ending with the segments recorded in `lengths` (rows of
  // `stride`, one per domain count), from `count` domains down.
  Layout walkBack(const std::vector<int>& lengths, int n, int stride, int count) const;
  // The longest domain ending on bin b (0-based) that bins 0..b allow.
  int longestEnding(int b) const {
    return std::min(maxSize_, spanMasked_ ? b + 1 : b - lastMasked_[b]);
  }

  const BandCosts& costs_;
  std::vector<char> masked_;  // bins without data (char: read in the inner loop)
  int maxSize_;
  bool spanMasked_;              // whether a domain may contain a masked bin
  std::vector<int> lastMasked_;  // the last masked bin <= b, or -1
};

#endif
