test_that("the mean is block constant with the given levels and breaks", {
  levels <- matrix(c(1, 2, 3, 4, 5, 6, 7, 8, 9), 3)
  sim <- simulate_blocks(10, c(4, 8), levels = levels, sd = 0)
  segment <- c(1, 1, 1, 2, 2, 2, 2, 3, 3, 3)
  expect_identical(sim$mean, levels[segment, segment])
  expect_identical(sim$Y, sim$mean)
  expect_identical(sim$breaks, c(4L, 8L))
  expect_identical(simulate_blocks(5, 3, sd = 0)$mean, diag(2)[c(1, 1, 2, 2, 2), c(1, 1, 2, 2, 2)])
  expect_identical(dim(simulate_blocks(1, integer(), sd = 0)$Y), c(1L, 1L))
})

test_that("the noise has the given sd and is symmetric on request", {
  set.seed(2)
  sym <- simulate_blocks(200, c(50, 120), sd = 0.5)
  expect_true(isSymmetric(sym$Y))
  noise <- (sym$Y - sym$mean)[upper.tri(sym$Y, diag = TRUE)]
  expect_equal(sd(noise), 0.5, tolerance = 0.02)
  expect_lt(abs(mean(noise)), 0.01)
  free <- simulate_blocks(200, c(50, 120), sd = 0.5, symmetric = FALSE)
  expect_false(isSymmetric(free$Y))
  expect_equal(sd(as.vector(free$Y - free$mean)), 0.5, tolerance = 0.02)
})

test_that("bad arguments are refused with their messages", {
  expect_quadrift_error(simulate_blocks(0, integer()), "not_size", "n", "0")
  expect_quadrift_error(simulate_blocks(4.5, 2), "not_size", "n", "4.5")
  expect_quadrift_error(simulate_blocks(c(4, 5), 2), "not_size", "n", "a double vector of length 2")
  for (bad in list(1, 11, c(5, 3), c(4, 4), 2.5, NA, "3")) {
    expect_quadrift_error(simulate_blocks(10, bad), "bad_breaks", 10)
  }
  expect_quadrift_error(simulate_blocks(10, 5, levels = diag(3)), "bad_levels", 2, 2)
  expect_quadrift_error(simulate_blocks(10, 5, levels = matrix("a", 2, 2)), "bad_levels", 2, 2)
  expect_quadrift_error(simulate_blocks(10, 5, sd = -1), "negative", "sd", "-1")
  expect_quadrift_error(simulate_blocks(10, 5, sd = NA), "not_number", "sd", "NA")
  expect_quadrift_error(simulate_blocks(10, 5, symmetric = NA), "not_flag", "symmetric")
})
