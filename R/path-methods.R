#' Print a quadrift path
#'
#' One row per step: the step, \code{lambda} (the penalty at which the
#' step's coefficients hold: the end of the step, as in lars; the same value
#' as in \code{as.data.frame(fit)} and the selection curve, so that
#' \code{coef(fit, s = <lambda of step k>, mode = "lambda")} is step k), the
#' number of active variables at its end, the numbers of distinct rows and
#' columns that hold an active change point (row and column 1 included: this
#' is what \code{max_breaks} counts), and the actions of the step,
#' \code{+(r,c)} for the change point at row r and column c entering and
#' \code{-(r,c)} for one leaving. The header gives the penalty where the
#' path starts (every coefficient zero) and, when a variable leaves the
#' active set, the first step at which one does: the knots from there on are
#' not lasso solutions (see "When a dropped variable comes back" in
#' \code{\link{quadrift}}).
#'
#' @param x a fit made by \code{\link{quadrift}}.
#' @param max_rows the number of steps printed; the rest are counted.
#' @param ... nothing: an argument given here is refused, by name.
#' @return \code{x}, invisibly.
#' @examples
#' set.seed(1)
#' fit <- quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y, max_breaks = 4)
#' print(fit)
#' @export
print.quadrift <- function(x, max_rows = 20, ...) {
  check_dots_empty("print", ...)
  K <- length(x$Lambda)
  stop_text <- if (is.na(x$stopped_by)) "" else paste(", stopped by", stop_description(x))
  cat(sprintf("quadrift path of a %d x %d matrix: %d steps%s\n", x$n, x$n, K, stop_text))
  if (K == 0) return(invisible(x))
  end <- if (is.na(x$lambda_end)) "(no Beta: the end of the last step is not known)" else
    format(x$lambda_end, digits = 6)
  cat(sprintf("lambda (max |X'r|, X = kronecker(L, L) unnormalised) from %s down to %s\n",
              format(x$Lambda[1], digits = 6), end))
  cat("each step's lambda is the penalty at which its coefficients hold (its end)\n")
  if (!is.null(x$first_drop) && !is.na(x$first_drop)) {
    cat(sprintf("first drop at step %d: knots from there on are not lasso solutions\n", x$first_drop))
  }
  print_head(step_table(x), max_rows, "steps")
  invisible(x)
}

stop_description <- function(fit) {
  switch(fit$stopped_by,
    max_breaks = sprintf("max_breaks = %s", format(fit$max_breaks)),
    max_active = sprintf("max_active = %s", format(fit$max_active)),
    "all active" = "all variables active",
    "exact fit" = "an exact fit (no residual correlation left)",
    "path size" = "the coefficient path reaching 2^31 - 1 values")
}

step_table <- function(fit) {
  data.frame(
    step = seq_along(fit$Lambda),
    lambda = formatC(step_lambda(fit), digits = 6, format = "g"),
    active = lengths(fit$RowBreaks),
    rows = vapply(fit$RowBreaks, function(b) length(unique(b)), 1L),
    cols = vapply(fit$ColBreaks, function(b) length(unique(b)), 1L),
    actions = vapply(fit$Actions, format_actions, "", n = fit$n)
  )
}

# "+(r,c)" for a variable added, "-(r,c)" for one removed.
format_actions <- function(a, n) {
  j <- abs(a) - 1
  paste0(ifelse(a > 0, "+", "-"), "(", j %% n + 1, ",", j %/% n + 1, ")", collapse = " ")
}

#' Summarise a quadrift path
#'
#' @param object a fit made by \code{\link{quadrift}}.
#' @param x a summary.
#' @param ... nothing: an argument given here is refused, by name.
#' @return An object of class \code{"summary.quadrift"}: a list with the size
#'   \code{n}, the number of \code{steps}, \code{stopped_by}, the limits, the
#'   penalty range \code{lambda} (where the path starts, where it ends), the
#'   number of \code{active} variables at the end, the number of
#'   \code{removals} (variables that left the active set; each comes back in
#'   the next step, see \code{\link{quadrift}}), \code{first_drop} (the first
#'   step with a removal, \code{NA} if none) and \code{selection}, a data
#'   frame with the step and grid each criterion of \code{\link{select_step}}
#'   chooses.
#' @examples
#' set.seed(1)
#' summary(quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y))
#' @export
summary.quadrift <- function(object, ...) {
  check_dots_empty("summary", ...)
  K <- length(object$Lambda)
  selection <- NULL
  if (K > 0) {
    selection <- do.call(rbind, lapply(c("bic", "ebic", "slope"), function(cr) {
      sel <- select_step(object, cr)
      row <- sel$curve[sel$step, ]
      data.frame(criterion = cr, step = sel$step, row_breaks = row$row_breaks,
                 col_breaks = row$col_breaks, blocks = row$blocks)
    }))
  }
  structure(list(
    n = object$n, steps = K, stopped_by = object$stopped_by,
    max_breaks = object$max_breaks, max_active = object$max_active,
    lambda = if (K) c(object$Lambda[1], object$lambda_end) else numeric(),
    active = if (K) length(object$RowBreaks[[K]]) else 0L,
    removals = sum(unlist(object$Actions) < 0),
    first_drop = first_drop(object$Actions),
    selection = selection
  ), class = "summary.quadrift")
}

