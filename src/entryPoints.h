#ifndef QUADRIFT_ENTRYPOINTS_H
#define QUADRIFT_ENTRYPOINTS_H

#include "quadriftArma.h"

// X vec(B) for a numeric matrix B, returned as an m x 1 matrix.
Rcpp::NumericVector Xprod(SEXP B);

// Fits the path on Y and returns list(Beta, Lambda, RowBreaks, ColBreaks, Actions).
Rcpp::List doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta);

// doLARS2D with the grid passes on `threads` threads (the same path, bit for
// bit, for any number) and, when `progress` is an R function, calling it
// with the fraction of the limits reached a few times a second. The list has
// a sixth element, PathFull: TRUE when the path stopped because its
// coefficient matrix could hold no more values.
Rcpp::List fitPath(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta,
                   SEXP threads, SEXP progress);

#endif
