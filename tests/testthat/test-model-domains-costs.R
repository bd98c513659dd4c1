# The band-limited prefix sums against direct sums over the pixels of small
# dense maps, with masks, zeros, and both normalisations.

band_cases <- expand.grid(band = c(2, 3, 5, 11), width = c(2, 4, 11), distance = c(FALSE, TRUE),
                          mask = c("none", "some"), stringsAsFactors = FALSE)

test_that("square sums, counts and RSS equal direct sums over the band", {
  n <- 11
  Y <- sparse_symmetric_map(n, seed = 7)
  for (r in seq_len(nrow(band_cases))) {
    cs <- band_cases[r, ]
    masked <- if (cs$mask == "none") rep(FALSE, n) else seq_len(n) %in% c(1, 5, 6)
    map <- contact_map(Y, masked = masked)
    costs <- quadrift:::domain_costs(map$matrix, masked, cs$band, cs$width,
                                     if (cs$distance) "distance" else "none")
    px <- band_pixels(Y, cs$band, masked, cs$distance)
    ab <- expand.grid(a = 1:n, b = 1:n)
    ab <- ab[ab$b >= ab$a & ab$b - ab$a < cs$width, ]
    got <- quadrift:::native_square_sums(costs$handle, ab$a, ab$b)
    want <- t(mapply(function(a, b) direct_square(px, a, b), ab$a, ab$b))
    expect_equal(unname(got), unname(want), tolerance = 1e-12, info = paste(cs, collapse = " "))
    # totals are about the mean of the band, which the costs remove
    expect_equal(c(costs$offset, costs$sum, costs$sumsq, costs$count),
                 c(mean(px$y), 0, sum((px$y - mean(px$y))^2), nrow(px)), tolerance = 1e-12)
    # noise variance: half the variance of first differences along diagonals
    pair <- merge(px, transform(px, i = i - 1, j = j - 1), by = c("i", "j"))
    expect_equal(costs$sigma2, stats::var(pair$y.y - pair$y.x) / 2, tolerance = 1e-12)
  }
})

test_that("sums stay exact on a long map with a large offset", {
  # Running totals over 3,000 bins of values near 1e6 must not swamp the
  # squares near the end of the map.
  n <- 3000
  set.seed(2)
  band <- 4
  d <- Matrix::bandSparse(n, k = 0:(band - 1),
                          diagonals = lapply(0:(band - 1), function(k) 1e6 + stats::runif(n - k)),
                          symmetric = TRUE)
  costs <- quadrift:::domain_costs(methods::as(d, "CsparseMatrix"), rep(FALSE, n), band, 3, "none")
  got <- quadrift:::native_square_sums(costs$handle, n - 2, n)
  block <- as.matrix(d[(n - 2):n, (n - 2):n])
  v <- block[upper.tri(block, diag = TRUE)]
  expect_equal(got[1, 1], sum(v), tolerance = 1e-15)
  expect_equal(got[1, 4], sum((v - mean(v))^2), tolerance = 1e-9)
})
