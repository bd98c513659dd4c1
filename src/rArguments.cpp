#include "rArguments.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// R signals its errors (memory exhausted, a coercion warning turned into an
// error by options(warn = 2)) by a long jump, which would skip the
// destructors of the call's C++ objects: the warning silence would stay on
// and the preserved argument would never be released. Under unwindProtect
// the jump becomes an exception that unwinds the stack, and the routine frame
// resumes it afterwards.
SEXP coerced(SEXP x, SEXPTYPE type) {
  return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, type); });
}

// The data of an ALTREP vector is allocated when it is first asked for.
double* dataOf(SEXP x) {
  double* data = nullptr;
  Rcpp::unwindProtect([&] {
    data = REAL(x);
    return R_NilValue;
  });
  return data;
}

void requireCoercibleType(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return;
    default:
      throw Rcpp::not_compatible("not compatible with requested type");
  }
}

void requireSingleValue(SEXP x) {
  requireCoercibleType(x);
  // Rf_length() raises an R error for a long vector (2^31 elements or more).
  if (Rf_xlength(x) != 1) throw Rcpp::not_compatible("expecting a single value");
}

// Element counts and indices of the solver are unsigned 32-bit.
const double maxElements = 4294967296.0;

// R's own "dim<-" only sets non-negative dimensions whose product is the
// length, but unserialize() (a corrupt or hand-made file) sets attributes
// unchecked; a view with such a "dim" would read past the end of the vector.
void requireDimMatchingLength(int nRows, int nCols, R_xlen_t length) {
  if (nRows < 0 || nCols < 0 || double(nRows) * double(nCols) != double(length)) {
    const auto text = [](int d) { return d == NA_INTEGER ? std::string("NA") : std::to_string(d); };
    throw std::invalid_argument("matrix \"dim\" " + text(nRows) + " x " + text(nCols) +
                                " does not match its length " + std::to_string(length));
  }
}

}  // namespace

// Everything is checked on the argument itself, before a coerced copy (eight
// bytes per element) is made, so an oversized matrix is refused before any
// large allocation; coercion keeps the attributes, so "dim" is the same.
MatrixArgument::MatrixArgument(SEXP x) {
  requireCoercibleType(x);
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  const int* dim = INTEGER(Rf_getAttrib(x, R_DimSymbol));
  const int nRows = dim[0], nCols = dim[1];
  requireDimMatchingLength(nRows, nCols, Rf_xlength(x));
  if (double(nRows) * double(nCols) >= maxElements) {
    throw std::length_error("matrix has " + std::to_string(nRows) + " x " +
                            std::to_string(nCols) +
                            " elements, more than 32-bit indices can address");
  }
  storage = TYPEOF(x) == REALSXP ? x : coerced(x, REALSXP);
  view = arma::mat(dataOf(storage), nRows, nCols, false, false);
}

unsigned unsignedArgument(SEXP x) {
  requireSingleValue(x);
  Rcpp::RObject asDouble = coerced(x, REALSXP);
  const double value = REAL(asDouble)[0];
  if (!std::isfinite(value) || std::fabs(value) >= 9223372036854775808.0) return 0;
  const std::int64_t truncated = static_cast<std::int64_t>(value);
  return static_cast<unsigned>(static_cast<std::uint64_t>(truncated) & 0xFFFFFFFFu);
}

bool flagArgument(SEXP x) {
  requireSingleValue(x);
  Rcpp::RObject asLogical = coerced(x, LGLSXP);
  return LOGICAL(asLogical)[0] != 0;
}
