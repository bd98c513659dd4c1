# Threads and progress of the native path loop.

# The number of threads for a fit: the argument, else the option
# "quadrift.threads", else the environment variable QUADRIFT_THREADS, else
# half the cores available to this process (at least one). Each source is
# checked, and its error names it.
fit_threads <- function(threads) {
  if (!is.null(threads)) return(check_thread_count(threads, "'threads'"))
  option <- getOption("quadrift.threads")
  if (!is.null(option)) return(check_thread_count(option, "option 'quadrift.threads'"))
  variable <- Sys.getenv("QUADRIFT_THREADS")
  if (nzchar(variable)) {
    value <- suppressWarnings(as.numeric(variable))
    return(check_thread_count(value, "environment variable QUADRIFT_THREADS",
                         sprintf("\"%s\"", variable)))
  }
  max(1L, as.integer(parallelly::availableCores() %/% 2))
}

check_thread_count <- function(x, source, shown = describe_value(x)) {
  ok <- is.numeric(x) && length(x) == 1 && !is.na(x) && x >= 1 && x == floor(x) &&
    x <= .Machine$integer.max
  if (!ok) stop_quadrift("bad_threads", source, shown)
  as.integer(x)
}

# The callback that the path loop offers the fraction of its limits reached,
# at most four times a second: it moves a progressr progressor of 100 steps,
# which reports only where the user has enabled progress handlers. The
# progressor ends with the frame `envir` (the fitting function's); calling
# the callback with 1 completes it.
path_progress <- function(envir = parent.frame()) {
  report <- progressr::progressor(steps = 100L, envir = envir)
  done <- 0L
  callback <- function(fraction) {
    now <- as.integer(floor(100 * fraction))
    if (now > done) {
      report(amount = now - done)
      done <<- now
    }
    invisible(NULL)
  }
  # the path loop calls it at most once per `interval` seconds
  structure(callback, interval = progress_interval())
}

# Seconds between two progress reports of a path fit: 0.25 unless the
# option quadrift.progress_interval says otherwise (0: at every step).
progress_interval <- function() {
  every <- getOption("quadrift.progress_interval", 0.25)
  if (!is.numeric(every) || length(every) != 1 || is.na(every) || every < 0) {
    stop_quadrift("negative", "options(quadrift.progress_interval)", describe_value(every))
  }
  as.numeric(every)
}
