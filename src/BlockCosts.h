#ifndef QUADRIFT_BLOCKCOSTS_H
#define QUADRIFT_BLOCKCOSTS_H

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quadriftArma.h"

// Residual sums of squares of rectangles of a matrix, each in O(1), from
// 2-D prefix sums of y, y^2 and the count of valid cells. A cell is valid
// when its row and its column are valid and its value is not NA (masked
// bins make whole rows and columns invalid); invalid cells count in no sum.
//
// The sums are kept in long double, after centring y on the mean of its
// valid cells, so that the residual sum of squares of a block,
// sum(y^2) - sum(y)^2 / count, keeps about 64 bits of the centred values:
// costs of different partitions then compare reliably even when they differ
// in the last digits of a double. The counts are exact integers. Each cell
// holds 24 bytes where long double is the 80-bit x87 format (10 bytes for
// each sum, 4 for the count), 36 elsewhere.
class BlockCosts {
public:
  // Y is nrow x ncol (column-major); rowValid and colValid hold one flag per
  // row and column. The sums are built on up to `threads` threads, with the
  // same values for any number.
  BlockCosts(const arma::mat& Y, const std::vector<bool>& rowValid,
             const std::vector<bool>& colValid, int threads = 1);

  // Rectangle rows r1..r2, columns c1..c2, 0-based and inclusive (r1 > r2
  // or c1 > c2 is the empty rectangle).
  long double sum(int r1, int r2, int c1, int c2) const;
  long double sumSquares(int r1, int r2, int c1, int c2) const;
  std::int64_t count(int r1, int r2, int c1, int c2) const;
  // The same sums of y less the centre (the mean of all valid cells): a
  // block's RSS is the same from them and loses less to rounding.
  long double centredSum(int r1, int r2, int c1, int c2) const {
    return rectangle(sum_, r1, r2, c1, c2);
  }
  long double centredSumSquares(int r1, int r2, int c1, int c2) const {
    return rectangle(squares_, r1, r2, c1, c2);
  }
  // The sum of squares about the block's mean over its valid cells (0 for
  // a block without valid cells), never negative.
  long double rss(int r1, int r2, int c1, int c2) const;
  // The mean of the valid cells in the original units (NaN when none).
  double mean(int r1, int r2, int c1, int c2) const;

  int nrow() const { return nrow_; }
  int ncol() const { return ncol_; }
  std::int64_t validCells() const { return count(0, nrow_ - 1, 0, ncol_ - 1); }
  // Whether the matrix is square and equal to its transpose, valid cells
  // included.
  bool symmetric() const { return symmetric_; }
  // The residual sum of squares about the overall mean.
  long double totalRss() const { return rss(0, nrow_ - 1, 0, ncol_ - 1); }

private:
  // Long doubles in the bytes their format uses: the x87 extended format
  // fills 10 of the 16 that a long double takes in memory on x86, and its
  // values are read back whole.
  class ExtendedArray {
  public:
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
    static constexpr std::size_t width = 10;
#else
    static constexpr std::size_t width = sizeof(long double);
#endif
    void assign(std::size_t size) { bytes_.assign(size * width, 0); }
    long double operator[](std::size_t i) const {
      long double v = 0;
      std::memcpy(&v, &bytes_[i * width], width);
      return v;
    }
    void set(std::size_t i, long double v) { std::memcpy(&bytes_[i * width], &v, width); }

  private:
    std::vector<unsigned char> bytes_;
  };

  // Index of prefix entry (i, j): the sum over rows < i and columns < j.
  std::size_t at(int i, int j) const { return std::size_t(j) * (nrow_ + 1) + i; }
  long double rectangle(const ExtendedArray& S, int r1, int r2, int c1, int c2) const;

  int nrow_, ncol_;
  bool symmetric_;                     // square and equal to its transpose
  long double centre_;                 // mean of the valid cells, removed before summing
  ExtendedArray sum_;                  // prefix sums of the centred y
  ExtendedArray squares_;              // prefix sums of the centred y^2
  std::vector<std::uint32_t> count_;   // prefix counts of valid cells
};

#endif
