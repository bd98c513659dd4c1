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

// The grid model's routines (see BlockCosts and GridPartition): an external
// pointer to the block costs of Y, with rows and columns flagged valid or not;
// the sum, count, residual sum of squares and mean of blocks given by their
// 1-based inclusive bounds; and the optimal partitions of one axis ("rows",
// "cols" or "shared") into 1..kmax segments for a fixed other partition,
// as list(cost, starts), both 1-based, on up to `threads` threads.
SEXP blockCosts(SEXP Y, SEXP rowValid, SEXP colValid, SEXP threads);
Rcpp::List blockStats(SEXP costs, SEXP r1, SEXP r2, SEXP c1, SEXP c2);
Rcpp::List gridPartition(SEXP costs, SEXP axis, SEXP otherStarts, SEXP starts, SEXP kmax,
                         SEXP threads);
// Of a grid given by its 1-based segment starts (see GridStatistics): its
// RSS; that of the square grid of each of a list of partitions, on up to
// `threads` threads; the RSS of the grids one joint move away,
// list(rss, slack) with the bound on their rounding; the squared
// differences of neighbours within its blocks, list(vertical,
// vertical_pairs, horizontal, horizontal_pairs); and the valid cells of
// every row and column, list(rows, cols, cells).
Rcpp::NumericVector gridRss(SEXP costs, SEXP rows, SEXP cols);
Rcpp::NumericVector sharedGridRss(SEXP costs, SEXP partitions, SEXP threads);
Rcpp::List jointMoves(SEXP costs, SEXP rows, SEXP cols, SEXP adds, SEXP removes, SEXP threads);
Rcpp::List neighbourDifferences(SEXP Y, SEXP rowValid, SEXP colValid, SEXP rows, SEXP cols);
Rcpp::List validCounts(SEXP costs);

// isSymmetric() of the double matrix Y * 2^shift, as TRUE or FALSE; and the
// largest |value| of a double vector, NA and NaN left out (-Inf when none).
SEXP isSymmetricData(SEXP Y, SEXP shift);
SEXP maxAbs(SEXP Y);
// Of a double matrix: its number of infinite cells, the 1-based (row,
// column) of the first in column-major order, and whether some cell is not
// NA, list(infinite, first, present).
SEXP cellScan(SEXP Y);
// The numbers of cells that are not NA in each row and column of a double
// matrix, list(rows, cols).
SEXP presentCounts(SEXP Y);

// The domain model: band costs of a map (an external pointer with the noise
// variance, the offset removed from the values, and the totals about it),
// sums over squares of it, and the partition for a background level and a
// penalty or a number of domains. Partitions and backgrounds are about the
// offset. Square sums are
// (sum, sum of squares, count, RSS about the mean) per square. The table
// holds squares up to `width` bins; domains have at most maxSize.
Rcpp::List domainCosts(SEXP i, SEXP j, SEXP x, SEXP n, SEXP masked, SEXP band, SEXP width,
                       SEXP maxSize, SEXP distance, SEXP maskedRun, SEXP minSize);
Rcpp::NumericMatrix domainSquareSums(SEXP handle, SEXP a, SEXP b);
Rcpp::List domainPartition(SEXP handle, SEXP penalty, SEXP background, SEXP k);
// The penalised costs of a boundary forced or removed at every bin edge,
// the least cost, and that of the called layout (start, end: 1-based).
Rcpp::List domainEdgeCosts(SEXP handle, SEXP penalty, SEXP background, SEXP start, SEXP end);

// The biases that balance the given pixels (1-based i <= j, values >= 0):
// at most `iterations` rounds of iterative correction, stopping when every
// row sum with contacts is within `tolerance` of their mean.
Rcpp::NumericVector balanceBand(SEXP i, SEXP j, SEXP x, SEXP n, SEXP iterations,
                                SEXP tolerance);

// The pixels kept from positions from .. from + length(bin2) - 1 (0-based)
// of a cooler's pixel table, whose rows lo, lo + 1, ... (1-based bin ids)
// start at `offsets`: list(i, j, x, sorted) with 1-based bin ids, those
// with rowFirst <= j <= rowLast (one bound per row, or one for all) and
// j - i < band; sorted is TRUE when they are i <= j, in row-major order,
// each once.
Rcpp::List coolerKeep(SEXP offsets, SEXP from, SEXP bin2, SEXP counts, SEXP lo, SEXP rowFirst,
                      SEXP rowLast, SEXP band);

// The writers' flush of a file or directory to its storage device: "" on
// success, else the system's message.
SEXP fileSync(SEXP path);

// The command line's guards of its process (see entryCli.cpp): signals held
// while outputs are committed (returning those that came meanwhile, raised
// again), and a watch on the parent process, with whether it has gone.
SEXP holdSignals(SEXP hold);
SEXP watchParent(SEXP pid);
SEXP parentGone();

#endif
