#' Choose the number of breaks on the path
#'
#' Scores every step of the path by a model-selection criterion computed on
#' the block grid of that step refitted by least squares (the block means of
#' \code{segmentation(method = "path")}), and returns the step with the lowest score
#' together with the whole curve.
#'
#' For step \eqn{k} let \eqn{D_k} be the number of blocks of its grid,
#' \eqn{a_k} and \eqn{b_k} its numbers of row and column breaks (so
#' \eqn{D_k = (a_k + 1)(b_k + 1)}), \eqn{\mathrm{RSS}_k}{RSS_k} the residual
#' sum of squares of the block means, and \eqn{N = n^2}. The criteria are
#' \describe{
#'   \item{\code{"bic"}}{the Bayesian information criterion of the Gaussian
#'     block model with unknown variance (Schwarz, 1978), counting one
#'     parameter per block:
#'     \deqn{\mathrm{BIC}_k = N \log(\mathrm{RSS}_k / N) + D_k \log N.}{BIC_k = N log(RSS_k / N) + D_k log N.}}
#'   \item{\code{"ebic"}}{the extended BIC (Chen and Chen, 2008), which adds
#'     the logarithm of the number of grids with as many breaks, so that
#'     large candidate sets (long sides) are searched with care:
#'     \deqn{\mathrm{EBIC}_k = \mathrm{BIC}_k + 2\gamma\left[\log\binom{n-1}{a_k} + \log\binom{n-1}{b_k}\right],}{EBIC_k = BIC_k + 2 gamma [log choose(n - 1, a_k) + log choose(n - 1, b_k)],}
#'     with \eqn{0 \le \gamma \le 1}{0 <= gamma <= 1} (\code{gamma}).}
#'   \item{\code{"slope"}}{the slope heuristic (Birgé and Massart, 2007) with
#'     the dimension jump of Arlot and Massart (2009): the penalty is
#'     \eqn{\kappa D_k}{kappa D_k}, and the minimal constant
#'     \eqn{\hat\kappa}{kappa_hat} is the value of \eqn{\kappa} at which the
#'     dimension of \eqn{\arg\min_k \mathrm{RSS}_k + \kappa D_k}{argmin_k RSS_k + kappa D_k}
#'     falls the most; the criterion is then
#'     \deqn{\mathrm{RSS}_k + 2\hat\kappa D_k.}{RSS_k + 2 kappa_hat D_k.}
#'     The jumps are read exactly from the lower convex hull of the points
#'     \eqn{(D_k, \mathrm{RSS}_k)}{(D_k, RSS_k)} (see Baudry, Maugis and
#'     Michel, 2012, for the practice of the heuristic). It calibrates on the
#'     over-fitting of noise by large models, so it needs noisy data and a
#'     path that goes well past the true number of blocks; on exact data it
#'     has nothing to calibrate on.}
#' }
#' The criteria use the refitted block means rather than the lasso's own fit
#' because the lasso shrinks every coefficient towards zero: its residual
#' sum of squares stays large until many spurious change points have
#' entered, and a BIC on it (with the lasso's degrees of freedom, the number
#' of active variables; Zou, Hastie and Tibshirani, 2007) picks far too many
#' breaks on block matrices.
#'
#' A criterion can only choose among the grids that the path visits. With
#' many domains the lasso tends to add spurious breaks next to true ones
#' before it has found them all, and then no step holds the exact
#' segmentation.
#'
#' Residual sums of squares below \eqn{10^{-12}} times the total sum of
#' squares of the centred data (or below the smallest positive double) count
#' as that value, so that exact fits tie and the earliest step among them
#' wins. Among steps with equal scores the earliest is chosen: it has the
#' fewest active change points for its grid.
#'
#' @param fit a fit made by \code{\link{quadrift}}.
#' @param criterion \code{"bic"} (the default), \code{"ebic"} or
#'   \code{"slope"}.
#' @param gamma the \eqn{\gamma} of \code{"ebic"}, between 0 and 1.
#' @return An object of class \code{"quadrift_selection"}, a list with
#'   \item{criterion}{the criterion used;}
#'   \item{step}{the chosen step;}
#'   \item{curve}{a data frame with one row per step: \code{step},
#'     \code{lambda} (the penalty at which the step's coefficients hold: the
#'     end of the step, as in lars and in \code{print(fit)}; \code{NA} for
#'     the last step of a fit without \code{Beta}), \code{active} (number of
#'     active variables), \code{row_breaks}, \code{col_breaks}, \code{blocks}
#'     (\eqn{D_k}), \code{rss} and \code{value}, the criterion;}
#'   \item{kappa}{for \code{"slope"}, \eqn{\hat\kappa}{kappa_hat}; otherwise
#'     \code{NA}.}
#'   A fit without a step because the data hold nothing to fit (an all-zero
#'   matrix) has the one-row curve of step 0, one block, and step 0 is chosen.
#' @references
#' Schwarz, G. (1978). Estimating the dimension of a model. \emph{Annals of
#' Statistics} 6(2), 461--464. \doi{10.1214/aos/1176344136}
#'
#' Chen, J. and Chen, Z. (2008). Extended Bayesian information criteria for
#' model selection with large model spaces. \emph{Biometrika} 95(3),
#' 759--771. \doi{10.1093/biomet/asn034}
#'
#' Birgé, L. and Massart, P. (2007). Minimal penalties for Gaussian model
#' selection. \emph{Probability Theory and Related Fields} 138, 33--73.
#' \doi{10.1007/s00440-006-0011-8}
#'
#' Arlot, S. and Massart, P. (2009). Data-driven calibration of penalties for
#' least-squares regression. \emph{Journal of Machine Learning Research} 10,
#' 245--279.
#'
#' Baudry, J.-P., Maugis, C. and Michel, B. (2012). Slope heuristics:
#' overview and implementation. \emph{Statistics and Computing} 22(2),
#' 455--470. \doi{10.1007/s11222-011-9236-1}
#'
#' Zou, H., Hastie, T. and Tibshirani, R. (2007). On the "degrees of freedom"
#' of the lasso. \emph{Annals of Statistics} 35(5), 2173--2192.
#' \doi{10.1214/009053607000000127}
#' @seealso \code{\link{segmentation}}, \code{\link{plot.quadrift}}
#' @examples
#' set.seed(2)
#' sim <- simulate_blocks(40, breaks = c(12, 25, 33), sd = 0.3)
#' fit <- quadrift(sim$Y)
#' sel <- select_step(fit)
#' sel
#' segmentation(fit, method = "path", step = sel$step)$row_breaks
#' select_step(fit, "slope")$step
#' @export
select_step <- function(fit, criterion = c("bic", "ebic", "slope"), gamma = 1) {
  check_fit(fit)
  criterion <- check_choice(criterion, c("bic", "ebic", "slope"), "criterion")
  check_number(gamma, "gamma")
  if (gamma < 0 || gamma > 1) stop_quadrift("gamma_range", describe_value(gamma))
  table <- block_sum_table(fit$Y)
  curve <- step_curve(fit, table)
  N <- fit$n^2
  # The criteria are computed in the units of the table (see
  # block_sum_table()), where no square overflows; a power-of-two change of
  # units moves every BIC by the same amount and multiplies every slope score
  # by the same factor, so the choice is that of the data's own units.
  rss <- pmax(curve$rss, rss_floor * table$total_ss, .Machine$double.xmin)
  kappa <- NA_real_
  curve$value <- switch(criterion,
    bic = bic_values(rss, curve$blocks, N),
    ebic = bic_values(rss, curve$blocks, N) +
      2 * gamma * (lchoose(fit$n - 1, curve$row_breaks) + lchoose(fit$n - 1, curve$col_breaks)),
    slope = {
      kappa <- jump_constant(curve$blocks, rss)
      rss + 2 * kappa * curve$blocks
    })
  step <- curve$step[which.min(curve$value)]
  k2 <- 2 * table$exponent
  if (k2 != 0) {
    curve$rss <- times_pow2(curve$rss, k2)
    if (criterion == "slope") {
      kappa <- times_pow2(kappa, k2)
      curve$value <- times_pow2(curve$value, k2)
    } else {
      curve$value <- curve$value + N * k2 * log(2)
    }
  }
  structure(list(criterion = criterion, step = step, curve = curve, kappa = kappa),
            class = "quadrift_selection")
}

