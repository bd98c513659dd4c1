#ifndef QUADRIFT_ROUTINEFRAME_H
#define QUADRIFT_ROUTINEFRAME_H

#include <exception>
#include <string>

#include "quadriftArma.h"

// Builds the R condition for a C++ exception: a list ("message", "call",
// "cppstack") of class c(<demangled exception class>, "C++Error", "error",
// "condition"). The message is the exception's what(), except for Rcpp's own
// conversion and S4 exceptions, whose wording changes between Rcpp versions
// and which therefore get the package's fixed texts.
SEXP conditionFromException(const std::exception& e);

// The frame around every .Call routine of the package: runs body() inside
// R's random-number scope, keeps its result protected until it is returned,
// and turns every exception into an R error. R's stop() is called only after
// all C++ objects of the call are gone, so an error leaks nothing.
template <typename Body>
SEXP routineFrame(Body body) {
  SEXP condition = R_NilValue;
  try {
    Rcpp::RObject result;
    {
      Rcpp::RNGScope rngScope;
      result = body();
    }
    return result;
  } catch (Rcpp::internal::InterruptedException&) {
    Rf_onintr();
    return R_NilValue;
  } catch (Rcpp::LongjumpException& e) {
    Rcpp::internal::resumeJump(e.token);
    return R_NilValue;
  } catch (std::exception& e) {
    condition = conditionFromException(e);
  } catch (...) {
    condition = string_to_try_error("c++ exception (unknown reason)");
  }
  PROTECT(condition);
  SEXP stopCall = PROTECT(Rf_lang2(Rf_install("stop"), condition));
  Rf_eval(stopCall, R_GlobalEnv);
  UNPROTECT(2);
  return R_NilValue;
}

#endif
