# The conventions of lars and glmnet that users bring along: one lambda per
# step, points addressed by s and mode, the usual methods, and arguments that
# are refused rather than ignored.

# A 30 x 30 noise map (its path has a removal) and the lambda that print()
# shows for each step, as the user reads it.
convention_fit <- function() {
  set.seed(14)
  quadrift(matrix(stats::rnorm(900), 30))
}

printed_lambdas <- function(fit) {
  out <- utils::capture.output(print(fit, max_rows = Inf))
  header <- grep("^ *step +lambda +active", out)
  rows <- strsplit(trimws(out[-seq_len(header)]), " +")
  vapply(rows, function(r) as.numeric(r[2]), 0)
}

test_that("every table and method uses the lambda at which a step's coefficients hold", {
  fit <- convention_fit()
  K <- length(fit$Lambda)
  printed <- printed_lambdas(fit)
  expect_length(printed, K)
  held <- c(fit$Lambda[-1], fit$lambda_end)
  expect_equal(printed, held, tolerance = 1e-5)
  tab <- as.data.frame(fit)
  expect_identical(tab$lambda, held[tab$step])
  expect_identical(select_step(fit)$curve$lambda, held)
  # the printed lambda of step k addresses step k, for every k
  for (k in seq_len(K)) {
    expect_equal(as.matrix(coef(fit, s = printed[k], mode = "lambda")), as.matrix(coef(fit, s = k)),
                 tolerance = 1e-4, label = sprintf("coef at the printed lambda of step %d", k))
    expect_identical(coef(fit, s = held[k], mode = "lambda"), coef(fit, s = k))
  }
})

test_that("lars and glmnet conventions hold, each case one call and what it must give", {
  fit <- convention_fit()
  Y <- fit$Y
  n <- fit$n
  K <- length(fit$Lambda)
  norms <- c(0, rowSums(abs(as.matrix(fit$Beta))))
  env <- environment()
  l1 <- function(b) sum(abs(as.matrix(b)))
  explicit_fit <- function(k) matrix(explicit_xprod(matrix(fit$Beta[k, ], n)), n)
  cases <- list(
    list(quote(coef(fit, s = fit$lambda_end, mode = "lam")), quote(coef(fit, s = K))),
    list(quote(coef(fit, s = fit$Lambda[4], mode = "lam")), quote(coef(fit, s = 3))),
    list(quote(coef(fit, s = c(2, 5))), quote(list(coef(fit, s = 2), coef(fit, s = 5)))),
    list(quote(coef(fit, s = c(0.5, 1), mode = "fraction")),
         quote(list(coef(fit, s = norms[K + 1] / 2, mode = "norm"), coef(fit, s = K)))),
    list(quote(coef(fit, s = 0, mode = "fraction")), quote(coef(fit, s = 0))),
    list(quote(coef(fit, s = norms[4], mode = "norm")), quote(coef(fit, s = 3))),
    list(quote(l1(coef(fit, s = 0.3, mode = "fraction"))), quote(0.3 * norms[K + 1]), equal = TRUE),
    list(quote(l1(coef(fit, s = mean(norms[3:4]), mode = "norm"))), quote(mean(norms[3:4])), equal = TRUE),
    list(quote(predict(fit, s = c(1, 4))), quote(array(c(fitted(fit, s = 1), fitted(fit, s = 4)), c(n, n, 2)))),
    list(quote(predict(fit, s = c(1, 4), type = "coef")), quote(coef(fit, s = c(1, 4)))),
    list(quote(residuals(fit, s = 4)), quote(Y - explicit_fit(4)), equal = TRUE),
    list(quote(dim(residuals(fit, s = 1:3))), quote(c(n, n, 3L))),
    list(quote(deviance(fit)), quote(vapply(seq_len(K), function(k) sum((Y - explicit_fit(k))^2), 0)),
         equal = TRUE),
    list(quote(deviance(fit, s = 2.5)), quote(sum(residuals(fit, s = 2.5)^2))),
    list(quote(nobs(fit)), quote(900)),
    list(quote(select_step(fit, "eb")$criterion), quote("ebic")),
    list(quote(plot(fit, type = "crit", xvar = "lam")$criterion), quote("bic")))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500)
    got <- tryCatch(eval(case[[1]], env), error = function(e) e)
    want <- tryCatch(eval(case[[2]], env), error = function(e) e)
    raised <- Filter(function(x) inherits(x, "error"), list(got, want))
    if (length(raised)) {
      fail(paste(label, "raised:", conditionMessage(raised[[1]])))
    } else if (isTRUE(case$equal)) {
      expect_equal(got, want, label = label)
    } else {
      expect_identical(got, want, label = label)
    }
  }
})

