# The native path against the independent reference (explicit design, R's
# own solves), the optimality conditions along the path, and the path rules
# on small fixtures where their outcome is known exactly.

# Continuous data, so that no two variables tie except by construction; the
# matrices with a drop on their path were found by a search over seeds.
path_fixtures <- function() {
  set.seed(2024)
  blocks <- function(n, cuts, levels) {
    g <- findInterval(seq_len(n), cuts)
    outer(g, g, function(a, b) levels[pmax(a, b) + 1])
  }
  rectangle <- matrix(0, 5, 5)
  rectangle[2:4, 3:5] <- 2
  list(
    "1 x 1" = matrix(5),
    "worked 2 x 2" = matrix(c(1, 0, 0, 0), 2),
    "2 x 2 with a drop" = drop_fixture(2, 10),
    "3 x 3 with three drops" = drop_fixture(3, 9),
    "4 x 4 with five drops" = drop_fixture(4, 21),
    "random 5 x 5" = drop_fixture(5, 1),
    "random 6 x 6" = drop_fixture(6, 1),
    "random 7 x 7" = drop_fixture(7, 1),
    "random 8 x 8" = drop_fixture(8, 2),
    "6 x 6 blocks with noise" = blocks(6, c(3, 5), c(1, 3, 2)) + matrix(rnorm(36, sd = 0.1), 6),
    "5 x 5 rectangle with noise" = rectangle + matrix(rnorm(25, sd = 0.01), 5),
    "8 x 8 at scale 1000" = matrix(rnorm(64, sd = 1000), 8),
    "7 x 7 at scale 0.001" = matrix(rnorm(49, sd = 1e-3), 7))
}

has_drop <- function(fit) any(unlist(fit$Actions) < 0)

expect_same_path <- function(native, reference, info) {
  expect_identical(native$Actions, reference$Actions, info = info)
  expect_identical(native$RowBreaks, reference$RowBreaks, info = info)
  expect_identical(native$ColBreaks, reference$ColBreaks, info = info)
  expect_equal(native$Lambda, reference$Lambda, tolerance = 1e-9, info = info)
  expect_equal(as.matrix(native$Beta), reference$Beta, tolerance = 1e-9, info = info)
}

test_that("the native path is the reference path on random and structured matrices", {
  fixtures <- path_fixtures()
  drops <- 0
  for (name in names(fixtures)) {
    reference <- reference_path(fixtures[[name]])
    expect_same_path(native_fit(fixtures[[name]]), reference, name)
    if (grepl("drop", name)) expect_true(has_drop(reference), info = name)
    drops <- drops + sum(unlist(reference$Actions) < 0)
  }
  expect_gt(drops, 20)
})

test_that("the run limits stop the native path where they stop the reference", {
  fixtures <- path_fixtures()
  limits <- list(c(0, 5), c(5, 0), c(1, 100), c(2, 100), c(3, 100), c(100, 1), c(100, 4),
                 c(100, 7), c(3, 6))
  for (name in c("4 x 4 with five drops", "6 x 6 blocks with noise", "random 8 x 8")) {
    for (limit in limits) {
      info <- sprintf("%s, maxBreaks %g, maxActive %g", name, limit[1], limit[2])
      expect_same_path(native_fit(fixtures[[name]], limit[1], limit[2]),
                       reference_path(fixtures[[name]], limit[1], limit[2]), info)
    }
  }
})

