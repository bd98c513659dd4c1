path_parts <- function(fit) fit[c("Beta", "Lambda", "RowBreaks", "ColBreaks", "Actions")]

test_that("every input form gives the path of the equal dense matrix", {
  set.seed(11)
  U <- matrix(sample(0:6, 36, replace = TRUE), 6)
  S <- U
  S[lower.tri(S)] <- t(S)[lower.tri(S)]  # symmetric, integer-valued
  reference <- quadrift(S * 1.0)
  upper <- which(upper.tri(S, diag = TRUE), arr.ind = TRUE)
  all_cells <- which(S == S, arr.ind = TRUE)
  forms <- list(
    integer = S,
    dgCMatrix = Matrix::sparseMatrix(all_cells[, 1], all_cells[, 2], x = S[all_cells] * 1.0),
    dsCMatrix = Matrix::forceSymmetric(Matrix::Matrix(S * 1.0, sparse = TRUE)),
    dgTMatrix = Matrix::sparseMatrix(all_cells[, 1], all_cells[, 2], x = S[all_cells] * 1.0,
                                     repr = "T"),
    triplets = data.frame(row = all_cells[, 1], col = all_cells[, 2], value = S[all_cells])
  )
  expect_s4_class(forms$dgCMatrix, "dgCMatrix")
  expect_s4_class(forms$dsCMatrix, "dsCMatrix")
  expect_s4_class(forms$dgTMatrix, "dgTMatrix")
  for (form in names(forms)) {
    expect_identical(path_parts(quadrift(forms[[form]])), path_parts(reference), label = form)
  }
  # the fit keeps a plain double matrix, whatever attributes the data carried
  classed <- structure(S, class = c("contacts", "matrix"), dimnames = list(letters[1:6], NULL),
                       note = "kept out")
  expect_identical(quadrift(classed)$Y, reference$Y)
  # one triangle, mirrored; zero cells may be left out
  listed <- upper[S[upper] != 0, , drop = FALSE]
  tri <- data.frame(i = listed[, 1], j = listed[, 2], x = S[listed])
  expect_identical(path_parts(quadrift(tri, symmetric = TRUE)), path_parts(reference))
  # the lower triangle serves as well
  expect_identical(path_parts(quadrift(tri[, c(2, 1, 3)], symmetric = TRUE)), path_parts(reference))

  B <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, TRUE, TRUE), 3)
  expect_identical(path_parts(quadrift(B)), path_parts(quadrift(B * 1.0)))
})

test_that("bad data are refused with messages naming the argument", {
  wide <- matrix(1, 3, 4)
  holes <- matrix(1, 3, 3)
  holes[2, 3] <- NA
  holes[3, 1] <- Inf
  cases <- list(
    list(quote(quadrift(matrix("a", 2, 2))), "bad_input", "Y"),
    list(quote(quadrift(list(1, 2))), "bad_input", "Y"),
    list(quote(quadrift(1:4)), "bad_input", "Y"),
    list(quote(quadrift(matrix(numeric(), 0, 0))), "empty", "Y"),
    list(quote(quadrift(wide)), "not_square", "Y", 3L, 4L),
    list(quote(quadrift(Matrix::Matrix(wide, sparse = TRUE))), "not_square", "Y", 3L, 4L),
    list(quote(quadrift(holes)), "not_finite", "Y", 2L, 3L, 1L),
    list(quote(quadrift(data.frame(a = 1, b = 1))), "triplet_columns", "Y", 2L),
    list(quote(quadrift(data.frame(i = 0, j = 1, x = 1))), "triplet_index", "Y"),
    list(quote(quadrift(data.frame(i = 1.5, j = 1, x = 1))), "triplet_index", "Y"),
    list(quote(quadrift(data.frame(i = 1, j = 1, x = "a"))), "triplet_value", "Y"),
    list(quote(quadrift(data.frame(i = integer(), j = integer(), x = numeric()))), "empty", "Y"),
    list(quote(quadrift(data.frame(i = c(1, 2, 1), j = c(2, 2, 2), x = 1:3))),
         "triplet_duplicate", "Y", 1L, 2L, ""),
    list(quote(quadrift(data.frame(i = c(1, 2), j = c(2, 1), x = 1:2), symmetric = TRUE)),
         "triplet_duplicate", "Y", 2L, 1L, " (counting the mirrored triangle)"),
    list(quote(quadrift(diag(3), symmetric = TRUE)), "symmetric_triplets_only"),
    # refused before the n x n matrix is allocated
    list(quote(quadrift(data.frame(i = 1e9, j = 1, x = 1))), "too_large", "Y", "1e+09"),
    # a "dim" that does not describe the data (as a corrupt file may hold)
    list(quote(quadrift(with_unchecked_dim(as.double(1:6), c(NA, 6L)))), "bad_input", "Y"),
    list(quote(quadrift(with_unchecked_dim(as.double(1:6), c(3L, 3L)))), "bad_input", "Y"),
    list(quote(quadrift(with_unchecked_dim(as.double(1:6), c(-2L, -3L)))), "bad_input", "Y")
  )
  for (case in cases) {
    do.call(expect_quadrift_error, c(list(case[[1]]), case[-1]))
  }
})

