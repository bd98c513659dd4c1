#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Lars2D.h"

using namespace arma;

namespace {

// Two-dimensional cumulative sums in exactly the floating-point order of
// cumsum(cumsum(M, 0), 1) and of its mirror image taken through
// flipud(fliplr(.)), one pass each and without the reversal copies. Within a
// column the running sum starts at 0.0, as the library's does (a lone -0.0
// therefore comes out as +0.0); across the columns each cell is the
// neighbouring column's result plus this column's running sum, in that
// operand order. The output may be the input: every cell is read before it
// is written, and the neighbouring column that is read is output already.
// A running sum that starts at +0.0 is never -0.0, so neither is any result.

// out(i, j) = sum of in(i', j') over i' <= i and j' <= j.
void prefixSums(const double* in, double* out, uword nRows, uword nCols) {
  for (uword j = 0; j < nCols; ++j) {
    const double* src = in + std::size_t(j) * nRows;
    double* dst = out + std::size_t(j) * nRows;
    double acc = 0.0;
    if (j == 0) {
      for (uword i = 0; i < nRows; ++i) {
        acc += src[i];
        dst[i] = acc;
      }
    } else {
      const double* left = dst - nRows;
      for (uword i = 0; i < nRows; ++i) {
        acc += src[i];
        dst[i] = left[i] + acc;
      }
    }
  }
}

// out(i, j) = sum of in(i', j') over i' >= i and j' >= j, running from the
// bottom row upwards and from the last column leftwards. visit(k, out(k)) is
// called for every cell k in descending order, right after it is written.
template <typename Visit>
void suffixSums(const double* in, double* out, uword nRows, uword nCols, Visit&& visit) {
  for (uword j = nCols; j-- > 0;) {
    const double* src = in + std::size_t(j) * nRows;
    double* dst = out + std::size_t(j) * nRows;
    const uword first = j * nRows;
    double acc = 0.0;
    if (j + 1 == nCols) {
      for (uword i = nRows; i-- > 0;) {
        acc += src[i];
        dst[i] = acc;
        visit(first + i, acc);
      }
    } else {
      const double* right = dst + nRows;
      for (uword i = nRows; i-- > 0;) {
        acc += src[i];
        const double value = right[i] + acc;
        dst[i] = value;
        visit(first + i, value);
      }
    }
  }
}

void suffixSums(const double* in, double* out, uword nRows, uword nCols) {
  suffixSums(in, out, nRows, nCols, [](uword, double) {});
}

}  // namespace

Lars2D::Lars2D(const mat& Y, unsigned maxBreaks, unsigned maxActive, bool verbose,
               bool computeBeta)
    : nCols(0), nVars(0), maxBreaks(maxBreaks), maxActive(maxActive), verbose(verbose),
      computeBeta(computeBeta), penalty(0.0) {
  nCols = Y.n_cols;
  correlations = XtProd(Y);
  nVars = correlations.n_elem;
  active = activeSet(nVars);
  cholFactor.reset();
}

vec Lars2D::XProd(const mat& B) {
  vec out(B.n_elem);
  prefixSums(B.memptr(), out.memptr(), B.n_rows, B.n_cols);
  return out;
}

vec Lars2D::XtProd(const mat& Y) {
  vec out(Y.n_elem);
  suffixSums(Y.memptr(), out.memptr(), Y.n_rows, Y.n_cols);
  return out;
}

vec Lars2D::XtXAProd(const vec& w) {
  vec b(nVars, fill::zeros);
  b.elem(active.indices) = w;  // the library's size and index checks
  // The grid is nCols x nCols; weights beyond it are dropped, missing ones are 0.
  vec out(uword(nCols) * nCols, fill::zeros);
  std::copy(b.begin(), b.begin() + std::min(b.n_elem, out.n_elem), out.begin());
  prefixSums(out.memptr(), out.memptr(), nCols, nCols);
  suffixSums(out.memptr(), out.memptr(), nCols, nCols);
  return out;
}

void Lars2D::sortWeights(const vec& wA) {
  weightsByIndex.resize(active.nActive);
  for (uword t = 0; t < active.nActive; ++t) {
    weightsByIndex[t] = {active.indices(t), wA(t)};
  }
  std::sort(weightsByIndex.begin(), weightsByIndex.end(),
            [](const std::pair<uword, double>& x, const std::pair<uword, double>& y) {
              return x.first < y.first;
            });
}

void Lars2D::accumulateWeights() {
  // prefixSums over the sparse weight grid: between two weights of a column
  // the running sum does not change (adding +0.0 to a sum that is never -0.0
  // leaves its bits alone), so only the weights themselves are added.
  const uword n = nCols;
  double* Z = grid.memptr();
  auto next = weightsByIndex.cbegin();
  const auto end = weightsByIndex.cend();
  for (uword j = 0; j < n; ++j) {
    double* dst = Z + std::size_t(j) * n;
    const double* left = dst - n;
    const uword first = j * n;
    double acc = 0.0;
    uword i = 0;
    for (;;) {
      const uword stop = (next != end && next->first < first + n) ? next->first - first : n;
      if (j == 0) {
        for (; i < stop; ++i) dst[i] = acc;
      } else {
        for (; i < stop; ++i) dst[i] = left[i] + acc;
      }
      if (stop == n) break;
      acc += next->second;
      dst[i] = (j == 0) ? acc : left[i] + acc;
      ++i;
      ++next;
    }
  }
}

