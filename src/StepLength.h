#ifndef QUADRIFT_STEPLENGTH_H
#define QUADRIFT_STEPLENGTH_H

#include <cmath>

#include "Lars2D.h"

// The LARS step length: gamma = min(gamma, num / den) over the candidates
// whose quotient exceeds the tolerance. Most candidates are far above gamma
// or negative, and are recognised without the division (see quotientSlack);
// every other case takes the division, so gamma ends with the same bits as a
// plain scan, whatever the order of the candidates.
class StepLength {
public:
  explicit StepLength(double gamma) : gamma(gamma), slack(gamma * Lars2D::quotientSlack) {}

  double gamma;
  double slack;  // gamma * quotientSlack

  void offer(double num, double den) {
    const double bound = slack * std::abs(den);
    if (std::abs(num) >= bound && bound >= Lars2D::quotientFloor) return;
    if (num * den < 0) return;
    const double candidate = num / den;
    if (candidate > Lars2D::tolerance && candidate < gamma) {
      gamma = candidate;
      slack = gamma * Lars2D::quotientSlack;
    }
  }
};

#endif