bic_values <- function(rss, blocks, N) N * log(rss / N) + blocks * log(N)

# One row per step: the grid of the step and its least-squares fit. A path
# without a step (nothing to fit) has the one row of its start, step 0.
step_curve <- function(fit, table) {
  K <- require_steps(fit)
  steps <- if (K == 0) 0L else seq_len(K)
  grids <- lapply(steps, function(k) {
    rows <- segment_starts(if (k > 0) fit$RowBreaks[[k]])
    cols <- segment_starts(if (k > 0) fit$ColBreaks[[k]])
    c(if (k > 0) length(fit$RowBreaks[[k]]) else 0, length(rows) - 1, length(cols) - 1,
      grid_fit(table, rows, cols)$rss)
  })
  g <- do.call(rbind, grids)
  data.frame(step = steps, lambda = if (K == 0) max(abs(design_crossprod(fit$Y))) else step_lambda(fit),
             active = as.integer(g[, 1]),
             row_breaks = as.integer(g[, 2]), col_breaks = as.integer(g[, 3]),
             blocks = as.integer((g[, 2] + 1) * (g[, 3] + 1)), rss = g[, 4])
}

# The slope heuristic's minimal constant: on the lower convex hull of the
# points (D, RSS), the models chosen by RSS + kappa D change at the slopes of
# the hull's edges, and the dimension falls by the edge's width there. The
# constant is the slope of the widest edge (the steepest of equally wide).
jump_constant <- function(D, rss) {
  best <- tapply(rss, D, min)
  x <- as.numeric(names(best))
  y <- as.numeric(best)
  hull <- lower_hull(x, y)
  # only the falling part of the hull: beyond its lowest point larger models
  # fit no better, and no kappa >= 0 selects them
  hull <- hull[seq_len(which.min(y[hull]))]
  if (length(hull) < 2) return(0)
  width <- diff(x[hull])
  slope <- -diff(y[hull]) / width
  widest <- which(width == max(width))
  max(slope[widest])
}

