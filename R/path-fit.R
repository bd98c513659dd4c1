#' Segment a square matrix into blocks by the lasso path
#'
#' Computes the regularisation path of a lasso with one candidate change point
#' per cell of an \eqn{n \times n}{n x n} matrix, by least angle regression
#' (LARS) with the lasso modification, from the largest penalty down. Each
#' step of the path adds the change points whose correlation with the residual
#' reaches the current penalty level (and removes one whose coefficient
#' reaches zero); the distinct rows and columns of the active change points
#' cut the matrix into a grid of rectangular blocks.
#'
#' @section Model and objective:
#' With \eqn{y = \mathrm{vec}(Y)}{y = vec(Y)} (column-major, \eqn{N = n^2}
#' cells) and the design \eqn{X = L \otimes L}{X = kronecker(L, L)}, where
#' \eqn{L} is the \eqn{n \times n}{n x n} lower-triangular matrix of ones, the
#' coefficient \eqn{b} of variable \eqn{(r, c)} adds its value to every cell
#' at or below row \eqn{r} and at or right of column \eqn{c}
#' (\code{\link{design_product}} applies \eqn{X}). The columns of \eqn{X} are
#' used as they are: not centred, not scaled to unit norm, and there is no
#' separate intercept (the variable at cell (1, 1), whose column is all ones,
#' carries the overall level and is penalised like the others). The path
#' follows the minimisers of
#' \deqn{\frac{1}{2}\,\|y - X b\|_2^2 + \lambda\,\|b\|_1}{1/2 ||y - X b||^2 + lambda ||b||_1}
#' as \eqn{\lambda} falls.
#'
#' @section How lambda is scaled:
#' \eqn{\lambda} is on the scale of the correlations \eqn{X^\top (y - X b)}{X'(y - X b)}
#' of the unnormalised design: the path starts at
#' \eqn{\lambda_1 = \max_j |x_j^\top y|}{lambda_1 = max_j |x_j'y|} and at every
#' knot the active variables have \eqn{|x_j^\top (y - X b)| = \lambda}{|x_j'(y - Xb)| = lambda}
#' and the others at most \eqn{\lambda}. Scaling \eqn{Y} by \eqn{a} scales
#' \eqn{\lambda} by \eqn{a}. This is the scale of \code{lars} with
#' \code{normalize = FALSE, intercept = FALSE}; glmnet divides the squared
#' error by \eqn{N}, so the same problem there has penalty \eqn{\lambda / N}
#' (with \code{standardize = FALSE, intercept = FALSE}).
#'
#' \code{Lambda[k]} is the penalty level at the \emph{start} of step \eqn{k}
#' (as the solver reports it) and row \eqn{k} of \code{Beta} the coefficients
#' at its \emph{end}, which is where step \eqn{k + 1} starts. Everything else
#' in the package speaks of one lambda per step, the penalty at which the
#' step's coefficients hold: \code{c(Lambda[-1], lambda_end)[k]}, the end of
#' step \eqn{k}, as in lars. That is the \code{lambda} of
#' \code{print(fit)}, of \code{as.data.frame(fit)} and of the curve of
#' \code{\link{select_step}}, the abscissa of step \eqn{k} in
#' \code{plot(fit, type = "path", xvar = "lambda")}, and
#' \code{coef(fit, s = <that value>, mode = "lambda")} is step \eqn{k}. The
#' path starts at \code{Lambda[1]} with every coefficient zero (step 0);
#' \code{\link{coef.quadrift}} interpolates between the knots.
#'
#' @section Scale:
#' Multiplying \eqn{Y} by a power of two, \eqn{2^j}, changes only the
#' exponents of the doubles: the path of \eqn{2^j Y} has the same breaks and
#' actions, with \eqn{\lambda}{lambda} and the coefficients multiplied by
#' \eqn{2^j}. The fit uses this: data whose largest magnitude lies outside
#' \eqn{[2^{-20}, 2^{20})}{[2^-20, 2^20)} are fitted as \eqn{2^{-k} Y}{Y * 2^-k}
#' with that magnitude in \eqn{[1, 2)}, and the results are multiplied back
#' by \eqn{2^k}. Every finite input is fitted (the block sums of values near
#' the largest double would overflow otherwise, and the solver's absolute
#' tolerance 2e-16 would swallow tiny data), and data inside that range are
#' passed to the solver as they are. An all-zero matrix has nothing to fit:
#' its path has no step, and \code{\link{select_step}} and
#' \code{\link{segmentation}} give its start, step 0, one block. A constant
#' matrix is fitted exactly by its overall level: its path is the one step
#' that adds the change point at (1, 1).
#'
#' @section Orientation of the path:
#' \code{Beta} is a sparse matrix of steps x variables, the orientation of the
#' \code{lars} package: row \eqn{k} holds the \eqn{n^2} coefficients at the
#' end of step \eqn{k}, and column \eqn{j} is the path of the variable at cell
#' \code{((j - 1) \%\% n + 1, (j - 1) \%/\% n + 1)} (column-major order, as
#' \code{matrix(Beta[k, ], n)} lays it out). \code{RowBreaks[[k]]} and
#' \code{ColBreaks[[k]]} give the row and column of every active variable at
#' the end of step \eqn{k}, in order of entry; \code{Actions[[k]]} holds
#' \eqn{+j} for each variable \eqn{j} added and \eqn{-j} for each removed.
#'
#' @section When a dropped variable comes back:
#' When the coefficient of an active variable reaches zero, the step ends
#' there and the variable is removed: its action is \eqn{-j}, and it has no
#' entry in that row of \code{Beta} nor in that step's breaks. Nothing then
#' keeps it out, and its correlation is exactly at the penalty level, so the
#' very next step adds it again (action \eqn{+j}) from a coefficient of zero.
#' Its direction is the one that drove it to zero, so its coefficient
#' continues through zero to the opposite sign: in \code{print(fit)} the
#' variable shows as \code{-(r,c)} in one step and \code{+(r,c)} in the next,
#' and in \code{plot(fit, type = "path")} its line touches zero and crosses
#' it. From that step on, every knot still has all active variables at
#' \eqn{|x_j^\top (y - X b)| = \lambda}{|x_j'(y - Xb)| = lambda} and no other
#' above it, but the re-added variable's coefficient has the sign opposite to
#' its correlation, so these later knots are not minimisers of the objective
#' above; the knots before the first removal are. \code{first_drop} records
#' that step, and \code{print(fit)} and \code{summary(fit)} say so. The
#' block grid of a step,
#' and so \code{\link{segmentation}} and \code{\link{select_step}}, depend
#' only on which change points are active and on the data, not on these
#' coefficients.
#'
#' @section Limits:
#' The path stops before a step when the active set holds \code{max_active}
#' variables, or when the active change points occupy at least
#' \code{max_breaks} distinct rows \emph{and} at least \code{max_breaks}
#' distinct columns (row and column 1, where the overall level sits, count
#' among them). It also stops once all \eqn{n^2} variables are active. The
#' defaults are \code{max_breaks = max(10, ceiling(n / 4))}, capped at
#' \eqn{n}, which lets the path go well past the number of domains that a
#' map of that size usually shows, and \code{max_active = 10 * max_breaks},
#' capped at \eqn{n^2}, which only binds when the breaks pile up in few rows
#' or columns. \code{Inf} lifts a limit. A step costs a few passes over the
#' \eqn{n^2} cells and the number of steps grows with \code{max_breaks}:
#' with the defaults a fit takes a fraction of a second up to
#' \eqn{n = 200} and a few seconds at \eqn{n = 400}. With \code{beta = TRUE}
#' the side must be below 46341 (\eqn{n^2} columns of a \code{dgCMatrix}).
#'
#' @section Threads and progress:
#' Each step makes two passes over the \eqn{n^2} cells (the change of every
#' correlation along the step's direction, with the step length, then the
#' move of the correlations, with the next step's penalty level); both run
#' in strips on \code{threads} threads with OpenMP, where the package was
#' built with it. Every sum keeps its order and every strip's result is
#' combined in a fixed order, so the result does not depend on the number of
#' threads. Small matrices (under 16384 cells) use one thread.
#'
#' A long fit reports its progress (the fraction of \code{max_active} or
#' \code{max_breaks} reached, whichever is further) through the
#' \pkg{progressr} package, at most four times a second (or once per
#' \code{getOption("quadrift.progress_interval")} seconds; 0 reports at
#' every step). Nothing is shown
#' unless progress handlers are enabled, for instance with
#' \code{progressr::handlers(global = TRUE)} or inside
#' \code{progressr::with_progress()}.
#'
#' @param Y the data: a square numeric, integer or logical matrix; a square
#'   sparse matrix of the Matrix package (such as \code{dgCMatrix},
#'   \code{dsCMatrix} or \code{dgTMatrix}); a data frame of three columns
#'   (row, column, value) of 1-based triplets, cells not listed being zero
#'   and \eqn{n} the largest index; or a contact map
#'   (\code{\link{contact_map}}), whose dense matrix is fitted with its
#'   masked bins as zero. It must hold finite values only.
#' @param max_breaks,max_active the limits of the path (see Limits); whole
#'   numbers \eqn{\ge 0}{>= 0} or \code{Inf}. \code{NULL} takes the defaults.
#' @param verbose if \code{TRUE}, one console line per variable added or
#'   removed (with 0-based variable indices, as the native solver counts).
#' @param beta if \code{FALSE}, the coefficient path is not kept (\code{Beta}
#'   is 0 x 0): breaks, segmentation and selection still work, coefficients
#'   and fitted values do not.
#' @param symmetric for a data frame of triplets only: mirror every
#'   off-diagonal triplet, so that one triangle of a symmetric map (as Hi-C
#'   tools export it) gives the whole matrix.
#' @param threads the number of threads of the native path loop (see
#'   Threads and progress); a whole number \eqn{\ge 1}{>= 1}. \code{NULL}
#'   takes \code{getOption("quadrift.threads")}, else the environment
#'   variable \code{QUADRIFT_THREADS}, else half the available cores. The
#'   path is the same, bit for bit, for any number of threads.
#' @return An object of class \code{"quadrift"}: a list with the native
#'   results \code{Beta} (a \code{dgCMatrix}, steps x \eqn{n^2}),
#'   \code{Lambda}, \code{RowBreaks}, \code{ColBreaks} and \code{Actions} as
#'   described above, and
#'   \item{lambda_end}{the penalty level at the end of the last step,
#'     \eqn{\max_j |x_j^\top(y - X b)|}{max_j |x_j'(y - Xb)|} (\code{NA}
#'     without \code{Beta});}
#'   \item{n}{the side of the matrix;}
#'   \item{Y}{the data as a dense double matrix (used by selection and plots);}
#'   \item{max_breaks, max_active}{the limits in force;}
#'   \item{stopped_by}{what ended the path: \code{"max_breaks"},
#'     \code{"max_active"}, \code{"all active"}, \code{"exact fit"} (no
#'     residual correlation above the solver's absolute tolerance 2e-16, so
#'     nothing is left to fit) or \code{"path size"} (the coefficient path,
#'     a \code{dgCMatrix}, would have passed \eqn{2^{31} - 1} stored
#'     values, one per active variable and step; a warning says so, the
#'     path so far is kept, and \code{beta = FALSE} lifts this limit);}
#'   \item{contacts}{for a contact map, the map without its matrix (its
#'     bins, mask and resolution, which \code{\link{segmentation}} reports);
#'     otherwise \code{NULL};}
#'   \item{first_drop}{the first step that removes a variable, \code{NA}
#'     if none: the knots from there on are not lasso solutions (see "When a
#'     dropped variable comes back");}
#'   \item{call}{the call.}
#' @references Efron, B., Hastie, T., Johnstone, I. and Tibshirani, R. (2004).
#'   Least angle regression. \emph{Annals of Statistics} 32(2), 407--499.
#'   \doi{10.1214/009053604000000067}
#' @seealso \code{\link{segmentation}}, \code{\link{select_step}},
#'   \code{\link{coef.quadrift}}, \code{\link{plot.quadrift}},
#'   \code{\link{simulate_blocks}}
#' @examples
#' set.seed(1)
#' sim <- simulate_blocks(30, breaks = c(11, 21), sd = 0.2)
#' fit <- quadrift(sim$Y)
#' fit
#' select_step(fit)$step
#' segmentation(fit)
#'
#' # one triangle of a symmetric map as (row, col, value) triplets
#' tri <- data.frame(row = c(1, 1, 2, 3), col = c(1, 3, 2, 3), value = c(5, 1, 4, 6))
#' quadrift(tri, symmetric = TRUE)$Y
#' @export
quadrift <- function(Y, max_breaks = NULL, max_active = NULL, verbose = FALSE, beta = TRUE,
                     symmetric = FALSE, threads = NULL) {
  call <- match.call()
  contacts <- NULL
  if (inherits(Y, "quadrift_contacts")) {
    contacts <- Y
    contacts$matrix <- NULL
    Y <- Y$matrix
  }
  check_flag(beta, "beta")
  # a matrix, before a sparse one is made dense
  if (beta && (is.matrix(Y) || inherits(Y, "Matrix"))) check_beta_size(nrow(Y), "Y")
  M <- as_data_matrix(Y, symmetric, "Y")
  n <- nrow(M)
  if (beta) check_beta_size(n, "Y")
  limits <- path_limits(n, max_breaks, max_active)
  check_flag(verbose, "verbose")
  threads <- fit_threads(threads)

  # Limits beyond what the data can show mean "no limit"; capping them keeps
  # them inside the solver's unsigned 32-bit range without changing the path.
  native_active <- min(limits$max_active, n^2)
  # A constant map is fitted exactly by its overall level at the first step;
  # what the solver would find after it is rounding noise.
  if (is_constant(M)) native_active <- min(native_active, 1)
  k <- data_exponent(M)
  scaled <- if (k == 0) M else times_pow2(M, -k)
  progress <- path_progress()
  path <- native_fit_path(scaled, min(limits$max_breaks, n + 1), native_active, verbose, beta,
                          threads, progress)
  progress(1)
  full <- path$PathFull
  path$PathFull <- NULL
  lambda_end <- NA_real_
  if (beta && length(path$Lambda) > 0) lambda_end <- times_pow2(end_penalty(path, scaled), k)
  if (k != 0) {
    path$Lambda <- times_pow2(path$Lambda, k)
    path$Beta@x <- times_pow2(path$Beta@x, k)
  }
  fit <- c(path, list(
    lambda_end = lambda_end,
    n = n,
    Y = M,
    max_breaks = limits$max_breaks,
    max_active = limits$max_active,
    stopped_by = stop_reason(path, n, limits, full),
    contacts = contacts,
    first_drop = first_drop(path$Actions),
    call = call
  ))
  class(fit) <- "quadrift"
  if (fit$stopped_by == "path size") {
    warning(error_text("path_full", length(fit$Lambda)), call. = FALSE)
  }
  fit
}

