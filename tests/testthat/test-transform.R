# The transforms between the contact map and the model: the named ones and
# a function, the default's independence of the unit, and balancing over
# the band.

test_that("transforms map 0 to 0, and the default does not depend on the unit of the values", {
  m <- contact_map(example_map$counts)
  seg <- segmentation(m, model = "domains")
  rescaled <- segmentation(contact_map(example_map$counts * 1e-3), model = "domains")
  expect_identical(seg$row_breaks, rescaled$row_breaks)
  expect_identical(seg$transform, "auto")
  t <- transform_contacts(m, "log1p")
  expect_equal(as.matrix(t), log1p(as.matrix(m)), ignore_attr = TRUE)
  expect_equal(as.matrix(transform_contacts(m, "log")), log1p(as.matrix(m) / min(m$matrix@x)),
               ignore_attr = TRUE)
  expect_equal(as.matrix(transform_contacts(m, function(x) sqrt(x))), sqrt(as.matrix(m)),
               ignore_attr = TRUE)
  expect_identical(segmentation(example_map$counts, model = "domains")$transform, "none")
})

test_that("the default transform balances raw counts over the band, and coverage biases leave the answer", {
  C <- example_map$counts
  n <- nrow(C)
  # Biases strong enough to move the breaks of unbalanced values.
  set.seed(2)
  bias <- exp(stats::rnorm(n, sd = 0.6))
  masked <- seq_len(n) %in% c(5, 40)
  biased <- C * outer(bias, bias)
  band <- 12
  # Balanced in-band row sums are equal on every unmasked bin, counted
  # directly on the dense map.
  map <- contact_map(biased, masked = masked, normalization = "raw")
  B <- as.matrix(quadrift:::balance_band(map$matrix, band, masked))
  inside <- abs(outer(seq_len(n), seq_len(n), "-")) < band
  sums <- rowSums(B * inside)[!masked]
  expect_lt(max(abs(sums / mean(sums) - 1)), 1e-3)
  expect_true(all(B[masked, ] == 0))
  # Biased raw counts give the breaks of the unbiased ones; balanced values
  # are not balanced again.
  plain <- segmentation(contact_map(C, normalization = "raw"), band = band)
  seg <- segmentation(map, band = band)
  expect_true(seg$balanced)
  expect_identical(seg$row_breaks,
                   segmentation(contact_map(C, masked = masked, normalization = "raw"), band = band)$row_breaks)
  expect_false(segmentation(contact_map(B, masked = masked, normalization = "balanced"), band = band)$balanced)
  expect_false(segmentation(map, band = band, transform = "log1p")$balanced)
  expect_identical(plain$row_breaks, example_map$domains$start[-1])
  expect_identical(segmentation(contact_map(biased), band = band)$row_breaks, plain$row_breaks)
})