# Indices of the vertices of the lower convex hull of points sorted by x.
lower_hull <- function(x, y) {
  hull <- integer()
  for (i in seq_along(x)) {
    while (length(hull) >= 2) {
      a <- hull[length(hull) - 1]
      b <- hull[length(hull)]
      # drop b when it lies on or above the segment from a to i
      if ((y[b] - y[a]) * (x[i] - x[a]) >= (y[i] - y[a]) * (x[b] - x[a])) {
        hull <- hull[-length(hull)]
      } else {
        break
      }
    }
    hull <- c(hull, i)
  }
  hull
}

#' @export
print.quadrift_selection <- function(x, max_rows = 10, ...) {
  check_dots_empty("print", ...)
  cat(sprintf("Selection by %s: step %d", x$criterion, x$step))
  row <- x$curve[x$curve$step == x$step, ]
  cat(sprintf(" (%d row breaks, %d column breaks, %d blocks)\n", row$row_breaks, row$col_breaks,
              row$blocks))
  if (!is.na(x$kappa)) cat(sprintf("slope heuristic constant kappa = %s\n", format(x$kappa, digits = 4)))
  around <- x$curve[abs(x$curve$step - x$step) <= max_rows %/% 2, ]
  print(around, row.names = FALSE, digits = 5)
  invisible(x)
}