is_constant <- function(M) M[1] != 0 && all(M == M[1])

# The first step that removes a variable (NA if none): the knots from there
# on are no longer lasso solutions (see "When a dropped variable comes back").
first_drop <- function(actions) {
  which(vapply(actions, function(a) any(a < 0), NA))[1]
}

# The documented defaults, and the checks of limits given by the user.
path_limits <- function(n, max_breaks, max_active) {
  if (is.null(max_breaks)) max_breaks <- min(n, max(10, ceiling(n / 4)))
  check_count(max_breaks, "max_breaks")
  if (is.null(max_active)) max_active <- min(n^2, 10 * max_breaks)
  check_count(max_active, "max_active")
  list(max_breaks = max_breaks, max_active = max_active)
}

stop_reason <- function(path, n, limits, full) {
  K <- length(path$Lambda)
  active <- if (K) length(path$RowBreaks[[K]]) else 0
  rows <- if (K) length(unique(path$RowBreaks[[K]])) else 0
  cols <- if (K) length(unique(path$ColBreaks[[K]])) else 0
  if (active >= limits$max_active) return("max_active")
  if (rows >= limits$max_breaks && cols >= limits$max_breaks) return("max_breaks")
  if (active == n^2) return("all active")
  if (full) return("path size")
  "exact fit"
}

# The coefficient path is a dgCMatrix with n^2 columns, whose dimensions are
# signed 32-bit integers.
check_beta_size <- function(n, arg) {
  # (a malformed dimension is left to the data checks)
  if (isTRUE(n >= 46341)) stop_quadrift("beta_too_large", arg, format(n), format(n))
}

# The penalty level where the last step ends: the largest absolute
# correlation with the residual of its coefficients, for the data Y the path
# was computed on.
end_penalty <- function(path, Y) {
  K <- length(path$Lambda)
  b <- step_coefficients(list(Beta = path$Beta, n = nrow(Y)), K)
  residual <- Y - design_product(as.matrix(b))
  max(abs(design_crossprod(residual)))
}
