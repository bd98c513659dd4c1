/*
 * Keeps coefficients, indices and flags in step as variables enter and leave.
 */
#include "activeSet.h"

activeSet::activeSet() : nActive(0) {}

activeSet::activeSet(unsigned p)
    : nActive(0), betaActive(p, arma::fill::zeros), isActive(p, arma::fill::zeros) {}

void activeSet::addition(unsigned j) {
  betaActive.resize(nActive + 1);
  betaActive(nActive) = 0.0;
  indices.resize(nActive + 1);
  indices(nActive) = j;
  ++nActive;
  isActive(j) = 1;
}

void activeSet::deletion(unsigned t) {
  betaActive.shed_row(t);
  // Read before the shed below, which moves the next variable into position t.
  isActive(indices(t)) = 0;
  indices.shed_row(t);
  --nActive;
}
