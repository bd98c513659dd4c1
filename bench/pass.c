/* The yardstick of the benchmark: one streaming pass over an n x n matrix of
 * doubles, a cumulative sum down every column into a second matrix (reads
 * n^2 doubles, writes n^2 doubles), as one pass of a grid product does. */
#include <R.h>
#include <Rinternals.h>

SEXP bench_pass(SEXP in, SEXP out, SEXP nrow) {
  const R_xlen_t n = (R_xlen_t)asInteger(nrow);
  const R_xlen_t total = XLENGTH(in);
  const double* x = REAL(in);
  double* y = REAL(out);
  for (R_xlen_t start = 0; start < total; start += n) {
    double acc = 0.0;
    for (R_xlen_t i = start; i < start + n && i < total; ++i) {
      acc += x[i];
      y[i] = acc;
    }
  }
  return R_NilValue;
}
