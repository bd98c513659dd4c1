// The package's .Call routines and their registration with R.
#include <R_ext/Rdynload.h>

#include "entryPoints.h"
#include "routineFrame.h"

extern "C" {

SEXP quadrift_Xprod(SEXP B) {
  return routineFrame([&] { return Xprod(B); });
}

SEXP quadrift_doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose,
                       SEXP computeBeta) {
  return routineFrame(
      [&] { return doLARS2D(Y, maxBreaks, maxActive, verbose, computeBeta); });
}

SEXP quadrift_fitPath(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta,
                      SEXP threads, SEXP progress) {
  return routineFrame([&] {
    return fitPath(Y, maxBreaks, maxActive, verbose, computeBeta, threads, progress);
  });
}

static const R_CallMethodDef callRoutines[] = {
    {"quadrift_Xprod", (DL_FUNC)&quadrift_Xprod, 1},
    {"quadrift_doLARS2D", (DL_FUNC)&quadrift_doLARS2D, 5},
    {"quadrift_fitPath", (DL_FUNC)&quadrift_fitPath, 7},
    {NULL, NULL, 0}};

void R_init_quadrift(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callRoutines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

}
