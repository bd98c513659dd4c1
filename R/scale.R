# Exact rescaling by powers of two. Multiplying by 2^k changes only the
# exponent of a double, so a fit of Y * 2^-k, its penalty levels and
# coefficients multiplied back by 2^k, is the fit of Y itself, bit for bit,
# wherever the solver's absolute tolerance decides the same. Data whose
# largest magnitude lies far from 1 are brought to [1, 2) this way: there the
# block sums cannot overflow, squares of residuals stay finite, and the
# tolerance keeps its meaning (a penalty level of 2e-16 is rounding noise).

# Data with their largest |value| in [2^-scale_range, 2^scale_range) are
# used as they are (exponent 0), so the fit of such data is the solver's own
# result; others get the exponent that brings that value into [1, 2).
scale_range <- 20

# The exponent e that brings the largest |value| of Y into [1, 2) as
# Y * 2^-e (0 for data without a finite non-zero value); NA cells do not
# count.
unit_exponent <- function(Y) {
  m <- if (is.double(Y)) native_max_abs(Y) else max(abs(Y), na.rm = TRUE)
  if (!is.finite(m) || m == 0) return(0L)
  e <- floor(log2(m))
  # log2() may round across a power of two
  if (times_pow2(1, e) > m) e <- e - 1
  if (times_pow2(1, e + 1) <= m) e <- e + 1
  as.integer(e)
}

# The exponent k of Y * 2^-k that the fit uses; NA cells (of the grid model's
# data) do not count.
data_exponent <- function(Y) {
  e <- unit_exponent(Y)
  if (e >= -scale_range && e < scale_range) 0L else e
}

# isSymmetric() in the unit of the data: its tolerance turns absolute for
# values below about 1e-8, where every matrix would pass, so the test is
# made on the data brought to [1, 2).
is_symmetric_data <- function(Y) {
  if (is.matrix(Y) && is.double(Y)) return(native_is_symmetric(Y, -unit_exponent(Y)))
  Y <- unname(Y)
  nrow(Y) == ncol(Y) && isSymmetric(times_pow2(Y, -unit_exponent(Y)))
}

# The relative tolerances of the models, each against the scale of its own
# data.
#
# Floor on residual sums of squares, relative to the data's total sum of
# squares: below it a fit is exact up to rounding, and log(RSS) would rank
# rounding noise. (An absolute floor, the smallest positive double, keeps
# the scores finite on constant data.)
rss_floor <- 1e-12

# Floor on a noise variance, relative to the data's mean square: exact data
# have no noise to measure, and any positive variance ranks their fits the
# same.
variance_floor <- 1e-12

# The least relative gain of the criterion that counts as a gain, rather
# than rounding.
gain_tolerance <- 1e-12

# x * 2^k without forming 2^k, which overflows beyond 2^1023 although
# denormal data need factors up to 2^1074. The partial products move the same
# way as the final one, so nothing is lost in between.
times_pow2 <- function(x, k) {
  while (k != 0) {
    step <- sign(k) * min(abs(k), 1000)
    x <- x * 2^step
    k <- k - step
  }
  x
}
