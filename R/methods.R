#' Print a quadrift path
#'
#' One row per step: the step, \code{lambda} (the penalty level at the start
#' of the step, where its variables enter: \code{fit$Lambda}), the number of
#' active variables at its end, the numbers of distinct rows and columns
#' that hold an active change point (row and column 1 included: this is what
#' \code{max_breaks} counts), and the actions of the step, \code{+(r,c)} for
#' the change point at row r and column c entering and \code{-(r,c)} for one
#' leaving.
#'
#' @param x a fit made by \code{\link{quadrift}}.
#' @param max_rows the number of steps printed; the rest are counted.
#' @param ... unused.
#' @return \code{x}, invisibly.
#' @examples
#' set.seed(1)
#' fit <- quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y, max_breaks = 4)
#' print(fit)
#' @export
print.quadrift <- function(x, max_rows = 20, ...) {
  K <- length(x$Lambda)
  stop_text <- if (is.na(x$stopped_by)) "" else paste(", stopped by", stop_description(x))
  cat(sprintf("quadrift path of a %d x %d matrix: %d steps%s\n", x$n, x$n, K, stop_text))
  if (K == 0) return(invisible(x))
  cat(sprintf("lambda from %s down to %s (max |X'r|, X = kronecker(L, L) unnormalised)\n",
              format(x$Lambda[1], digits = 6),
              format(if (is.na(x$lambda_end)) x$Lambda[K] else x$lambda_end, digits = 6)))
  print_head(step_table(x), max_rows, "steps")
  invisible(x)
}

stop_description <- function(fit) {
  switch(fit$stopped_by,
    max_breaks = sprintf("max_breaks = %s", format(fit$max_breaks)),
    max_active = sprintf("max_active = %s", format(fit$max_active)),
    "all active" = "all variables active",
    "exact fit" = "an exact fit (no residual correlation left)",
    "path size" = "the size of the coefficient path")
}

step_table <- function(fit) {
  data.frame(
    step = seq_along(fit$Lambda),
    lambda = formatC(fit$Lambda, digits = 6, format = "g"),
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
#' @param ... unused.
#' @return An object of class \code{"summary.quadrift"}: a list with the size
#'   \code{n}, the number of \code{steps}, \code{stopped_by}, the limits, the
#'   penalty range \code{lambda} (start of the first step, end of the last),
#'   the number of \code{active} variables at the end, the number of
#'   \code{removals} (variables that left the active set; each comes back in
#'   the next step, see \code{\link{quadrift}}) and \code{selection}, a data
#'   frame with the step and grid each criterion of \code{\link{select_step}}
#'   chooses.
#' @examples
#' set.seed(1)
#' summary(quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y))
#' @export
summary.quadrift <- function(object, ...) {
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
    selection = selection
  ), class = "summary.quadrift")
}

#' @rdname summary.quadrift
#' @export
print.summary.quadrift <- function(x, ...) {
  cat(sprintf("quadrift path of a %d x %d matrix (%d candidate change points)\n", x$n, x$n, x$n^2))
  cat(sprintf("steps: %d, stopped by: %s (max_breaks = %s, max_active = %s)\n", x$steps,
              if (is.na(x$stopped_by)) "none" else x$stopped_by, format(x$max_breaks),
              format(x$max_active)))
  if (x$steps == 0) return(invisible(x))
  cat(sprintf("lambda: %s at the start, %s at the end\n", format(x$lambda[1], digits = 6),
              format(x$lambda[2], digits = 6)))
  cat(sprintf("active at the end: %d; removals along the path: %d\n", x$active, x$removals))
  cat("chosen steps:\n")
  print(x$selection, row.names = FALSE)
  invisible(x)
}

