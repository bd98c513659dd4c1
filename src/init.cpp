// The package's .Call routines and their registration with R.
#include <R_ext/Rdynload.h>

#include "entryPoints.h"
#include "routineFrame.h"

extern "C" {

// Each wrapper takes and returns plain SEXP values with C linkage, and does its work in a lambda
// given to routineFrame. An R error turned into an exception by unwind protection in the entry
// code is resumed there, after the C++ frames below have unwound, so an entry function called
// outside the frame would lose that. The lambdas capture the arguments by reference, which holds
// only while the wrapper is running.
SEXP quadrift_Xprod(SEXP B) {
  return routineFrame([&] { return Xprod(B); });
}

// Runs the same fit as quadrift_fitPath, but on one thread, with no progress callback and without
// the PathFull element.
SEXP quadrift_doLARS2D(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose,
                       SEXP computeBeta) {
  return routineFrame(
      [&] { return doLARS2D(Y, maxBreaks, maxActive, verbose, computeBeta); });
}

// A thread count of 0 is raised to 1, and progress must be NULL or a function; both are settled
// before the fit starts.
SEXP quadrift_fitPath(SEXP Y, SEXP maxBreaks, SEXP maxActive, SEXP verbose, SEXP computeBeta,
                      SEXP threads, SEXP progress) {
  return routineFrame([&] {
    return fitPath(Y, maxBreaks, maxActive, verbose, computeBeta, threads, progress);
  });
}

SEXP quadrift_blockCosts(SEXP Y, SEXP rowValid, SEXP colValid, SEXP threads) {
  return routineFrame([&] { return blockCosts(Y, rowValid, colValid, threads); });
}

SEXP quadrift_blockStats(SEXP costs, SEXP r1, SEXP r2, SEXP c1, SEXP c2) {
  return routineFrame([&] { return blockStats(costs, r1, r2, c1, c2); });
}

SEXP quadrift_gridPartition(SEXP costs, SEXP axis, SEXP otherStarts, SEXP starts, SEXP kmax,
                            SEXP threads) {
  return routineFrame(
      [&] { return gridPartition(costs, axis, otherStarts, starts, kmax, threads); });
}

SEXP quadrift_gridRss(SEXP costs, SEXP rows, SEXP cols) {
  return routineFrame([&] { return gridRss(costs, rows, cols); });
}

SEXP quadrift_sharedGridRss(SEXP costs, SEXP partitions, SEXP threads) {
  return routineFrame([&] { return sharedGridRss(costs, partitions, threads); });
}

SEXP quadrift_jointMoves(SEXP costs, SEXP rows, SEXP cols, SEXP adds, SEXP removes,
                         SEXP threads) {
  return routineFrame([&] { return jointMoves(costs, rows, cols, adds, removes, threads); });
}

// Works from the matrix and its validity flags, not from the costs pointer that its neighbours
// here take.
SEXP quadrift_neighbourDifferences(SEXP Y, SEXP rowValid, SEXP colValid, SEXP rows, SEXP cols) {
  return routineFrame([&] { return neighbourDifferences(Y, rowValid, colValid, rows, cols); });
}

SEXP quadrift_validCounts(SEXP costs) {
  return routineFrame([&] { return validCounts(costs); });
}

SEXP quadrift_isSymmetricData(SEXP Y, SEXP shift) {
  return routineFrame([&] { return isSymmetricData(Y, shift); });
}

SEXP quadrift_presentCounts(SEXP Y) {
  return routineFrame([&] { return presentCounts(Y); });
}

SEXP quadrift_cellScan(SEXP Y) {
  return routineFrame([&] { return cellScan(Y); });
}

SEXP quadrift_maxAbs(SEXP Y) {
  return routineFrame([&] { return maxAbs(Y); });
}

// All eleven arguments have the same type, so two swapped ones still compile: keep this order
// equal in the declaration, the inner call and the R caller.
SEXP quadrift_domainCosts(SEXP i, SEXP j, SEXP x, SEXP n, SEXP masked, SEXP band,
                          SEXP width, SEXP maxSize, SEXP distance, SEXP maskedRun,
                          SEXP minSize) {
  return routineFrame([&] {
    return domainCosts(i, j, x, n, masked, band, width, maxSize, distance, maskedRun, minSize);
  });
}

SEXP quadrift_domainSquareSums(SEXP handle, SEXP a, SEXP b) {
  return routineFrame([&] { return domainSquareSums(handle, a, b); });
}

SEXP quadrift_domainPartition(SEXP handle, SEXP penalty, SEXP background, SEXP k) {
  return routineFrame([&] { return domainPartition(handle, penalty, background, k); });
}

SEXP quadrift_domainEdgeCosts(SEXP handle, SEXP penalty, SEXP background, SEXP start, SEXP end) {
  return routineFrame([&] { return domainEdgeCosts(handle, penalty, background, start, end); });
}

// Row sums of 1 and 3 have mean 2, so that round multiplies the two biases by sqrt(0.5) and
// sqrt(1.5). Bins without contacts keep a bias of 1, as do all bins when iterations is 0.
SEXP quadrift_balanceBand(SEXP i, SEXP j, SEXP x, SEXP n, SEXP iterations, SEXP tolerance) {
  return routineFrame([&] { return balanceBand(i, j, x, n, iterations, tolerance); });
}

// With offsets 0, 3, 5, from = 3 and lo = 10, the search finds the second row, so the first pixel
// gets i = 11; a 0-based bin2 of 12 becomes j = 13.
SEXP quadrift_coolerKeep(SEXP offsets, SEXP from, SEXP bin2, SEXP counts, SEXP lo, SEXP rowFirst,
                         SEXP rowLast, SEXP band) {
  return routineFrame(
      [&] { return coolerKeep(offsets, from, bin2, counts, lo, rowFirst, rowLast, band); });
}

// A failed open or sync comes back as a string, so the R caller must test the result for ""; only
// a bad path argument raises an error.
SEXP quadrift_fsync(SEXP path) {
  return routineFrame([&] { return fileSync(path); });
}

SEXP quadrift_hold_signals(SEXP hold) {
  return routineFrame([&] { return holdSignals(hold); });
}

SEXP quadrift_watch_parent(SEXP pid) {
  return routineFrame([&] { return watchParent(pid); });
}

SEXP quadrift_parent_gone() {
  return routineFrame([] { return parentGone(); });
}

// The last number is the argument count that R checks at .Call. The cast to DL_FUNC hides the real
// signature from the compiler, so the count must be changed by hand along with the wrapper. The
// NULL row ends the table, and new rows go above it.
static const R_CallMethodDef callRoutines[] = {
    {"quadrift_Xprod", (DL_FUNC)&quadrift_Xprod, 1},
    {"quadrift_doLARS2D", (DL_FUNC)&quadrift_doLARS2D, 5},
    {"quadrift_fitPath", (DL_FUNC)&quadrift_fitPath, 7},
    {"quadrift_blockCosts", (DL_FUNC)&quadrift_blockCosts, 4},
    {"quadrift_blockStats", (DL_FUNC)&quadrift_blockStats, 5},
    {"quadrift_gridPartition", (DL_FUNC)&quadrift_gridPartition, 6},
    {"quadrift_gridRss", (DL_FUNC)&quadrift_gridRss, 3},
    {"quadrift_sharedGridRss", (DL_FUNC)&quadrift_sharedGridRss, 3},
    {"quadrift_jointMoves", (DL_FUNC)&quadrift_jointMoves, 6},
    {"quadrift_neighbourDifferences", (DL_FUNC)&quadrift_neighbourDifferences, 5},
    {"quadrift_validCounts", (DL_FUNC)&quadrift_validCounts, 1},
    {"quadrift_isSymmetricData", (DL_FUNC)&quadrift_isSymmetricData, 2},
    {"quadrift_maxAbs", (DL_FUNC)&quadrift_maxAbs, 1},
    {"quadrift_cellScan", (DL_FUNC)&quadrift_cellScan, 1},
    {"quadrift_presentCounts", (DL_FUNC)&quadrift_presentCounts, 1},
    {"quadrift_domainCosts", (DL_FUNC)&quadrift_domainCosts, 11},
    {"quadrift_domainSquareSums", (DL_FUNC)&quadrift_domainSquareSums, 3},
    {"quadrift_domainPartition", (DL_FUNC)&quadrift_domainPartition, 4},
    {"quadrift_domainEdgeCosts", (DL_FUNC)&quadrift_domainEdgeCosts, 5},
    {"quadrift_balanceBand", (DL_FUNC)&quadrift_balanceBand, 6},
    {"quadrift_coolerKeep", (DL_FUNC)&quadrift_coolerKeep, 8},
    {"quadrift_fsync", (DL_FUNC)&quadrift_fsync, 1},
    {"quadrift_hold_signals", (DL_FUNC)&quadrift_hold_signals, 1},
    {"quadrift_watch_parent", (DL_FUNC)&quadrift_watch_parent, 1},
    {"quadrift_parent_gone", (DL_FUNC)&quadrift_parent_gone, 0},
    {NULL, NULL, 0}};

// R finds this function by name when it loads the library, so the part after R_init_ must match
// the library's name and the linkage must stay C.
void R_init_quadrift(DllInfo* dll) {
  // The four tables are for .C, .Call, .Fortran and .External, in that order; only .Call is used.
  R_registerRoutines(dll, NULL, callRoutines, NULL, NULL);
  // Turns off the search of the library's exported symbols, so a wrapper without a row in
  // callRoutines cannot be found from R by its name.
  R_useDynamicSymbols(dll, FALSE);
}

}
