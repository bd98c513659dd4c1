#ifndef QUADRIFT_ACTIVESET_H
#define QUADRIFT_ACTIVESET_H

#include "quadriftArma.h"

// The active variables of a LARS path in order of entry, with their current
// coefficients and a constant-time membership flag per candidate variable.
// Positions (places in the active list) and variable indices are different
// things: addition() takes a variable index, deletion() a position. Neither
// checks its argument; the path loop guarantees the preconditions.
class activeSet {
public:
  unsigned nActive;      // number of active variables
  arma::vec betaActive;  // coefficient of the active variable at each position
  arma::uvec indices;    // variable index of the active variable at each position
  arma::uvec isActive;   // per candidate variable: 1 if active, 0 if not

  activeSet();
  explicit activeSet(unsigned p);

  // Appends inactive variable j at the end of the list with coefficient 0.
  void addition(unsigned j);
  // Removes the variable at position t, keeping the order of the others.
  void deletion(unsigned t);
};

#endif