test_that("limits and flags are checked", {
  Y <- diag(3)
  for (bad in list(-1, 1.5, NA, "2", c(1, 2), NULL)) {
    if (is.null(bad)) next  # NULL takes the default
    expect_quadrift_error(quadrift(Y, max_breaks = bad), "not_count", "max_breaks",
                          quadrift:::describe_value(bad))
    expect_quadrift_error(quadrift(Y, max_active = bad), "not_count", "max_active",
                          quadrift:::describe_value(bad))
  }
  # a vector longer than the integer range (a compact sequence, nothing allocated)
  expect_quadrift_error(quadrift(Y, max_breaks = 1:2^31), "not_count", "max_breaks",
                        "a double vector of length 2147483648")
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_quadrift_error(quadrift(Y, verbose = bad), "not_flag", "verbose")
    expect_quadrift_error(quadrift(Y, beta = bad), "not_flag", "beta")
    expect_quadrift_error(quadrift(data.frame(1, 1, 1), symmetric = bad), "not_flag", "symmetric")
  }
})

test_that("the documented defaults of the limits are in force", {
  sizes <- data.frame(n = c(3, 8, 60, 200), max_breaks = c(3, 8, 15, 50),
                      max_active = c(9, 64, 150, 500))
  for (i in seq_len(nrow(sizes))) {
    n <- sizes$n[i]
    fit <- quadrift(outer(seq_len(n), seq_len(n), function(r, c) sin(r * c)), beta = FALSE)
    expect_identical(c(fit$max_breaks, fit$max_active),
                     c(sizes$max_breaks[i], sizes$max_active[i]), label = paste("n =", n))
  }
})

test_that("the path stops at the limit that binds, and only there", {
  Y <- noisy_blocks(8, 3)
  distinct <- function(fit, k) {
    c(length(unique(fit$RowBreaks[[k]])), length(unique(fit$ColBreaks[[k]])))
  }
  by_breaks <- quadrift(Y, max_breaks = 3, max_active = Inf)
  K <- length(by_breaks$Lambda)
  expect_identical(by_breaks$stopped_by, "max_breaks")
  expect_true(all(distinct(by_breaks, K) >= 3))
  expect_false(all(distinct(by_breaks, K - 1) >= 3))

  by_active <- quadrift(Y, max_breaks = Inf, max_active = 5)
  expect_identical(by_active$stopped_by, "max_active")
  active <- lengths(by_active$RowBreaks)
  expect_gte(active[length(active)], 5)
  expect_true(all(active[-length(active)] < 5))

  everything <- quadrift(Y[1:3, 1:3], max_breaks = Inf, max_active = Inf)
  expect_identical(everything$stopped_by, "all active")
  expect_identical(length(everything$RowBreaks[[length(everything$Lambda)]]), 9L)
  # data with nothing to fit stops before the first step
  zero <- quadrift(matrix(0, 6, 6))
  expect_identical(zero$stopped_by, "exact fit")
  expect_length(zero$Lambda, 0)
  expect_output(print(zero), "stopped by an exact fit")
  # limits far beyond the data are the same as no limit
  expect_identical(path_parts(quadrift(Y[1:3, 1:3], max_breaks = 2^40, max_active = 2^40)),
                   path_parts(everything))

  none <- quadrift(Y, max_breaks = 0)
  expect_length(none$Lambda, 0)
  expect_identical(dim(none$Beta), c(0L, 64L))
  expect_quadrift_error(select_step(none), "no_steps", "0", "0")
})

