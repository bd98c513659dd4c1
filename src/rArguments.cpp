#include "rArguments.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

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
  if (Rf_length(x) != 1) throw Rcpp::not_compatible("expecting a single value");
}

// R's coercion warns when it loses information (imaginary parts), and under
// options(warn = 2) that warning is an R error, which would jump over the
// caller's C++ frames; unwind protection lets them unwind first.
SEXP coerce(SEXP x, SEXPTYPE type) {
  return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, type); });
}

// Element counts and indices of the solver are unsigned 32-bit.
const double maxElements = 4294967296.0;

}  // namespace

MatrixArgument::MatrixArgument(SEXP x) {
  requireCoercibleType(x);
  storage = TYPEOF(x) == REALSXP ? x : coerce(x, REALSXP);
  if (!Rf_isMatrix(storage)) throw Rcpp::not_a_matrix();
  const int* dim = INTEGER(Rf_getAttrib(storage, R_DimSymbol));
  if (double(dim[0]) * double(dim[1]) >= maxElements) {
    throw std::length_error("matrix has " + std::to_string(dim[0]) + " x " +
                            std::to_string(dim[1]) +
                            " elements, more than 32-bit indices can address");
  }
  view = arma::mat(REAL(storage), dim[0], dim[1], false, false);
}

unsigned unsignedArgument(SEXP x) {
  requireSingleValue(x);
  Rcpp::RObject asDouble = coerce(x, REALSXP);
  const double value = REAL(asDouble)[0];
  if (!std::isfinite(value) || std::fabs(value) >= 9223372036854775808.0) return 0;
  const std::int64_t truncated = static_cast<std::int64_t>(value);
  return static_cast<unsigned>(static_cast<std::uint64_t>(truncated) & 0xFFFFFFFFu);
}

bool flagArgument(SEXP x) {
  requireSingleValue(x);
  Rcpp::RObject asLogical = coerce(x, LGLSXP);
  return LOGICAL(asLogical)[0] != 0;
}
