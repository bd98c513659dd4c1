# Turns the accepted input forms into the dense square double matrix that the
# solver reads, checking it on the way with messages that name the argument.

as_data_matrix <- function(Y, symmetric = FALSE, arg = "Y") {
  check_flag(symmetric, "symmetric")
  if (is.data.frame(Y)) {
    M <- triplets_to_matrix(Y, symmetric, arg)
  } else {
    if (symmetric) stop_quadrift("symmetric_triplets_only")
    M <- dense_from(Y, arg)
  }
  check_square_finite(M, arg)
  M
}

dense_from <- function(Y, arg) {
  if (inherits(Y, "Matrix")) {
    M <- as.matrix(Y)
  } else if (is.matrix(Y)) {
    M <- Y
  } else {
    stop_quadrift("bad_input", arg)
  }
  if (!(is.numeric(M) || is.logical(M)) || !well_formed_dim(M)) stop_quadrift("bad_input", arg)
  # a plain double matrix: no names, class or other attributes carried along
  # (set in place, so a compact sequence is not expanded before the checks)
  storage.mode(M) <- "double"
  attributes(M) <- list(dim = dim(M))
  if (isS4(M)) M <- asS4(M, FALSE)
  M
}

# A "dim" that R's own functions would have made: two counts >= 0 whose
# product is the length (a corrupt file can hold any other).
well_formed_dim <- function(M) {
  d <- dim(M)
  length(d) == 2 && !anyNA(d) && all(d >= 0) && prod(as.numeric(d)) == length(M)
}

check_square_finite <- function(M, arg) {
  if (nrow(M) == 0 || ncol(M) == 0) stop_quadrift("empty", arg)
  if (nrow(M) != ncol(M)) stop_quadrift("not_square", arg, nrow(M), ncol(M))
  if (as.numeric(nrow(M))^2 >= 2^32) stop_quadrift("too_large", arg, format(nrow(M)))
  bad <- which(!is.finite(M), arr.ind = TRUE)
  if (nrow(bad) > 0) stop_quadrift("not_finite", arg, nrow(bad), bad[1, 1], bad[1, 2])
  # (any finite magnitude is fitted: quadrift() rescales by a power of two)
  invisible(M)
}

# A data frame of (row, col, value) triplets, 1-based, as Hi-C tools export
# them; missing cells are zero and n is the largest index. With `symmetric`
# every off-diagonal triplet is mirrored, so either triangle may be given,
# but a cell must not come twice.
triplets_to_matrix <- function(Y, symmetric, arg) {
  if (ncol(Y) != 3) stop_quadrift("triplet_columns", arg, ncol(Y))
  i <- Y[[1]]
  j <- Y[[2]]
  x <- Y[[3]]
  whole_positive <- function(v) is.numeric(v) && all(is.finite(v)) && all(v >= 1) && all(v == floor(v))
  if (!whole_positive(i) || !whole_positive(j)) stop_quadrift("triplet_index", arg)
  if (!(is.numeric(x) || is.logical(x))) stop_quadrift("triplet_value", arg)
  n <- if (length(i)) max(i, j) else 0
  if (n == 0) stop_quadrift("empty", arg)
  # before the n x n matrix is allocated
  if (n^2 >= 2^32) stop_quadrift("too_large", arg, format(n))
  if (symmetric) {
    off <- i != j
    mirrored <- c(rep(FALSE, length(i)), rep(TRUE, sum(off)))
    i2 <- c(i, j[off])
    j <- c(j, i[off])
    i <- i2
    x <- c(x, x[off])
  } else {
    mirrored <- rep(FALSE, length(i))
  }
  cell <- (j - 1) * n + i
  dup <- which(duplicated(cell))
  if (length(dup)) {
    first <- dup[1]
    stop_quadrift("triplet_duplicate", arg, as.integer(i[first]), as.integer(j[first]),
                  if (any(mirrored[cell == cell[first]])) " (counting the mirrored triangle)" else "")
  }
  M <- matrix(0, n, n)
  M[cbind(i, j)] <- as.double(x)
  M
}
