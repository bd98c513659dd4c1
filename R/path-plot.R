#' Plot a quadrift path
#'
#' Three views in base graphics:
#' \describe{
#'   \item{\code{"segmentation"}}{the heatmap of the data, row 1 at the top,
#'     with the block boundaries of the chosen step drawn over it;}
#'   \item{\code{"path"}}{the coefficient of every change point that is ever
#'     active, against the step or the penalty level (on a log axis, falling
#'     from left to right), with a thin vertical
#'     line at every knot and a dashed one at the chosen step;}
#'   \item{\code{"criterion"}}{the selection criterion against the step, the
#'     chosen step marked.}
#' }
#'
#' @param x a fit made by \code{\link{quadrift}}.
#' @param type the view: \code{"segmentation"} (the default), \code{"path"}
#'   or \code{"criterion"}.
#' @param step the step shown or marked; by default the one chosen by
#'   \code{criterion}.
#' @param criterion the criterion of \code{\link{select_step}}.
#' @param xvar for \code{type = "path"}: \code{"step"} or \code{"lambda"}.
#'   The coefficients of step k are drawn at step k, or at the penalty where
#'   they hold (the end of the step, the \code{lambda} of \code{print(fit)});
#'   the start of the path, where all are zero, at step 0 or \code{Lambda[1]}.
#' @param col for \code{type = "segmentation"}, the colours of the heatmap.
#' @param ... further graphical parameters for the main plotting call.
#' @return Invisibly, the \code{\link{segmentation}} shown (type
#'   \code{"segmentation"}) or the \code{\link{select_step}} result.
#' @examples
#' set.seed(4)
#' sim <- simulate_blocks(30, breaks = c(10, 21), sd = 0.3)
#' fit <- quadrift(sim$Y)
#' plot(fit)
#' plot(fit, type = "path")
#' plot(fit, type = "path", xvar = "lambda")
#' plot(fit, type = "criterion", criterion = "slope")
#' @export
plot.quadrift <- function(x, type = c("segmentation", "path", "criterion"), step = NULL,
                          criterion = c("bic", "ebic", "slope"),
                          xvar = c("step", "lambda"), col = NULL, ...) {
  type <- check_choice(type, c("segmentation", "path", "criterion"), "type")
  xvar <- check_choice(xvar, c("step", "lambda"), "xvar")
  sel <- select_step(x, criterion)
  if (is.null(step)) step <- sel$step
  step <- check_step(step, x)
  switch(type,
    segmentation = plot_segmentation(x, step, sel$criterion, col, ...),
    path = plot_path(x, step, xvar, sel, ...),
    criterion = plot_criterion(sel, step, ...))
}

plot_segmentation <- function(fit, step, criterion, col, ...) {
  seg <- segmentation(fit, model = "grid", method = "path", step = step)
  draw_segmentation(seg, fit$Y, col, sprintf("Blocks at step %d (%d x %d)", step, length(seg$row_breaks) + 1,
                                             length(seg$col_breaks) + 1), ...)
  invisible(seg)
}

plot_path <- function(fit, step, xvar, sel, ...) {
  K <- length(fit$Lambda)
  if (nrow(fit$Beta) == 0) stop_quadrift("no_beta")
  ever <- which(Matrix::colSums(abs(fit$Beta)) > 0)
  paths <- rbind(0, as.matrix(fit$Beta[, ever, drop = FALSE]))
  at <- if (xvar == "step") 0:K else knot_lambda(fit)
  # the penalty falls by orders of magnitude along a path: a log axis when
  # it stays positive
  log_axis <- xvar == "lambda" && all(at > 0)
  graphics::matplot(at, paths, type = "l", lty = 1, col = grDevices::hcl.colors(max(3, length(ever)), "Dark 3"),
                    xlab = if (xvar == "step") "step" else "lambda", ylab = "coefficient",
                    xlim = if (xvar == "lambda") rev(range(at)) else range(at),
                    log = if (log_axis) "x" else "",
                    main = sprintf("Coefficient paths (%d change points)", length(ever)), ...)
  graphics::abline(v = at, col = "grey85", lwd = 0.5)
  graphics::abline(v = at[step + 1], lty = 2)
  graphics::abline(h = 0, col = "grey50")
  invisible(sel)
}

plot_criterion <- function(sel, step, ...) {
  curve <- sel$curve
  graphics::plot(curve$step, curve$value, type = "b", pch = 20, xlab = "step",
                 ylab = sel$criterion, main = sprintf("Criterion %s: step %d chosen", sel$criterion, sel$step), ...)
  graphics::abline(v = step, lty = 2)
  graphics::points(step, curve$value[step], pch = 21, bg = "red", cex = 1.6)
  invisible(sel)
}