test_that("the path solves the documented lasso problem at its knots", {
  # With lambda = max |X'r| of the unnormalised design, every knot before the
  # first removal meets the optimality conditions of
  # 1/2 ||y - Xb||^2 + lambda ||b||_1 exactly; all knots keep the active
  # variables at |x_j'r| = lambda.
  # (4, 1) has no removal; the others have one, after which only the level
  # condition is checked
  for (case in list(c(n = 4, seed = 1), c(n = 4, seed = 2), c(n = 5, seed = 2),
                    c(n = 7, seed = 3))) {
    Y <- noisy_blocks(case[["n"]], case[["seed"]])
    fit <- quadrift(Y, max_breaks = Inf, max_active = Inf)
    expect_equal(fit$Lambda[1], max(abs(explicit_xtprod(Y))))
    expect_equal(quadrift(4 * Y, max_breaks = Inf, max_active = Inf)$Lambda, 4 * fit$Lambda)
    lam <- c(fit$Lambda[-1], fit$lambda_end)
    drop_at <- first_drop_from_path(fit$Beta)
    if (is.na(drop_at)) drop_at <- length(fit$Lambda) + 1
    scale <- max(abs(Y)) * case[["n"]]^2
    for (k in seq_along(fit$Lambda)) {
      gaps <- optimality_gaps(Y, coef(fit, s = k), lam[k])
      expect_lt(gaps$level, 1e-10 * scale)
      if (k < drop_at) expect_lt(gaps$sign, 1e-10 * scale)
    }
  }
})

test_that("a removed variable comes back at the next step with the opposite sign", {
  Y <- noisy_blocks(6, 5)
  fit <- quadrift(Y, max_breaks = Inf, max_active = Inf)
  d <- first_drop_from_path(fit$Beta)
  j <- -fit$Actions[[d]][fit$Actions[[d]] < 0]
  expect_true(j %in% fit$Actions[[d + 1]])
  expect_identical(fit$Beta[d, j], 0)
  expect_identical(sign(fit$Beta[d + 1, j]), -sign(fit$Beta[d - 1, j]))
  lam <- c(fit$Lambda[-1], fit$lambda_end)
  expect_gt(optimality_gaps(Y, coef(fit, s = d + 1), lam[d + 1])$sign, 1e-6)
})

test_that("verbose prints one line per action and beta = FALSE keeps the breaks", {
  Y <- noisy_blocks(6, 5)
  lines <- capture.output(fit <- quadrift(Y, max_breaks = 4, verbose = TRUE))
  actions <- unlist(fit$Actions)
  expect_length(grep("added$", lines), sum(actions > 0))
  expect_length(grep("deleted$", lines), sum(actions < 0))

  lean <- quadrift(Y, max_breaks = 4, beta = FALSE)
  expect_identical(dim(lean$Beta), c(0L, 0L))
  expect_identical(lean[c("Lambda", "RowBreaks", "ColBreaks", "Actions")],
                   fit[c("Lambda", "RowBreaks", "ColBreaks", "Actions")])
  expect_identical(select_step(lean)$step, select_step(fit)$step)
  expect_identical(segmentation(lean, method = "path", step = 3)$blocks,
                   segmentation(fit, method = "path", step = 3)$blocks)
  expect_quadrift_error(coef(lean, s = 1), "no_beta")
  expect_quadrift_error(as.data.frame(lean), "no_beta")
  expect_identical(lean$lambda_end, NA_real_)
})

