#include "DomainPartition.h"

#include <algorithm>
#include <limits>

namespace {
const double kInfinity = std::numeric_limits<double>::infinity();
}

DomainPartition::DomainPartition(const BandCosts& costs, const std::vector<bool>& masked,
                                 int maxSize, int maxMaskedRun, int minSize)
    : costs_(costs),
      masked_(masked.begin(), masked.end()),
      maxSize_(std::min(maxSize, costs.width())),
      minSize_(std::max(minSize, 2)),
      lastBarrier_(masked.size()) {
  int last = -1, run = 0;
  for (std::size_t b = 0; b < masked.size(); ++b) {
    run = masked[b] ? run + 1 : 0;
    if (run > maxMaskedRun) last = int(b);
    lastBarrier_[b] = last;
  }
}

double DomainPartition::gain(int a, int b, double background) const {
  if (masked_[a] || masked_[b]) return kInfinity;
  double sum, count;
  costs_.sumCount(a, b, sum, count);
  if (count <= 0) return kInfinity;
  const double excess = sum - count * background;
  if (excess <= 0) return kInfinity;  // a domain is enriched over the background
  return -excess * excess / count;
}

double DomainPartition::baseline(double background) const {
  const BandCosts::Sums s = costs_.total();
  const long double m = background;
  return double(std::max<long double>(s.sumsq - 2 * m * s.sum + s.count * m * m, 0));
}

DomainPartition::Layout DomainPartition::walkBack(const std::vector<int>& lengths, int n,
                                                  int stride, int count) const {
  // lengths[m * stride + j]: the last segment of the best layout of bins
  // 0..j-1 with m domains (0 for a gap bin); m stays 0 for penalised layouts.
  Layout layout;
  int m = count;
  for (int j = n; j > 0;) {
    const int length = lengths[std::size_t(m) * stride + j];
    if (length == 0) {
      --j;
      continue;
    }
    layout.start.push_back(j - length);
    layout.end.push_back(j - 1);
    j -= length;
    if (m > 0) --m;
  }
  std::reverse(layout.start.begin(), layout.start.end());
  std::reverse(layout.end.begin(), layout.end.end());
  return layout;
}

DomainPartition::Layout DomainPartition::penalized(double penalty, double background) const {
  const int n = costs_.n();
  // best[j]: least cost of bins 0..j-1; lengths[j]: the last segment's
  // length then (0 for a gap bin). Ties keep the gap, then the shorter domain.
  std::vector<double> best(n + 1, 0);
  std::vector<int> lengths(n + 1, 0);
  for (int j = 1; j <= n; ++j) {
    best[j] = best[j - 1];
    const int b = j - 1;
    if (masked_[b]) continue;
    const int longest = longestEnding(b);
    for (int length = minSize_; length <= longest; ++length) {
      const double g = gain(j - length, b, background);
      const double candidate = best[j - length] + g + penalty;
      if (candidate < best[j]) {
        best[j] = candidate;
        lengths[j] = length;
      }
    }
  }
  Layout layout = walkBack(lengths, n, n + 1, 0);
  layout.objective = baseline(background) + best[n];
  return layout;
}

DomainPartition::Layout DomainPartition::fixedCount(int k, double background,
                                                    std::vector<double>& best) const {
  const int n = costs_.n();
  const double base = baseline(background);
  // cost[j] for m domains among bins 0..j-1, rolled over m.
  std::vector<double> previous(n + 1, 0), current(n + 1);
  std::vector<int> lengths(std::size_t(k + 1) * (n + 1), 0);
  best.assign(k + 1, kInfinity);
  best[0] = base;
  for (int m = 1; m <= k; ++m) {
    current[0] = kInfinity;
    int* last = &lengths[std::size_t(m) * (n + 1)];
    for (int j = 1; j <= n; ++j) {
      current[j] = current[j - 1];
      const int b = j - 1;
      if (masked_[b]) continue;
      const int longest = longestEnding(b);
      for (int length = minSize_; length <= longest; ++length) {
        const double candidate = previous[j - length] + gain(j - length, b, background);
        if (candidate < current[j]) {
          current[j] = candidate;
          last[j] = length;
        }
      }
    }
    if (current[n] != kInfinity) best[m] = std::max(base + current[n], 0.0);
    previous.swap(current);
  }
  if (best[k] == kInfinity) return Layout();
  Layout layout = walkBack(lengths, n, n + 1, k);
  layout.objective = best[k];
  return layout;
}
