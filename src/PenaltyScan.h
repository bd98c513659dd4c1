#ifndef QUADRIFT_PENALTYSCAN_H
#define QUADRIFT_PENALTYSCAN_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "Lars2D.h"

// The largest |c| seen so far and the variables within the tolerance of it,
// in the order seen. A variable can only enter if it is within the tolerance
// of the running maximum when it is seen (the maximum only grows), so the
// list holds every variable that can; it is thinned whenever it has doubled.
class PenaltyScan {
public:
  explicit PenaltyScan(std::vector<std::pair<arma::uword, double>>& entering)
      : best(-std::numeric_limits<double>::infinity()), threshold(best), entering(entering),
        pruneAt(64) {
    entering.clear();
  }

  double best;       // largest |c| so far
  double threshold;  // best - tolerance: the cheap test every |c| goes through

  // Variable k with |c| = v >= threshold.
  void offer(arma::uword k, double v) {
    if (v > best) {
      best = v;
      threshold = best - Lars2D::tolerance;
      if (entering.size() >= pruneAt) {
        keepAbove(entering, threshold);
        pruneAt = std::max<std::size_t>(64, 2 * entering.size());
      }
    }
    entering.push_back({k, v});
  }

  static void keepAbove(std::vector<std::pair<arma::uword, double>>& list, double floor) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::pair<arma::uword, double>& e) {
                                return !(e.second >= floor);
                              }),
               list.end());
  }

private:
  std::vector<std::pair<arma::uword, double>>& entering;
  std::size_t pruneAt;
};

#endif
