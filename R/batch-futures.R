# The futures of a batch, one per element, on the plan in force, such that a
# worker that dies (killed, out of memory) loses only what it was running.
# future_lapply() would stop at the first dead worker and return nothing; a
# dead worker also stays in the plan, so that every later future sent to it
# would fail.

# FUN(X[[k]], ...) for every k, each in its own future (seeded as
# future_lapply(future.seed = TRUE) seeds them); for an element whose worker
# died, lost(X[[k]], message) instead. After a death the futures still
# running are collected and the plan's workers are started anew (the plan
# stays the one in force); if they cannot be (a cluster given as a fixed
# set of nodes), the rest runs in this process.
lapply_surviving <- function(X, FUN, ..., lost) {
  extra <- list(...)
  seeds <- rng_streams(length(X))
  out <- vector("list", length(X))
  names(out) <- names(X)
  futures <- vector("list", length(X))
  running <- integer()
  collect <- function() {
    for (k in running) {
      value <- tryCatch(future::value(futures[[k]]), FutureError = function(e) e)
      out[[k]] <<- if (inherits(value, "FutureError")) lost(X[[k]], conditionMessage(value)) else value
      futures[k] <<- list(NULL)
    }
    running <<- integer()
  }
  call <- quote(do.call(FUN, c(list(x), extra)))
  restarted <- FALSE
  queue <- seq_along(X)
  while (length(queue)) {
    k <- queue[1]
    f <- tryCatch(
      future::future(call, substitute = FALSE, seed = seeds[[k]], packages = "quadrift",
                     globals = list(FUN = FUN, x = X[[k]], extra = extra)),
      FutureError = function(e) e)
    if (inherits(f, "FutureError")) {
      # launching waits for a free worker: the death may be another's
      collect()
      if (restarted) {
        old <- future::plan(future::sequential)
        on.exit(future::plan(old), add = TRUE)
      } else {
        stack <- future::plan("list")
        future::plan(stack)
        restarted <- TRUE
      }
      next
    }
    restarted <- FALSE
    futures[[k]] <- f
    running <- c(running, k)
    queue <- queue[-1]
  }
  collect()
  out
}

# One L'Ecuyer-CMRG stream per element, drawn from the caller's random
# number generator, as future.apply does it.
rng_streams <- function(n) {
  global <- globalenv()
  had <- exists(".Random.seed", envir = global, inherits = FALSE)
  kind <- RNGkind()
  seed <- sample.int(.Machine$integer.max, 1L)
  state <- get(".Random.seed", envir = global)
  on.exit({
    RNGkind(kind[1], kind[2], kind[3])
    if (had) assign(".Random.seed", state, envir = global) else rm(".Random.seed", envir = global)
  })
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  streams <- vector("list", n)
  current <- get(".Random.seed", envir = global)
  for (k in seq_len(n)) {
    streams[[k]] <- current
    current <- parallel::nextRNGStream(current)
  }
  streams
}

# The entries of the maps of a unit (see batch_units()) whose worker died
# while it worked on them, named by map.
lost_unit <- function(unit, message) {
  entries <- lapply(unit, lost_entry, message = message)
  names(entries) <- vapply(unit, function(job) job$name, "")
  entries
}

# The entry of a map whose worker died while segmenting it.
lost_entry <- function(job, message) {
  list(segmentation = NULL, status = "error", message = error_text("batch_worker_died", message),
       bins = job$size, seconds = NA_real_, warnings = as.character(job$notes), resumed = FALSE)
}