test_that("at every step the active variables share the largest absolute residual correlation", {
  for (name in names(path_fixtures())) {
    Y <- path_fixtures()[[name]]
    n <- ncol(Y)
    fit <- native_fit(Y)
    path <- as.matrix(fit$Beta)
    C <- explicit_correlations(Y, path)
    steps <- length(fit$Lambda)
    first_drop <- first_drop_from_path(fit$Beta)
    if (is.na(first_drop)) first_drop <- steps
    tolerance <- 1e-9 * fit$Lambda[1]
    active <- integer(0)
    for (k in seq_len(steps)) {
      info <- paste(name, "step", k)
      for (a in fit$Actions[[k]]) active <- if (a > 0) c(active, a) else setdiff(active, -a)
      expect_identical(active_variables(fit$RowBreaks[[k]], fit$ColBreaks[[k]], n), active,
                       info = info)
      expect_true(all(path[k, -active] == 0), info = info)
      level <- mean(abs(C[k, active]))
      expect_lte(max(abs(abs(C[k, active]) - level)), tolerance)
      if (length(active) < n * n) expect_lte(max(abs(C[k, -active])), level + tolerance)
      if (k < steps) expect_lte(abs(fit$Lambda[k + 1] - level), tolerance)
      # Up to the first drop this is the lasso path: signs agree. A dropped
      # variable re-enters at once and may then carry the other sign. With
      # every variable active the fit is exact and the correlations vanish.
      if (k <= first_drop && length(active) < n * n) {
        expect_identical(sign(path[k, active]), sign(C[k, active]), info = info)
      }
    }
    # The loop stops by itself once every variable is active.
    expect_length(active, n * n)
    expect_true(all(lengths(fit$Actions) > 0) && all(fit$Lambda > 0), info = name)
  }
})

test_that("the worked 2 x 2 example: its first step and the tie that follows", {
  Y <- matrix(c(1, 0, 0, 0), 2)
  first <- native_fit(Y, max_active = 1)
  expect_identical(first[-1], list(Lambda = 1, RowBreaks = list(1), ColBreaks = list(1),
                                   Actions = list(1L)))
  expect_equal(as.matrix(first$Beta), matrix(c(1 / 6, 0, 0, 0), 1), tolerance = 1e-15)
  expect_identical(c(first$Beta@i, first$Beta@p), c(0L, 0L, 1L, 1L, 1L, 1L))
  expect_equal(explicit_correlations(Y, as.matrix(first$Beta)),
               matrix(c(1, -1, -1, -0.5) / 3, 1), tolerance = 1e-15)

  out <- capture.output(second <- native_fit(Y, max_active = 3, verbose = TRUE))
  expect_identical(second$Actions[1:2], list(1L, c(2L, 3L)))
  expect_equal(second$Lambda[2], 1 / 3, tolerance = 1e-15)
  expect_identical(out, c("Step 1:\t variable 0 \tadded", "Step 2:\t variable 1 \tadded",
                          "Step 2:\t variable 2 \tadded"))
})

test_that("variables within the absolute tolerance of the largest correlation enter together", {
  # Correlations are (1/2 - delta/scale, 1, 1 - delta/scale, 0) * scale, exactly.
  tie <- function(scale, delta) matrix(c(-1.5 * scale, scale, scale - delta, 0), 2)
  cases <- list(
    list(Y = tie(1, 0), first = c(2L, 3L)),
    list(Y = tie(2^-10, 1e-16), first = c(2L, 3L)),
    list(Y = tie(2^-10, 3e-16), first = 2L),
    # One unit in the last place at 1024 is far above 2e-16: no tie.
    list(Y = tie(2^10, 2^-43), first = 2L),
    # Four cells share the largest correlation 2; they enter in index order.
    list(Y = matrix(c(0, 0, 0, 0, 0, 1, 0, 1, 0), 3), first = c(1L, 2L, 4L, 5L)))
  for (case in cases) {
    info <- paste(case$Y, collapse = " ")
    out <- capture.output(fit <- native_fit(case$Y, max_active = 1, verbose = TRUE))
    expect_identical(fit$Actions, list(case$first), info = info)
    expect_identical(out, sprintf("Step 1:\t variable %d \tadded", case$first - 1L), info = info)
    expect_identical(fit$Actions[[1]], reference_path(case$Y, max_active = 1)$Actions[[1]],
                     info = info)
  }
})

