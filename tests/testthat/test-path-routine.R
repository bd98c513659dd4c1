# The path-fitting routine as R sees it: argument conversion, errors, and
# the shape of the result list.

fixture_3x3 <- function() {
  set.seed(31)
  matrix(rnorm(9), 3)
}

# A fit with its console output.
fit_with_output <- function(Y = fixture_3x3(), maxBreaks = 1e6, maxActive = 1e6,
                            verbose = FALSE, computeBeta = TRUE) {
  out <- capture.output(value <- routine_path(Y, maxBreaks, maxActive, verbose, computeBeta))
  list(value = value, output = out)
}

result_names <- c("Beta", "Lambda", "RowBreaks", "ColBreaks", "Actions")

test_that("a fit returns the five named elements with exactly their types and no other attributes", {
  for (Y in list(fixture_3x3(), drop_fixture(4, 21), matrix(5))) {
    fit <- native_fit(Y)
    steps <- length(fit$Lambda)
    expect_identical(names(fit), result_names)
    expect_identical(names(attributes(fit)), "names")
    expect_identical(typeof(fit$Lambda), "double")
    expect_null(attributes(fit$Lambda))
    for (name in c("RowBreaks", "ColBreaks", "Actions")) {
      element <- fit[[name]]
      expect_identical(typeof(element), "list")
      expect_null(attributes(element))
      expect_length(element, steps)
      expect_true(all(vapply(element, function(v) is.null(attributes(v)), NA)))
      expect_identical(unique(vapply(element, typeof, "")),
                       if (name == "Actions") "integer" else "double")
    }
    expect_identical(lengths(fit$RowBreaks), lengths(fit$ColBreaks))
    beta <- fit$Beta
    expect_s4_class(beta, "dgCMatrix")
    expect_true(validObject(beta))
    expect_identical(beta@Dim, as.integer(c(steps, length(Y))))
    expect_identical(beta@Dimnames, list(NULL, NULL))
    expect_identical(beta@factors, list())
    expect_true(all(beta@x != 0))
    expect_identical(diff(beta@p), as.integer(colSums(as.matrix(beta) != 0)))
  }
})

test_that("a fit with no step and a fit without the coefficient path", {
  Y <- fixture_3x3()
  for (limits in list(c(0, 5), c(5, 0))) {
    fit <- native_fit(Y, limits[1], limits[2])
    expect_identical(fit[-1], list(Lambda = numeric(0), RowBreaks = list(), ColBreaks = list(),
                                   Actions = list()))
    expect_identical(c(fit$Beta@Dim, fit$Beta@p), c(0L, 9L, integer(10)))
    expect_identical(list(fit$Beta@i, fit$Beta@x), list(integer(0), numeric(0)))
  }
  with_beta <- native_fit(Y, 2, 100)
  without <- native_fit(Y, 2, 100, beta = FALSE)
  expect_identical(without[-1], with_beta[-1])
  expect_s4_class(without$Beta, "dgCMatrix")
  expect_identical(list(without$Beta@Dim, without$Beta@p, without$Beta@i, without$Beta@x),
                   list(c(0L, 0L), 0L, integer(0), numeric(0)))
  # No variable at all: a 0 x 0 grid takes no step.
  empty <- native_fit(matrix(numeric(0), 0, 0))
  expect_identical(c(length(empty$Lambda), empty$Beta@Dim), c(0L, 0L, 0L))
})

test_that("the limits and flags are converted as documented", {
  # Each given value must act exactly like its canonical one.
  cases <- list(
    list("maxBreaks", 2.9, 2), list("maxBreaks", -0.5, 0), list("maxBreaks", NA, 0),
    list("maxBreaks", NaN, 0), list("maxBreaks", Inf, 0), list("maxBreaks", -Inf, 0),
    list("maxBreaks", 2^63, 0), list("maxBreaks", -2^63, 0), list("maxBreaks", 2^32 + 2, 2),
    list("maxBreaks", 2^32, 0), list("maxBreaks", -1, 4294967295), list("maxBreaks", 2L, 2),
    list("maxBreaks", TRUE, 1), list("maxBreaks", 2 + 0i, 2), list("maxBreaks", as.raw(2), 2),
    list("maxBreaks", NA_integer_, 0),
    list("maxActive", 2.9, 2), list("maxActive", NA, 0), list("maxActive", -1, 4294967295),
    list("maxActive", 1e6, 4294967295), list("maxActive", 2^32 + 1, 1),
    list("verbose", NA, TRUE), list("verbose", 0.5, TRUE), list("verbose", 0L, FALSE),
    list("verbose", as.raw(1), TRUE), list("verbose", 1i, TRUE), list("verbose", 0, FALSE),
    list("computeBeta", NA, TRUE), list("computeBeta", 0.5, TRUE), list("computeBeta", 0, FALSE),
    list("computeBeta", 2L, TRUE), list("computeBeta", as.raw(0), FALSE))
  fit_setting <- function(name, value) {
    args <- list(Y = drop_fixture(4, 21), maxBreaks = 1e6, maxActive = 1e6, verbose = FALSE,
                 computeBeta = TRUE)
    args[name] <- list(value)
    do.call(fit_with_output, args)
  }
  for (case in cases) {
    expect_identical(fit_setting(case[[1]], case[[2]]), fit_setting(case[[1]], case[[3]]),
                     info = paste(case[[1]], format(case[[2]])))
  }
  # The canonical values are told apart, so every row above can fail.
  for (name in unique(vapply(cases, `[[`, "", 1))) {
    values <- unique(unlist(lapply(cases, function(case) if (case[[1]] == name) list(case[[3]]))))
    fits <- lapply(values, function(v) fit_setting(name, v))
    expect_identical(length(unique(fits)), length(values), info = name)
  }
})

