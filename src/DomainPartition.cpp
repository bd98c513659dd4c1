#include "DomainPartition.h"

#include <algorithm>
#include <limits>

namespace {
const long double kInfinity = std::numeric_limits<long double>::infinity();
}

DomainPartition::DomainPartition(const BandCosts& costs, const std::vector<bool>& masked,
                                 int maxSize)
    : costs_(costs), masked_(masked), maxSize_(std::min(maxSize, costs.width())) {}

long double DomainPartition::gain(int a, int b, double background) const {
  if (masked_[a] || masked_[b]) return kInfinity;
  const BandCosts::Sums s = costs_.square(a, b);
  if (s.count <= 0) return kInfinity;
  const long double excess = s.sum - s.count * (long double)background;
  return -excess * excess / s.count;
}

long double DomainPartition::baseline(double background) const {
  const BandCosts::Sums s = costs_.total();
  const long double m = background;
  return std::max<long double>(s.sumsq - 2 * m * s.sum + s.count * m * m, 0);
}

DomainPartition::Layout DomainPartition::backtrack(const std::vector<int>& lengths, int n) const {
  Layout layout;
  for (int j = n; j > 0;) {
    const int length = lengths[j];
    if (length == 0) {
      --j;
      continue;
    }
    layout.start.push_back(j - length);
    layout.end.push_back(j - 1);
    j -= length;
  }
  std::reverse(layout.start.begin(), layout.start.end());
  std::reverse(layout.end.begin(), layout.end.end());
  return layout;
}

DomainPartition::Layout DomainPartition::penalized(double penalty, double background) const {
  const int n = costs_.n();
  // best[j]: least cost of bins 0..j-1; lengths[j]: the last segment's
  // length then (0 for a gap bin). Ties keep the gap, then the shorter domain.
  std::vector<long double> best(n + 1, 0);
  std::vector<int> lengths(n + 1, 0);
  for (int j = 1; j <= n; ++j) {
    best[j] = best[j - 1];
    const int b = j - 1;
    if (!masked_[b]) {
      for (int length = 2; length <= std::min(maxSize_, j); ++length) {
        const long double g = gain(j - length, b, background);
        if (g == kInfinity) continue;
        const long double candidate = best[j - length] + g + penalty;
        if (candidate < best[j]) {
          best[j] = candidate;
          lengths[j] = length;
        }
      }
    }
  }
  Layout layout = backtrack(lengths, n);
  layout.objective = double(baseline(background) + best[n]);
  return layout;
}

DomainPartition::Layout DomainPartition::fixedCount(int k, double background,
                                                    std::vector<double>& best) const {
  const int n = costs_.n();
  const long double base = baseline(background);
  // cost[j] for m domains among bins 0..j-1; lengths[m][j] as in penalized().
  std::vector<long double> previous(n + 1, 0), current(n + 1);
  std::vector<std::vector<int>> lengths(k + 1, std::vector<int>(n + 1, 0));
  best.assign(k + 1, std::numeric_limits<double>::infinity());
  best[0] = double(base);
  for (int m = 1; m <= k; ++m) {
    std::fill(current.begin(), current.end(), kInfinity);
    std::vector<int>& last = lengths[m];
    for (int j = 1; j <= n; ++j) {
      current[j] = current[j - 1];
      const int b = j - 1;
      if (masked_[b]) continue;
      for (int length = 2; length <= std::min(maxSize_, j); ++length) {
        if (previous[j - length] == kInfinity) continue;
        const long double g = gain(j - length, b, background);
        if (g == kInfinity) continue;
        const long double candidate = previous[j - length] + g;
        if (candidate < current[j]) {
          current[j] = candidate;
          last[j] = length;
        }
      }
    }
    if (current[n] != kInfinity) best[m] = double(std::max<long double>(base + current[n], 0));
    previous.swap(current);
  }
  if (best[k] == std::numeric_limits<double>::infinity()) return Layout();
  // Walk back through the tables: a gap bin keeps the count, a domain
  // lowers it by one.
  Layout layout;
  int m = k;
  for (int j = n; j > 0 && m > 0;) {
    const int length = lengths[m][j];
    if (length == 0) {
      --j;
      continue;
    }
    layout.start.push_back(j - length);
    layout.end.push_back(j - 1);
    j -= length;
    --m;
  }
  std::reverse(layout.start.begin(), layout.start.end());
  std::reverse(layout.end.begin(), layout.end.end());
  layout.objective = best[k];
  return layout;
}