test_that("arguments that a method does not know are refused by name", {
  fit <- convention_fit()
  sel <- select_step(fit)
  seg <- segmentation(fit)
  map <- contact_map(example_map$counts)
  batch <- segment_maps(list(a = example_map$counts), model = "domains")
  cases <- list(
    list(quote(coef(fit, lambda = 2)), "", "coef", "'lambda'"),
    list(quote(coef(fit, 2, "step", 3)), "", "coef", "an unnamed argument (3)"),
    list(quote(fitted(fit, s = 1, exact = TRUE)), "", "fitted", "'exact'"),
    list(quote(residuals(fit, type = "pearson")), "", "residuals", "'type'"),
    list(quote(deviance(fit, lambda = 1, x = 2)), "s", "deviance", "'lambda', 'x'"),
    list(quote(nobs(fit, use.fallback = TRUE)), "", "nobs", "'use.fallback'"),
    list(quote(predict(fit, s = 1, lambda = 2)), "", "predict", "'lambda'"),
    list(quote(print(fit, digits = 3)), "", "print", "'digits'"),
    list(quote(summary(fit, criterion = "bic")), "", "summary", "'criterion'"),
    list(quote(print(summary(fit), foo = 1)), "", "print", "'foo'"),
    list(quote(print(sel, digits = 2)), "", "print", "'digits'"),
    list(quote(as.data.frame(fit, steps = 1:2)), "", "as.data.frame", "'steps'"),
    list(quote(print(seg, digits = 3)), "", "print", "'digits'"),
    list(quote(print(summary(seg), foo = 1)), "", "print", "'foo'"),
    list(quote(print(map, n = 5)), "", "print", "'n'"),
    list(quote(as.matrix(map, sparse = TRUE)), "", "as.matrix", "'sparse'"),
    list(quote(print(batch, digits = 2)), "", "print", "'digits'"),
    list(quote(summary(batch, maps = "a")), "", "summary", "'maps'"),
    list(quote(print(summary(batch), 1)), "", "print", "an unnamed argument (1)"),
    list(quote(as.data.frame(batch, kind = "gap")), "", "as.data.frame", "'kind'"))
  for (case in cases) {
    do.call(expect_quadrift_error, c(list(case[[1]], "unknown_arguments"), case[-1]))
  }
  # one template per message key: a second one under the same name would
  # never be used, and its callers would get the first one's format
  keys <- names(quadrift:::error_templates)
  expect_identical(keys[duplicated(keys)], character())
  expect_quadrift_error(predict(fit, newdata = fit$Y), "no_newdata")
  expect_quadrift_error(predict(fit, fit$Y, s = 1), "no_newdata")
  expect_quadrift_error(coef(fit, s = c(1, NA)), "s_values", "a double vector of length 2")
  expect_quadrift_error(coef(fit, s = numeric()), "s_values", "a double vector of length 0")
  expect_quadrift_error(coef(fit, s = 1.5, mode = "fraction"), "s_fraction_range")
  expect_quadrift_error(coef(fit, s = -1, mode = "norm"), "s_norm_range",
                        format(max(rowSums(abs(as.matrix(fit$Beta)))), digits = 6))
  expect_quadrift_error(coef(fit, s = 1, mode = ""), "not_choice", "mode",
                        "\"step\", \"lambda\", \"fraction\", \"norm\"")
})

test_that("every message key names one template", {
  # a second template under a key is never used, and its callers' fields
  # no longer match the first one
  keys <- names(quadrift:::error_templates)
  expect_identical(keys[duplicated(keys)], character(0))
})

test_that("the first removal is recorded in the fit and said in print and summary", {
  fit <- convention_fit()
  d <- first_drop_from_path(fit$Beta)
  expect_false(is.na(d))
  expect_identical(fit$first_drop, d)
  # the path on the explicit design first takes a coefficient to zero there too
  # (60 active variables are far past it)
  expect_identical(first_drop_from_path(reference_path(fit$Y, max_active = 60)$Beta), d)
  expect_match(utils::capture.output(print(fit)), sprintf("first drop at step %d: knots from there on are not lasso solutions", d),
               fixed = TRUE, all = FALSE)
  expect_match(utils::capture.output(print(summary(fit))), sprintf("the first at step %d", d),
               fixed = TRUE, all = FALSE)
  # the knots before it are lasso solutions, the one at it is not
  before <- optimality_gaps(fit$Y, coef(fit, s = d - 1), fit$Lambda[d])
  expect_lt(before$sign, 1e-9 * fit$Lambda[1])
  smooth <- quadrift(noisy_blocks(6, 5), max_breaks = 2)
  expect_identical(smooth$first_drop, NA_integer_)
  expect_false(any(grepl("first drop", utils::capture.output(print(smooth)))))
})