test_that("argument errors are reported for the first bad argument, with fixed texts and classes", {
  Y <- fixture_3x3()
  incompatible <- list("not compatible with requested type", "Rcpp::not_compatible")
  not_matrix <- list("not a matrix", "Rcpp::not_a_matrix")
  not_single <- list("expecting a single value", "Rcpp::not_compatible")
  cases <- list(
    list(list("a", "x", 1:2, "v", NULL), incompatible),
    list(list(matrix("a", 2, 2), 1, 1, TRUE, TRUE), incompatible),
    list(list(data.frame(a = 1:2, b = 3:4), 1, 1, TRUE, TRUE), incompatible),
    list(list(NULL, 1, 1, TRUE, TRUE), incompatible),
    list(list(list(1, 2, 3, 4), 1, 1, TRUE, TRUE), incompatible),
    list(list(1:9, "x", 1:2, "v", NULL), not_matrix),
    list(list(array(1, c(2, 2, 2)), 1, 1, TRUE, TRUE), not_matrix),
    list(list(Y, c(1, 2), "a", TRUE, TRUE), not_single),
    list(list(Y, numeric(0), 1, TRUE, TRUE), not_single),
    list(list(Y, "3", c(1, 2), TRUE, TRUE), incompatible),
    list(list(Y, 3, c(1, 2), "yes", TRUE), not_single),
    list(list(Y, 3, list(3), TRUE, TRUE), incompatible),
    list(list(Y, 3, 3, c(TRUE, FALSE), NULL), not_single),
    list(list(Y, 3, 3, list(TRUE), TRUE), incompatible),
    list(list(Y, 3, 3, logical(0), TRUE), not_single),
    list(list(Y, 3, 3, TRUE, "yes"), incompatible),
    list(list(Y, 3, 3, TRUE, c(TRUE, TRUE)), not_single),
    list(list(Y, 3, 3, TRUE, NULL), incompatible))
  for (case in cases) {
    args <- case[[1]]
    e <- tryCatch(routine_path(args[[1]], args[[2]], args[[3]], args[[4]], args[[5]]),
                  error = identity)
    info <- paste(vapply(args, function(a) class(a)[1], ""), collapse = ", ")
    expect_identical(conditionMessage(e), case[[2]][[1]], info = info)
    expect_identical(class(e), c(case[[2]][[2]], "C++Error", "error", "condition"), info = info)
  }
  expect_error(routine_path(Y, 1, 1, TRUE), "expecting 5")
})

test_that("non-square, non-finite and overflowing data are rejected before the path", {
  cases <- list(
    list(matrix(0, 2, 3), "Y must be a square matrix, not 2 x 3"),
    list(matrix(0, 3, 2), "Y must be a square matrix, not 3 x 2"),
    list(matrix(0, 1, 4), "Y must be a square matrix, not 1 x 4"),
    list(matrix(0, 0, 3), "Y must be a square matrix, not 0 x 3"),
    list(matrix(c(1, NA, 3, 4), 2), "Y must not contain NA, NaN or infinite values"),
    list(matrix(c(1, NaN, 3, 4), 2), "Y must not contain NA, NaN or infinite values"),
    list(matrix(c(1, 2, Inf, 4), 2), "Y must not contain NA, NaN or infinite values"),
    list(matrix(c(-Inf, 2, 3, 4), 2), "Y must not contain NA, NaN or infinite values"),
    list(matrix(c(1L, NA, 3L, 4L), 2), "Y must not contain NA, NaN or infinite values"),
    list(matrix(c(TRUE, NA, FALSE, TRUE), 2), "Y must not contain NA, NaN or infinite values"),
    # finite, but the block sums X'Y overflow
    list(matrix(1e308, 2, 2), "Y is too large in magnitude: the block sums of its values overflow"),
    list(matrix(c(-1e308, 1e308, -1e308, -1e308), 2),
         "Y is too large in magnitude: the block sums of its values overflow"))
  for (case in cases) {
    e <- tryCatch(native_fit(case[[1]]), error = identity)
    expect_identical(conditionMessage(e), case[[2]])
    expect_identical(class(e), c("std::invalid_argument", "C++Error", "error", "condition"))
  }
})

test_that("integer, logical, raw and complex data give the fit of the same doubles", {
  values <- matrix(c(3, 0, 1, 2, 5, 1, 0, 4, 2), 3)
  for (Y in list(matrix(as.integer(values), 3), matrix(as.raw(values), 3),
                 matrix(complex(real = values), 3))) {
    expect_identical(native_fit(Y, 2, 4), native_fit(values, 2, 4), info = typeof(Y))
  }
  flags <- matrix(c(TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, FALSE, TRUE), 3)
  expect_identical(native_fit(flags, 2, 4), native_fit(1 * flags, 2, 4))
})

test_that("the data matrix is never modified", {
  for (Y in list(drop_fixture(4, 21), matrix(1:9, 3), matrix(c(TRUE, FALSE), 2, 2))) {
    before <- unserialize(serialize(Y, NULL))
    native_fit(Y)
    expect_identical(Y, before)
  }
})

test_that("a fit builds its dgCMatrix in a process where only quadrift's namespace is loaded", {
  out <- fresh_r(c(
    "invisible(loadNamespace('quadrift'))",
    "fit <- .Call('quadrift_doLARS2D', diag(2), 2, 2, FALSE, TRUE, PACKAGE = 'quadrift')",
    "cat(class(fit$Beta), attr(class(fit$Beta), 'package'), dim(fit$Beta), '\\n')"))
  expect_identical(out, "dgCMatrix Matrix 2 4 ")
})