test_that("step-length candidates not above the tolerance are ignored", {
  # At the first step variable 3 lies 2.5e-16 below the level, too far to
  # enter; its candidate 2.5e-16 / 1.5 is below the tolerance, so the step is
  # set by variables 1 and 2 instead, and variable 3 enters next.
  scale <- 2^-10
  for (sign in c(1, -1)) {
    Y <- sign * matrix(c(scale + 2.5e-16, -scale / 2, -scale / 2, scale - 2.5e-16), 2)
    fit <- native_fit(Y)
    expect_identical(fit$Actions, list(1L, 4L, c(2L, 3L)))
    expect_equal(fit$Beta[1, 1], sign * scale / 4, tolerance = 1e-12)
    expect_equal(fit$Lambda[2], 0.75 * scale, tolerance = 1e-12)
    expect_same_path(fit, reference_path(Y), paste("sign", sign))
  }
})

test_that("a dropped variable leaves the step's record and re-enters in the next step", {
  fixtures <- path_fixtures()
  for (name in grep("drop", names(fixtures), value = TRUE)) {
    Y <- fixtures[[name]]
    out <- capture.output(fit <- native_fit(Y, verbose = TRUE))
    path <- as.matrix(fit$Beta)
    for (k in which(vapply(fit$Actions, function(a) any(a < 0), NA))) {
      info <- paste(name, "step", k)
      actions <- fit$Actions[[k]]
      j <- -actions[length(actions)]
      expect_gt(j, 0)
      expect_false(j %in% active_variables(fit$RowBreaks[[k]], fit$ColBreaks[[k]], ncol(Y)),
                   info = info)
      expect_identical(path[k, j], 0, info = info)
      expect_identical(fit$Actions[[k + 1]][1], j, info = info)
      expect_true(path[k + 1, j] != 0, info = info)
    }
    # One console line per action, in order.
    actions <- unlist(fit$Actions)
    step <- rep(seq_along(fit$Actions), lengths(fit$Actions))
    expect_identical(out, sprintf("Step %d:\t variable %d \t%s", step, abs(actions) - 1L,
                                  ifelse(actions > 0, "added", "deleted")), info = name)
  }
})

test_that("a 200 x 200 fit up to 300 active variables completes and is optimal", {
  set.seed(200)
  n <- 200
  Y <- matrix(rnorm(n * n), n)
  fit <- native_fit(Y, max_breaks = n, max_active = 300)
  steps <- length(fit$Lambda)
  active <- active_variables(fit$RowBreaks[[steps]], fit$ColBreaks[[steps]], n)
  expect_length(active, 300)
  expect_true(all(lengths(fit$RowBreaks)[-steps] < 300))
  expect_identical(dim(fit$Beta), as.integer(c(steps, n * n)))
  expect_true(all(diff(fit$Lambda) < 0))
  # Residual correlations by R's own sums.
  residual <- Y - ordered_xprod(matrix(fit$Beta[steps, ], n))
  correlation <- ordered_xtprod(residual)
  level <- abs(correlation[active[1]])
  expect_lte(max(abs(abs(correlation[active]) - level)), 1e-9 * fit$Lambda[1])
  expect_lte(max(abs(correlation[-active])), level + 1e-9 * fit$Lambda[1])
})

test_that("data with no correlation above the tolerance takes no step", {
  # Before this rule every cell entered the first step at once, with all
  # signs 0 and NaN coefficients, and a factor of n^2 x n^2 doubles.
  cases <- list(matrix(0, 1, 1), matrix(0, 3, 3), matrix(0, 40, 40),
                matrix(1e-17, 3, 3))  # largest |X'Y| is 9e-17
  for (Y in cases) {
    fit <- native_fit(Y)
    expect_length(fit$Lambda, 0)
    expect_length(fit$Actions, 0)
    expect_identical(dim(fit$Beta), c(0L, length(Y)))
    expect_identical(reference_path(Y[1:min(3, nrow(Y)), 1:min(3, nrow(Y)), drop = FALSE])$Lambda,
                     numeric(0))
  }
})
