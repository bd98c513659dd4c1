#ifndef QUADRIFT_ENTRYPOINTS_H
#define QUADRIFT_ENTRYPOINTS_H

#include "quadriftArma.h"

// X vec(B) for a numeric matrix B, returned as an m x 1 matrix.
Rcpp::NumericVector Xprod(SEXP B);

// Fits the path on Y and returns list(Beta, Lambda, RowBreaks, ColBreaks, Actions).
Rcpp::List doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta);

#endif