#' @rdname summary.quadrift
#' @export
print.summary.quadrift <- function(x, ...) {
  check_dots_empty("print", ...)
  cat(sprintf("quadrift path of a %d x %d matrix (%d candidate change points)\n", x$n, x$n, x$n^2))
  cat(sprintf("steps: %d, stopped by: %s (max_breaks = %s, max_active = %s)\n", x$steps,
              if (is.na(x$stopped_by)) "none" else x$stopped_by, format(x$max_breaks),
              format(x$max_active)))
  if (x$steps == 0) return(invisible(x))
  cat(sprintf("lambda: %s at the start, %s at the end\n", format(x$lambda[1], digits = 6),
              format(x$lambda[2], digits = 6)))
  cat(sprintf("active at the end: %d; removals along the path: %d%s\n", x$active, x$removals,
              if (is.na(x$first_drop)) "" else
                sprintf(" (the first at step %d: knots from there on are not lasso solutions)",
                        x$first_drop)))
  cat("chosen steps:\n")
  print(x$selection, row.names = FALSE)
  invisible(x)
}

#' Coefficients, fitted matrices and residuals at points of the path
#'
#' Points on the path are addressed by \code{s} and \code{mode} as in the
#' lars package:
#' \describe{
#'   \item{\code{"step"}}{\code{s} is a step number: 0 is the start, where
#'     every coefficient is zero, k the end of step k, and a fractional value
#'     lies between two steps;}
#'   \item{\code{"lambda"}}{\code{s} is a penalty level on the scale described
#'     in \code{\link{quadrift}}; the \code{lambda} that \code{print(fit)},
#'     \code{as.data.frame(fit)} and the selection curve show for step k is
#'     where the coefficients of step k hold, so that value gives step k;}
#'   \item{\code{"fraction"}}{\code{s} is the L1 norm of the coefficients as
#'     a fraction of the L1 norm at the end of the path, from 0 to 1;}
#'   \item{\code{"norm"}}{\code{s} is the L1 norm itself.}
#' }
#' Between two knots of the path the coefficients are linear in the penalty
#' level, the step and the L1 norm alike, so the interpolation is exact; at a
#' knot the knot's own coefficients are returned. After the first removal
#' (see \code{\link{quadrift}}) the L1 norm can fall again: a norm or
#' fraction then gives the first point of the path that has it.
#'
#' The fitted matrix is the block-constant matrix that the coefficients
#' describe, \eqn{X b} through \code{\link{design_product}}: the lasso's
#' shrunken fit, not the block means of \code{\link{segmentation}}. There is
#' no new data to predict: a fit describes the cells of its own matrix, and
#' \code{newdata} is refused.
#'
#' @param object a fit made by \code{\link{quadrift}} with \code{beta = TRUE}.
#' @param s the points: a numeric vector. By default the step chosen by
#'   \code{\link{select_step}} (and \code{mode} is then \code{"step"}); for
#'   \code{deviance}, by default every step.
#' @param mode how \code{s} is read: \code{"step"} (the default),
#'   \code{"lambda"}, \code{"fraction"} or \code{"norm"}, or an abbreviation.
#'   In mode \code{"step"}, \code{s} must lie between 0 and the number of
#'   steps; in mode \code{"lambda"}, values at or above \code{Lambda[1]} give
#'   zero coefficients (the lasso solution there), and values below the
#'   penalty level where the last step ends are refused, since the path was
#'   not computed there.
#' @param type for \code{predict}: \code{"fitted"} or \code{"coefficients"}.
#' @param newdata not used; refused when given.
#' @param ... nothing: an argument given here is refused, by name.
#' @return For one point: \code{coef}, the \eqn{n \times n}{n x n}
#'   coefficient matrix, a sparse \code{dgCMatrix} whose entry (r, c) is the
#'   coefficient of the change point at row r and column c; \code{fitted},
#'   the dense \eqn{n \times n}{n x n} fitted matrix; \code{residuals}, the
#'   data minus it; \code{predict}, the fitted matrix or the coefficients.
#'   For several points, a list of coefficient matrices (\code{coef} and
#'   \code{predict(type = "coefficients")}) or an
#'   \eqn{n \times n \times}{n x n x} \code{length(s)} array (\code{fitted},
#'   \code{residuals} and \code{predict(type = "fitted")}).
#'   \code{deviance}: the residual sum of squares of the lasso fit at each
#'   point, by default at the end of every step (as lars' \code{RSS}, without
#'   step 0). \code{nobs}: the number of cells, \eqn{n^2}.
#' @examples
#' set.seed(1)
#' fit <- quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y, max_breaks = 4)
#' coef(fit, s = 2)
#' coef(fit, s = 2.5)
#' lam <- as.data.frame(fit)$lambda[1]    # where step 1's coefficients hold
#' coef(fit, s = lam, mode = "lambda")      # step 1
#' length(coef(fit, s = c(0.25, 1), mode = "frac"))
#' round(fitted(fit, s = 3)[6:10, 6:10], 2)
#' deviance(fit)
#' nobs(fit)
#' @export
coef.quadrift <- function(object, s = NULL, mode = c("step", "lambda", "fraction", "norm"), ...) {
  check_dots_empty("coef", ...)
  points <- path_points(object, s, mode)
  at <- lapply(points$s, point_coefficients, fit = object, mode = points$mode)
  if (length(at) == 1) at[[1]] else at
}