#' Coefficients and fitted matrices at a point of the path
#'
#' A point on the path is addressed by \code{s} as in the lars package: with
#' \code{mode = "step"}, \code{s} is a step number (0 is the start, where
#' every coefficient is zero, and a fractional value lies between two steps);
#' with \code{mode = "lambda"}, \code{s} is a penalty level on the scale
#' described in \code{\link{quadrift}}. Between two knots of the path the
#' coefficients are linear in the penalty level, so the interpolation is
#' exact; at a knot the knot's own coefficients are returned.
#'
#' The fitted matrix is the block-constant matrix that the coefficients
#' describe, \eqn{X b} through \code{\link{design_product}}: the lasso's
#' shrunken fit, not the block means of \code{\link{segmentation}}.
#'
#' @param object a fit made by \code{\link{quadrift}} with \code{beta = TRUE}.
#' @param s the point: by default the step chosen by \code{\link{select_step}}.
#' @param mode \code{"step"} (the default) or \code{"lambda"}. In mode
#'   \code{"step"}, \code{s} must lie between 0 and the number of steps; in
#'   mode \code{"lambda"}, values at or above \code{Lambda[1]} give zero
#'   coefficients (the lasso solution there), and values below the penalty
#'   level where the last step ends are refused, since the path was not
#'   computed there.
#' @param type for \code{predict}: \code{"fitted"} or \code{"coefficients"}.
#' @param ... unused.
#' @return \code{coef}: the \eqn{n \times n}{n x n} coefficient matrix, a
#'   sparse \code{dgCMatrix} whose entry (r, c) is the coefficient of the
#'   change point at row r and column c. \code{fitted}: the dense
#'   \eqn{n \times n}{n x n} fitted matrix. \code{predict}: one of them.
#' @examples
#' set.seed(1)
#' fit <- quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y, max_breaks = 4)
#' coef(fit, s = 2)
#' coef(fit, s = 2.5)
#' coef(fit, s = fit$Lambda[2], mode = "lambda")  # the end of step 1
#' round(fitted(fit, s = 3)[6:10, 6:10], 2)
#' @export
coef.quadrift <- function(object, s = NULL, mode = c("step", "lambda"), ...) {
  mode <- check_choice(mode, c("step", "lambda"), "mode")
  if (is.null(s)) {
    s <- select_step(object)$step
    mode <- "step"
  }
  check_number(s, "s")
  point_coefficients(object, s, mode)
}

#' @rdname coef.quadrift
#' @export
fitted.quadrift <- function(object, s = NULL, mode = c("step", "lambda"), ...) {
  design_product(as.matrix(coef.quadrift(object, s, mode)))
}

#' @rdname coef.quadrift
#' @export
predict.quadrift <- function(object, s = NULL, mode = c("step", "lambda"),
                             type = c("fitted", "coefficients"), ...) {
  type <- check_choice(type, c("fitted", "coefficients"), "type")
  if (type == "fitted") fitted.quadrift(object, s, mode) else coef.quadrift(object, s, mode)
}

#' The coefficient path as a long table
#'
#' One row per nonzero coefficient per step, for plotting or filtering with
#' data-frame tools.
#'
#' @param x a fit made by \code{\link{quadrift}} with \code{beta = TRUE}.
#' @param row.names,optional unused (part of the generic).
#' @param ... unused.
#' @return A data frame with columns \code{step}, \code{lambda} (the penalty
#'   level at the end of the step, where the coefficients are),
#'   \code{row}, \code{col} (the cell of the change point) and
#'   \code{estimate}, sorted by step, then column, then row.
#' @examples
#' set.seed(1)
#' fit <- quadrift(simulate_blocks(20, breaks = 8, sd = 0.2)$Y, max_breaks = 4)
#' head(as.data.frame(fit))
#' @export
as.data.frame.quadrift <- function(x, row.names = NULL, optional = FALSE, ...) {
  K <- length(x$Lambda)
  if (K > 0 && nrow(x$Beta) == 0) stop_quadrift("no_beta")
  cells <- if (K > 0) Matrix::summary(x$Beta) else data.frame(i = integer(), j = integer(), x = numeric())
  cells <- cells[order(cells$i, cells$j), ]
  n <- x$n
  data.frame(step = as.integer(cells$i), lambda = knot_lambda(x)[cells$i + 1],
             row = as.integer((cells$j - 1) %% n + 1), col = as.integer((cells$j - 1) %/% n + 1),
             estimate = cells$x)
}

# Prints the first rows of a data frame and says how many are left out.
print_head <- function(df, max_rows, what) {
  print(utils::head(df, max_rows), row.names = FALSE)
  if (nrow(df) > max_rows) {
    cat(sprintf("... %d more %s (print with max_rows = Inf to see all)\n", nrow(df) - max_rows, what))
  }
}
