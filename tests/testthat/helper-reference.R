# The shared helpers of the tests (and of tools/fuzz.R, which sources this
# file): the package's two routines as R calls them, the design products
# they must give, an independent reference for the lasso path, and values
# that R's own functions cannot make.

## The routines

routine_xprod <- function(...) .Call("quadrift_Xprod", ..., PACKAGE = "quadrift")
routine_path <- function(...) .Call("quadrift_doLARS2D", ..., PACKAGE = "quadrift")

# The path routine; the limits default to "no limit" for grids this small.
native_fit <- function(Y, max_breaks = 1e6, max_active = 1e6, verbose = FALSE, beta = TRUE) {
  routine_path(Y, max_breaks, max_active, verbose, beta)
}

## Design products

# The one oracle of X b: the explicit design below, for small grids. Where
# the sums must also be those of the routine bit for bit (or overflow where
# it does), ordered_xprod() adds in the routine's order, one double addition
# at a time (R's cumsum() accumulates in long double): down the columns,
# then across the rows from the left. ordered_xtprod() is the adjoint, X'y.
ordered_xprod <- function(B) {
  for (i in seq_len(nrow(B))[-1]) B[i, ] <- B[i - 1, ] + B[i, ]
  for (j in seq_len(ncol(B))[-1]) B[, j] <- B[, j - 1] + B[, j]
  B
}
turn180 <- function(M) M[rev(seq_len(nrow(M))), rev(seq_len(ncol(M))), drop = FALSE]
ordered_xtprod <- function(Y) turn180(ordered_xprod(turn180(Y)))

## An independent reference for the lasso path on the implicit design: the
## design kronecker(L, L) is built explicitly and every product and solve is
## R's own dense linear algebra, while the path rules (entry, signs, step
## length, crossing, drop, record) are the native solver's. Only for small
## grids: the design has n^4 entries.

# Lower-triangular k x k matrix of ones.
lower_ones <- function(k) {
  m <- matrix(0, k, k)
  m[lower.tri(m, diag = TRUE)] <- 1
  m
}

# Design of an n_rows x n_cols grid: column r + n_rows * c (0-based) is the
# indicator of the cells at or below row r and at or right of column c.
reference_design <- function(n_rows, n_cols = n_rows) {
  kronecker(lower_ones(n_cols), lower_ones(n_rows))
}

# Absolute tolerance of the entry test and of the step-length candidates.
path_tolerance <- 2e-16

# The path on a square matrix Y until an active set of max_active variables,
# or max_breaks distinct rows and columns, or until every variable is active.
# Returns the path in the shape of the native result, with the coefficient
# path as a dense steps x n^2 matrix.
reference_path <- function(Y, max_breaks = Inf, max_active = Inf) {
  n <- ncol(Y)
  p <- n * n
  X <- reference_design(n)
  correlation <- drop(crossprod(X, as.vector(Y)))
  active <- integer(0)  # 1-based variables in order of entry
  beta <- numeric(0)
  out <- list(Beta = matrix(0, 0, p), Lambda = numeric(0), RowBreaks = list(),
              ColBreaks = list(), Actions = list())
  distinct_rows <- distinct_cols <- 0
  while (length(active) < max_active &&
         (distinct_rows < max_breaks || distinct_cols < max_breaks) &&
         length(active) < p) {
    inactive <- setdiff(seq_len(p), active)
    lambda <- max(abs(correlation[inactive]))
    if (lambda <= path_tolerance) break  # nothing left to fit
    entering <- inactive[abs(correlation[inactive]) >= lambda - path_tolerance]
    active <- c(active, entering)
    beta <- c(beta, numeric(length(entering)))
    actions <- entering

    s <- sign(correlation[active])
    XA <- X[, active, drop = FALSE]
    w <- solve(crossprod(XA), s)
    AA <- 1 / sqrt(sum(s * w))
    wA <- AA * w
    a <- drop(crossprod(X, XA %*% wA))

    others <- setdiff(seq_len(p), active)
    candidates <- c((lambda - correlation[others]) / (AA - a[others]),
                    (correlation[others] + lambda) / (a[others] + AA))
    gamma <- min(lambda / AA, candidates[!is.na(candidates) & candidates > path_tolerance])

    crossing <- -beta / wA
    crosses <- which(!is.na(crossing) & crossing > 0 & crossing < 2 * abs(gamma))
    drop_at <- if (length(crosses)) crosses[which.min(crossing[crosses])] else 0L
    if (drop_at > 0 && crossing[drop_at] < gamma) gamma <- crossing[drop_at] else drop_at <- 0L

    beta <- beta + gamma * wA
    correlation <- correlation - gamma * a
    if (drop_at > 0) {
      actions <- c(actions, -active[drop_at])
      active <- active[-drop_at]
      beta <- beta[-drop_at]
    }

    coefficients <- numeric(p)
    coefficients[active] <- beta
    rows <- (active - 1) %% n + 1
    cols <- (active - 1) %/% n + 1
    out$Beta <- rbind(out$Beta, coefficients, deparse.level = 0)
    out$Lambda <- c(out$Lambda, lambda)
    out$RowBreaks <- c(out$RowBreaks, list(as.double(rows)))
    out$ColBreaks <- c(out$ColBreaks, list(as.double(cols)))
    out$Actions <- c(out$Actions, list(as.integer(actions)))
    distinct_rows <- length(unique(rows))
    distinct_cols <- length(unique(cols))
  }
  out
}

# Residual correlations X'(y - X b) for every row b of a coefficient path.
explicit_correlations <- function(Y, path) {
  X <- reference_design(nrow(Y), ncol(Y))
  residuals <- as.vector(Y) - X %*% t(path)
  t(crossprod(X, residuals))
}

# The variable numbers (1-based) of a step's breakpoints, in active order.
active_variables <- function(rows, cols, n) as.integer(rows + n * (cols - 1))

# Fixtures with a drop on their path, found by a search over seeds.
drop_fixture <- function(n, seed) {
  set.seed(seed)
  matrix(rnorm(n * n), n, n)
}

# The last line printed by R code run in a fresh R process that finds the
# packages of this one.
fresh_r <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", shQuote(libs)))
  out[length(out)]
}

## Values that R's own functions cannot make

# x with an integer "dim" set without R's checks (negative, NA, a product
# other than the length), as unserialize() reads it from a corrupt file.
with_unchecked_dim <- function(x, dim) {
  lines <- strsplit(rawToChar(serialize(structure(x, dim = c(length(x), 1L)), NULL,
                                        ascii = TRUE)), "\n")[[1]]
  at <- which(lines == "dim")
  stopifnot(length(at) == 1, lines[at + 1] == "13", lines[at + 2] == "2")
  lines[at + 3:4] <- ifelse(is.na(dim), "NA", as.character(dim))
  unserialize(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")))
}

# The sequence 1, 2, ... as an ALTREP matrix: a wrapper with "dim" around a
# compact sequence, whose elements exist only once its data is asked for.
# (structure() wraps; "dim<-" in byte-compiled code would copy the data.)
altrep_matrix <- function(dim, type = "double") {
  values <- seq_len(prod(dim))
  structure(if (type == "double") as.double(values) else values, dim = dim)
}