test_that("the fit keeps the data and the call", {
  Y <- noisy_blocks(5, 1)
  fit <- quadrift(Y, max_breaks = 3)
  expect_identical(fit$Y, Y)
  expect_identical(fit$call, quote(quadrift(Y = Y, max_breaks = 3)))
  expect_identical(dim(fit$Beta), c(length(fit$Lambda), 25L))
})

test_that("a full coefficient matrix stops the path before the step it could not hold", {
  skip_without_harness()
  Y <- noisy_blocks(20, 45)
  full <- harness("harness_path_stored_limit", Y, 20, 80, 2^31 - 1)
  expect_false(full$PathFull)
  expect_identical(full$Stored, as.numeric(sum(full$Active)))  # no exact zero on this path
  actions <- routine_path(Y, 20, 80, FALSE, FALSE)$Actions
  for (limit in c(1, 10, 100, 500, sum(full$Active) - 1)) {
    part <- harness("harness_path_stored_limit", Y, 20, 80, limit)
    m <- length(part$Lambda)
    expect_true(part$PathFull, label = limit)
    expect_identical(part$Lambda, full$Lambda[seq_len(m)], label = limit)
    expect_identical(part$Rows, as.numeric(m), label = limit)
    expect_lte(part$Stored, limit)
    # The next step would have held every variable active after its
    # additions: those active after it, and the one it removed.
    at_most <- sum(full$Active[seq_len(m + 1)]) + sum(actions[[m + 1]] < 0)
    expect_gt(at_most, limit)
  }
})

test_that("a full coefficient matrix ends a fit with a warning, and the path is kept", {
  Y <- noisy_blocks(12, 46)
  fit_ns <- asNamespace("quadrift")
  real <- get("native_fit_path", fit_ns)
  full_after_5 <- function(Y, max_breaks, max_active, verbose, beta, threads, progress) {
    path <- real(Y, max_breaks, 5, verbose, beta, threads, progress)
    path$PathFull <- TRUE
    path
  }
  unlockBinding("native_fit_path", fit_ns)
  assign("native_fit_path", full_after_5, envir = fit_ns)
  on.exit({
    assign("native_fit_path", real, envir = fit_ns)
    lockBinding("native_fit_path", fit_ns)
  })
  K <- length(real(Y, 12, 5, FALSE, TRUE, 1L, NULL)$Lambda)
  expect_warning(fit <- quadrift(Y), error_text("path_full", K), fixed = TRUE)
  expect_identical(fit$stopped_by, "path size")
  expect_identical(length(fit$Lambda), K)
  expect_identical(dim(fit$Beta), c(K, 144L))
})

test_that("the coefficient path of a side of 46341 or more is refused before any work", {
  big <- Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(46341, 46341))
  expect_error(quadrift(big), error_text("beta_too_large", "Y", "46341", "46341"), fixed = TRUE,
               class = "quadrift_beta_too_large")
})

test_that("a long fit reports progress through progressr, and only there", {
  # a report at every step, so that the count does not depend on the speed
  old <- options(progressr.enable = TRUE, quadrift.progress_interval = 0)
  on.exit(options(old))
  Y <- noisy_blocks(600, 47)
  seen <- numeric(0)
  fit <- withCallingHandlers(
    quadrift(Y, max_breaks = 600, max_active = 300, threads = 1),
    progression = function(p) if (p$type == "update") seen <<- c(seen, p$amount))
  # the loop reports before the fit completes the progressor
  expect_gt(length(seen), 1)
  expect_true(all(seen > 0))
  expect_identical(sum(seen), 100)
  expect_silent(quadrift(Y[1:100, 1:100], max_breaks = 40, threads = 1))
})
