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
// and turns every exception into an R error. R's stop() (or the interrupt, or
// the resumed R error) comes only after all C++ objects of the call are gone,
// so a failure leaks nothing.
template <typename Body>
SEXP routineFrame(Body body) {
  SEXP condition = R_NilValue;
  bool interrupted = false;
  SEXP jumpToken = R_NilValue;  // an R error caught by Rcpp::unwindProtect
  try {
    Rcpp::RObject result;
    {
      Rcpp::RNGScope rngScope;
      result = body();
    }
    return result;
  } catch (Rcpp::internal::InterruptedException&) {
    interrupted = true;
  } catch (Rcpp::LongjumpException& e) {
    jumpToken = e.token;
  } catch (std::exception& e) {
    condition = conditionFromException(e);
  } catch (...) {
    condition = string_to_try_error("c++ exception (unknown reason)");
  }
  // R's non-local exits are taken only here, outside the handlers: a long
  // jump out of a catch block would leave the caught exception allocated and
  // current for ever.
  if (interrupted) {
    Rf_onintr();
    return R_NilValue;
  }
  if (jumpToken != R_NilValue) {
    Rcpp::internal::resumeJump(jumpToken);
    return R_NilValue;
  }
  PROTECT(condition);
  SEXP stopCall = PROTECT(Rf_lang2(Rf_install("stop"), condition));
  Rf_eval(stopCall, R_GlobalEnv);
  UNPROTECT(2);
  return R_NilValue;
}

#endif
