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
// A floor known to be at most the final maximum less the tolerance spares
// the offers of smaller values.
class PenaltyScan {
public:
  explicit PenaltyScan(std::vector<std::pair<arma::uword, double>>& entering,
                       double floor = -std::numeric_limits<double>::infinity())
      : best(-std::numeric_limits<double>::infinity()), threshold(floor), floor(floor),
        entering(entering), pruneAt(64) {
    entering.clear();
  }

  double best;       // largest |c| so far
  double threshold;  // max(floor, best - tolerance): the cheap test every |c| goes through

  // Variable k with |c| = v >= threshold.
  void offer(arma::uword k, double v) {
    if (v > best) {
      best = v;
      threshold = std::max(floor, best - Lars2D::tolerance);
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
  double floor;
  std::vector<std::pair<arma::uword, double>>& entering;
  std::size_t pruneAt;
};

#endif
