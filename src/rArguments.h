#ifndef QUADRIFT_RARGUMENTS_H
#define QUADRIFT_RARGUMENTS_H

#include "quadriftArma.h"

// Conversion of .Call arguments into solver inputs. Logical, integer,
// double, complex and raw values are accepted (R's coercion to double or
// logical); any other type fails with "not compatible with requested type".

// A numeric matrix argument viewed as an Armadillo matrix. A double matrix
// is used in place, without a copy; other types are viewed over a coerced
// copy, which this object keeps alive.
class MatrixArgument {
public:
  explicit MatrixArgument(SEXP x);
  MatrixArgument(const MatrixArgument&) = delete;
  MatrixArgument& operator=(const MatrixArgument&) = delete;

  Rcpp::RObject storage;  // the R vector the view reads (the argument or its copy)
  arma::mat view;         // read-only view over storage
};

// A length-one number as an unsigned 32-bit count: truncated toward zero,
// then its low 32 bits; NaN, NA, infinities and |x| >= 2^63 give 0.
unsigned unsignedArgument(SEXP x);

// A length-one value as a flag: true when non-zero, NA counting as true.
bool flagArgument(SEXP x);

#endif
