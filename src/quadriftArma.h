// Common include for every source of the package: Armadillo (through
// RcppArmadillo, 32-bit indices) with its error stream routed through
// ArmaErrorStream, so that a path fit can keep the library's warnings off the
// console while its error messages still reach it.
#ifndef QUADRIFT_QUADRIFTARMA_H
#define QUADRIFT_QUADRIFTARMA_H

#include <ostream>

std::ostream& quadriftArmaErrorStream();

#define ARMA_CERR_STREAM quadriftArmaErrorStream()

#include <RcppArmadillo.h>

#endif
