small_fit <- function(n = 6, seed = 5, max_breaks = Inf) {
  quadrift(noisy_blocks(n, seed), max_breaks = max_breaks, max_active = Inf)
}

test_that("coef returns the knots exactly at knots, in both modes", {
  fit <- small_fit()
  K <- length(fit$Lambda)
  n <- fit$n
  lam <- c(fit$Lambda[-1], fit$lambda_end)
  for (k in seq_len(K)) {
    knot <- matrix(as.vector(fit$Beta[k, ]), n)
    by_step <- coef(fit, s = k)
    expect_s4_class(by_step, "dgCMatrix")
    expect_identical(as.matrix(by_step), knot)
    expect_identical(as.matrix(coef(fit, s = lam[k], mode = "lambda")), knot)
  }
  zero <- matrix(0, n, n)
  expect_identical(as.matrix(coef(fit, s = 0)), zero)
  expect_identical(as.matrix(coef(fit, s = fit$Lambda[1], mode = "lambda")), zero)
  expect_identical(as.matrix(coef(fit, s = 10 * fit$Lambda[1], mode = "lambda")), zero)
})

test_that("between knots coef is linear and stays on the path", {
  fit <- small_fit()
  Y <- fit$Y
  lam <- c(fit$Lambda, fit$lambda_end)  # knot k - 1 at lam[k]
  first_drop <- first_drop_from_path(fit$Beta)
  for (k in c(1, 2, first_drop - 1, length(fit$Lambda))) {
    before <- as.matrix(coef(fit, s = k - 1))
    after <- as.matrix(coef(fit, s = k))
    expect_equal(as.matrix(coef(fit, s = k - 0.25)), 0.25 * before + 0.75 * after)
    mid <- (lam[k] + lam[k + 1]) / 2
    b <- coef(fit, s = mid, mode = "lambda")
    expect_equal(as.matrix(b), (before + after) / 2)
    # the interpolated point is itself a point of the homotopy at `mid`
    gaps <- optimality_gaps(Y, b, mid)
    expect_lt(gaps$level, 1e-9 * fit$Lambda[1])
    if (k < first_drop) expect_lt(gaps$sign, 1e-9 * fit$Lambda[1])
  }
})

test_that("points off the path are refused", {
  fit <- small_fit(max_breaks = 3)
  K <- length(fit$Lambda)
  expect_quadrift_error(coef(fit, s = -0.5), "s_step_range", K)
  expect_quadrift_error(coef(fit, s = K + 1), "s_step_range", K)
  expect_quadrift_error(coef(fit, s = fit$lambda_end / 2, mode = "lambda"), "s_lambda_range",
                        format(fit$lambda_end, digits = 6))
  expect_quadrift_error(coef(fit, s = "1"), "s_values", "\"1\"")
  expect_quadrift_error(coef(fit, s = 1, mode = "penalty"), "not_choice", "mode",
                        "\"step\", \"lambda\", \"fraction\", \"norm\"")
})

test_that("fitted and predict are the design product of coef", {
  fit <- small_fit()
  for (s in c(1, 3.5, length(fit$Lambda))) {
    b <- coef(fit, s = s)
    expected <- matrix(explicit_xprod(as.matrix(b)), fit$n)
    expect_equal(fitted(fit, s = s), expected)
    expect_identical(predict(fit, s = s), fitted(fit, s = s))
    expect_identical(predict(fit, s = s, type = "coefficients"), b)
  }
  mid <- mean(fit$Lambda[2:3])
  expect_identical(fitted(fit, s = mid, mode = "lambda"),
                   design_product(as.matrix(coef(fit, s = mid, mode = "lambda"))))
  # by default the step chosen by select_step()
  expect_identical(coef(fit), coef(fit, s = select_step(fit)$step))
  expect_identical(fitted(fit), fitted(fit, s = select_step(fit)$step))
})

test_that("the long table holds every nonzero coefficient once", {
  fit <- small_fit(max_breaks = 4)
  tab <- as.data.frame(fit)
  expect_named(tab, c("step", "lambda", "row", "col", "estimate"))
  n <- fit$n
  rebuilt <- Matrix::sparseMatrix(i = tab$step, j = (tab$col - 1) * n + tab$row, x = tab$estimate,
                                  dims = dim(fit$Beta))
  expect_identical(as.matrix(rebuilt), as.matrix(fit$Beta))
  expect_identical(tab$lambda, c(fit$Lambda[-1], fit$lambda_end)[tab$step])
  expect_false(is.unsorted(tab$step))
})

test_that("print shows one row per step with its actions as cells", {
  fit <- small_fit()
  out <- capture.output(print(fit, max_rows = Inf))
  K <- length(fit$Lambda)
  expect_match(out[1], sprintf("quadrift path of a 6 x 6 matrix: %d steps, stopped by all variables active", K),
               fixed = TRUE)
  header <- grep("^ *step +lambda +active", out)
  rows <- out[-seq_len(header)]
  expect_length(rows, K)
  n <- fit$n
  cell <- function(a) sprintf("%s(%d,%d)", if (a > 0) "+" else "-", (abs(a) - 1) %% n + 1,
                               (abs(a) - 1) %/% n + 1)
  for (k in seq_len(K)) {
    expected <- paste(vapply(fit$Actions[[k]], cell, ""), collapse = " ")
    expect_true(endsWith(trimws(rows[k]), expected), label = rows[k])
  }
  d <- first_drop_from_path(fit$Beta)
  expect_match(rows[d], "-(", fixed = TRUE)
  short <- capture.output(print(fit, max_rows = 5))
  expect_length(short, header + 5 + 1)
  expect_match(short[header + 6], sprintf("... %d more steps", K - 5), fixed = TRUE)
})

test_that("summary reports the run and every criterion's choice", {
  fit <- small_fit(max_breaks = 5)
  s <- summary(fit)
  expect_identical(s$steps, length(fit$Lambda))
  expect_identical(s$removals, sum(unlist(fit$Actions) < 0))
  expect_identical(s$stopped_by, fit$stopped_by)
  expect_identical(s$selection$criterion, c("bic", "ebic", "slope"))
  for (cr in s$selection$criterion) {
    expect_identical(s$selection$step[s$selection$criterion == cr], select_step(fit, cr)$step)
  }
  out <- capture.output(print(s))
  expect_match(out[2], sprintf("steps: %d, stopped by: max_breaks", s$steps), fixed = TRUE)
  expect_true(any(grepl("chosen steps", out)))
})

test_that("methods refuse objects that are not fits", {
  expect_quadrift_error(select_step(diag(2)), "not_quadrift", "fit")
})