namespace {

// The LARS step length: gamma = min(gamma, num / den) over the candidates
// whose quotient exceeds the tolerance. Most candidates are far above gamma
// or negative, and are recognised without the division: with slack = gamma
// (1 + 1e-6), if |num| >= slack |den| and that product is in the normal range
// (where its relative rounding error is below 1e-15), then |num / den| >
// gamma exactly and the rounded quotient cannot lower gamma. Every other case
// takes the division, so gamma ends with the same bits as a plain scan.
class StepLength {
public:
  StepLength(double gamma, double tolerance)
      : gamma(gamma), slack(gamma * 1.000001), tolerance(tolerance) {}

  double gamma;

  void offer(double num, double den) {
    const double bound = slack * std::abs(den);
    if (std::abs(num) >= bound && bound >= 1e-290) return;
    if (num * den < 0) return;
    const double candidate = num / den;
    if (candidate > tolerance && candidate < gamma) {
      gamma = candidate;
      slack = gamma * 1.000001;
    }
  }

private:
  double slack;
  const double tolerance;
};

}  // namespace

double Lars2D::reverseAndStepLength(double lam, double AA) {
  // The cells come in descending order, so do the active variables.
  const uword none = std::numeric_limits<uword>::max();
  auto nextActive = weightsByIndex.crbegin();
  uword skip = nextActive != weightsByIndex.crend() ? nextActive->first : none;
  const double* c = correlations.memptr();
  StepLength step(lam / AA, tolerance);
  double* Z = grid.memptr();
  suffixSums(Z, Z, nCols, nCols, [&](uword k, double a) {
    if (k == skip) {
      ++nextActive;
      skip = nextActive != weightsByIndex.crend() ? nextActive->first : none;
      return;
    }
    step.offer(lam - c[k], AA - a);
    step.offer(c[k] + lam, a + AA);
  });
  return step.gamma;
}

namespace {

// The largest |c| seen so far and the variables within the tolerance of it,
// in the order seen. A variable can only enter if it is within the tolerance
// of the running maximum when it is seen (the maximum only grows), so the
// list holds every variable that can; it is thinned whenever it has doubled.
class PenaltyScan {
public:
  PenaltyScan(std::vector<std::pair<uword, double>>& entering, double tolerance)
      : best(-std::numeric_limits<double>::infinity()), threshold(best), entering(entering),
        tolerance(tolerance), pruneAt(64) {
    entering.clear();
  }

  double best;       // largest |c| so far
  double threshold;  // best - tolerance: the cheap test every |c| goes through

  // Variable k with |c| = v >= threshold.
  void offer(uword k, double v) {
    if (v > best) {
      best = v;
      threshold = best - tolerance;
      if (entering.size() >= pruneAt) {
        keepAbove(threshold);
        pruneAt = std::max<std::size_t>(64, 2 * entering.size());
      }
    }
    entering.push_back({k, v});
  }

  void keepAbove(double floor) {
    entering.erase(std::remove_if(entering.begin(), entering.end(),
                                  [&](const std::pair<uword, double>& e) {
                                    return !(e.second >= floor);
                                  }),
                   entering.end());
  }

private:
  std::vector<std::pair<uword, double>>& entering;
  const double tolerance;
  std::size_t pruneAt;
};

// Variables from .. to - 1, all inactive: c -= gamma * a when Move, then |c|
// is offered to the scan.
template <bool Move>
void scanRange(double* c, const double* a, double gamma, uword from, uword to,
               PenaltyScan& scan) {
  double threshold = scan.threshold;
  for (uword k = from; k < to; ++k) {
    double ck = c[k];
    if (Move) {
      ck = ck - a[k] * gamma;
      c[k] = ck;
    }
    const double v = std::abs(ck);
    if (v >= threshold) {
      scan.offer(k, v);
      threshold = scan.threshold;
    }
  }
}

template <bool Move>
void scanAll(double* c, const double* a, double gamma, uword nVars,
             const std::vector<std::pair<uword, double>>& activeByIndex, PenaltyScan& scan) {
  uword k = 0;
  for (const auto& e : activeByIndex) {
    scanRange<Move>(c, a, gamma, k, e.first, scan);
    k = e.first;
    if (Move) c[k] = c[k] - a[k] * gamma;
    ++k;
  }
  scanRange<Move>(c, a, gamma, k, nVars, scan);
}

}  // namespace

void Lars2D::scanPenalty(const double* gamma) {
  PenaltyScan scan(entering, tolerance);
  if (gamma) {
    scanAll<true>(correlations.memptr(), grid.memptr(), *gamma, nVars, weightsByIndex, scan);
  } else {
    scanAll<false>(correlations.memptr(), nullptr, 0.0, nVars, weightsByIndex, scan);
  }
  penalty = nVars > weightsByIndex.size() ? scan.best : 0.0;
  scan.keepAbove(penalty - tolerance);
}

void Lars2D::failOnNonSquareGrid(double lam, double AA, const vec& wA) {
  vec a = XtXAProd(wA);
  const double gamma = lam / AA;
  for (uword j = 0; j < nVars; ++j) {
    if (active.isActive(j) != 1) {
      const double read = a(j);  // out of bounds when the grid is smaller
      (void)read;
    }
  }
  correlations = correlations - gamma * a;  // sizes differ: the library's size error
  throw std::logic_error("the path needs a square data matrix");
}
