# Thin wrappers around the package's two .Call routines. Argument checking
# with user-facing messages happens in the exported functions that call these.

native_path <- function(Y, max_breaks, max_active, verbose, beta) {
  .Call("quadrift_doLARS2D", Y, max_breaks, max_active, verbose, beta,
        PACKAGE = "quadrift")
}

# The same path with the grid passes on `threads` threads, calling
# `progress(fraction)` now and then; the list has a sixth element, PathFull.
native_fit_path <- function(Y, max_breaks, max_active, verbose, beta, threads, progress) {
  .Call("quadrift_fitPath", Y, max_breaks, max_active, verbose, beta, threads, progress,
        PACKAGE = "quadrift")
}

native_xprod <- function(B) {
  .Call("quadrift_Xprod", B, PACKAGE = "quadrift")
}