test_that("a map scaled by 2^k has the same breaks and actions, lambda scaled by 2^k", {
  set.seed(3)
  Y <- simulate_blocks(12, breaks = c(5, 9), sd = 0.3)$Y
  Y <- Y / 2^floor(log2(max(abs(Y))))  # largest |value| in [1, 2): exponent 0
  reference <- quadrift(Y, max_breaks = 6)
  ref_seg <- segmentation(reference)
  for (k in c(-70, -30, 30, 500)) {
    label <- sprintf("Y * 2^%d", k)
    fit <- quadrift(Y * 2^k, max_breaks = 6)
    for (part in c("RowBreaks", "ColBreaks", "Actions", "stopped_by", "first_drop")) {
      expect_identical(fit[[part]], reference[[part]], label = paste(label, part))
    }
    expect_identical(fit$Lambda, reference$Lambda * 2^k, label = label)
    expect_identical(fit$lambda_end, reference$lambda_end * 2^k, label = label)
    expect_identical(fit$Beta, reference$Beta * 2^k, label = label)
    sel <- select_step(fit)
    expect_identical(sel$step, select_step(reference)$step, label = label)
    expect_identical(sel$curve$rss, select_step(reference)$curve$rss * 4^k, label = label)
    seg <- segmentation(fit)
    expect_identical(seg$row_breaks, ref_seg$row_breaks, label = label)
    expect_identical(seg$blocks$mean, ref_seg$blocks$mean * 2^k, label = label)
    expect_identical(coef(fit, s = 2.5), coef(reference, s = 2.5) * 2^k, label = label)
  }
})

test_that("every finite map is fitted, up to the largest and smallest doubles", {
  maps <- list(huge = matrix(c(1e308, -1e308, 1e308, 0), 2), denormal = diag(5e-324, 3),
               mixed = matrix(c(1e300, 1, 1e-300, 5e-324), 2))
  for (name in names(maps)) {
    fit <- quadrift(maps[[name]])
    expect_gt(length(fit$Lambda), 0, label = name)
    expect_false(anyNA(fit$Beta@x), label = name)
    seg <- segmentation(fit)
    expect_true(all(is.finite(seg$blocks$mean)), label = name)
  }
  # the overall level of the huge map's grid fit is its own mean, exactly
  huge <- quadrift(matrix(1e308, 3, 3))
  expect_identical(segmentation(huge)$blocks$mean, 1e308)
})

test_that("an all-zero or constant map is one block, without error", {
  maps <- list(zero1 = matrix(0, 1, 1), zero = matrix(0, 5, 5), three = matrix(3, 5, 5),
               negative_huge = matrix(-1e300, 4, 4), tiny = matrix(2^-60, 6, 6),
               sparse_zero = Matrix::Matrix(0, 4, 4, sparse = TRUE))
  for (name in names(maps)) {
    Y <- as.matrix(maps[[name]])
    fit <- quadrift(maps[[name]])
    expect_identical(fit$stopped_by, "exact fit", label = name)
    expect_length(fit$Lambda, if (Y[1] == 0) 0 else 1)
    sel <- select_step(fit)
    expect_identical(sel$curve$blocks, 1L, label = name)
    for (seg in list(segmentation(fit), segmentation(fit, step = sel$step))) {
      expect_identical(nrow(seg$blocks), 1L, label = name)
      expect_identical(seg$blocks$mean, Y[1], label = name)
      expect_identical(seg$rss, 0, label = name)
    }
    # the overall level, at (1, 1), is the constant (up to the rounding of the step length)
    expect_equal(as.matrix(coef(fit)), if (Y[1] == 0) Y else replace(0 * Y, 1, Y[1]), label = name)
  }
  zero <- quadrift(matrix(0, 5, 5))
  expect_quadrift_error(segmentation(zero, step = 1), "step_zero")
  # a path emptied by its limits is still refused
  expect_quadrift_error(select_step(quadrift(diag(3), max_breaks = 0)), "no_steps", "0", "0")
})