#' @rdname coef.quadrift
#' @export
fitted.quadrift <- function(object, s = NULL, mode = c("step", "lambda", "fraction", "norm"), ...) {
  check_dots_empty("fitted", ...)
  points <- path_points(object, s, mode)
  stack_matrices(lapply(points$s, function(si) {
    point_fitted(object, point_coefficients(object, si, points$mode))
  }))
}

#' @rdname coef.quadrift
#' @export
residuals.quadrift <- function(object, s = NULL, mode = c("step", "lambda", "fraction", "norm"), ...) {
  check_dots_empty("residuals", ...)
  points <- path_points(object, s, mode)
  stack_matrices(lapply(points$s, function(si) {
    object$Y - point_fitted(object, point_coefficients(object, si, points$mode))
  }))
}

#' @rdname coef.quadrift
#' @export
deviance.quadrift <- function(object, s = NULL, mode = c("step", "lambda", "fraction", "norm"), ...) {
  check_dots_empty("deviance", ...)
  if (is.null(s)) {
    if (length(object$Lambda) == 0) return(numeric())
    s <- seq_along(object$Lambda)
    mode <- "step"
  }
  points <- path_points(object, s, mode)
  k <- data_exponent(object$Y)
  vapply(points$s, function(si) {
    r <- object$Y - point_fitted(object, point_coefficients(object, si, points$mode))
    # squared in units where no square overflows
    times_pow2(sum(times_pow2(r, -k)^2), 2 * k)
  }, 0)
}

#' @rdname coef.quadrift
#' @export
nobs.quadrift <- function(object, ...) {
  check_dots_empty("nobs", ...)
  object$n^2
}

#' @rdname coef.quadrift
#' @export
predict.quadrift <- function(object, newdata, s = NULL,
                             mode = c("step", "lambda", "fraction", "norm"),
                             type = c("fitted", "coefficients"), ...) {
  if (!missing(newdata)) stop_quadrift("no_newdata")
  check_dots_empty("predict", ...)
  type <- check_choice(type, c("fitted", "coefficients"), "type")
  if (type == "fitted") fitted.quadrift(object, s, mode) else coef.quadrift(object, s, mode)
}

# The points s and their mode, checked; by default the selected step.
path_points <- function(fit, s, mode) {
  mode <- check_choice(mode, c("step", "lambda", "fraction", "norm"), "mode")
  if (is.null(s)) {
    s <- select_step(fit)$step
    mode <- "step"
  }
  if (!is.numeric(s) || length(s) == 0 || anyNA(s)) stop_quadrift("s_values", describe_value(s))
  list(s = as.vector(s), mode = mode)
}

# X b, computed where no partial sum overflows (see data_exponent()).
point_fitted <- function(fit, b) {
  k <- data_exponent(fit$Y)
  times_pow2(design_product(times_pow2(as.matrix(b), -k)), k)
}

# One matrix as it is, several as an n x n x m array.
stack_matrices <- function(ms) {
  if (length(ms) == 1) return(ms[[1]])
  array(unlist(ms, use.names = FALSE), c(dim(ms[[1]]), length(ms)))
}

#' The coefficient path as a long table
#'
#' One row per nonzero coefficient per step, for plotting or filtering with
#' data-frame tools.
#'
#' @param x a fit made by \code{\link{quadrift}} with \code{beta = TRUE}.
#' @param row.names,optional,stringsAsFactors unused (part of the generic,
#'   and passed by \code{data.frame()}).
#' @param ... nothing: an argument given here is refused, by name.
#' @return A data frame with columns \code{step}, \code{lambda} (the penalty
#'   at which the step's coefficients hold: the end of the step, as in
#'   \code{print(fit)}), \code{row}, \code{col} (the cell of the change
#'   point) and \code{estimate}, sorted by step, then column, then row.
#' @examples
#' set.seed(1)
#' fit <- quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y, max_breaks = 4)
#' head(as.data.frame(fit))
#' @export
as.data.frame.quadrift <- function(x, row.names = NULL, optional = FALSE, stringsAsFactors = FALSE,
                                   ...) {
  check_dots_empty("as.data.frame", ...)
  K <- length(x$Lambda)
  if (K > 0 && nrow(x$Beta) == 0) stop_quadrift("no_beta")
  cells <- if (K > 0) Matrix::summary(x$Beta) else data.frame(i = integer(), j = integer(), x = numeric())
  cells <- cells[order(cells$i, cells$j), ]
  n <- x$n
  data.frame(step = as.integer(cells$i), lambda = step_lambda(x)[cells$i],
             row = as.integer((cells$j - 1) %% n + 1), col = as.integer((cells$j - 1) %/% n + 1),
             estimate = cells$x)
}
