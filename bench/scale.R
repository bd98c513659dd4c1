# The solver at scale: the cost of a step in passes over the grid for 1 to
# 8 threads, the default fit of large maps, a long path at n = 5000, the
# path past the old size limit at n = 2100, and the ratio to lars on its
# explicit design. With the package installed (R_LIBS) and run from the
# source tree:
#   Rscript bench/scale.R [results.md]
# Every timing is repeated; the tables give the median and the range (min -
# max), since other work on the machine moves single timings. Parts can be
# skipped or resized with environment variables (see bench/README.md).

args <- commandArgs(TRUE)
out_file <- if (length(args)) args[1] else "bench/results/scale.md"
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages(library(quadrift))

sizes <- function(name, default) {
  value <- Sys.getenv(name, unset = NA)
  if (is.na(value)) default else if (!nzchar(value)) numeric(0) else as.numeric(strsplit(value, ",")[[1]])
}
pass_sides <- sizes("SCALE_PASS_N", c(500, 1000, 2000))
pass_threads <- sizes("SCALE_THREADS", c(1, 2, 4, 8))
default_sides <- sizes("SCALE_DEFAULT_N", c(1000, 2000, 4000))
# threads of the default fits (the package's default when unset)
long_side <- sizes("SCALE_LONG_N", 5000)
long_steps <- sizes("SCALE_LONG_STEPS", 1000)
past_side <- sizes("SCALE_PAST_N", 2100)
same_side <- sizes("SCALE_SAME_N", 1000)
repeats <- sizes("SCALE_REPEATS", 5)
default_threads <- quadrift:::fit_threads(NULL)
default_fit_threads <- sizes("SCALE_DEFAULT_THREADS", default_threads)
# The default fits come last and are skipped once the run has taken this
# many seconds.
budget <- sizes("SCALE_BUDGET", 900)
started <- proc.time()[["elapsed"]]
elapsed <- function() proc.time()[["elapsed"]] - started

# The helpers every benchmark shares: bench/common.R, beside this script.
source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           "bench/.")[1]), "common.R"))

# The yardstick, compiled here: one cumulative sum down the columns of an
# n x n double matrix into a second one (bench/pass.c).
pass_dir <- tempfile("quadrift-pass-")
dir.create(pass_dir)
file.copy("bench/pass.c", pass_dir)
system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", file.path(pass_dir, "pass.so"),
                                         file.path(pass_dir, "pass.c")), stdout = FALSE)
dyn.load(file.path(pass_dir, "pass.so"))

fit_path <- function(Y, max_active, threads, beta = TRUE) {
  .Call("quadrift_fitPath", Y, nrow(Y), as.integer(max_active), FALSE, beta, as.integer(threads),
        NULL, PACKAGE = "quadrift")
}

# The machine's 1-minute load average (other jobs move the timings).
loadavg <- function() {
  if (!file.exists("/proc/loadavg")) return(NA_real_)
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
}

peak_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
reset_peak <- function() {
  tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE,
           warning = function(w) FALSE)
}

fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "g")
spread <- function(x, digits = 3) sprintf("%s (%s - %s)", fmt(median(x), digits),
                                           fmt(min(x), digits), fmt(max(x), digits))
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")), "")
}
report <- c("# The solver at scale", "",
            sprintf("R %s, %s, %d cores (%d available to this process), default threads %d; %s.",
                    getRversion(), R.version$platform, parallel::detectCores(),
                    parallelly::availableCores(), default_threads,
                    format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")), "",
            sprintf("Median of %d timings, with the range in brackets.", repeats), "")
emit <- function(lines) {
  report <<- c(report, lines)
  writeLines(report, out_file)
  writeLines(lines)
}

# ---- the same bits on any number of threads -------------------------------------

# A path with drops, fitted on every thread count: identical() to one thread.
if (length(same_side)) {
  rows <- NULL
  for (n in same_side) {
    Y <- block_data(n, seed = n + 1, noise = 1)
    one <- fit_path(Y, 400, 1)
    for (th in pass_threads[pass_threads > 1]) {
      other <- fit_path(Y, 400, th)
      rows <- rbind(rows, data.frame(n = n, threads = th, steps = length(one$Lambda),
                                     drops = sum(unlist(one$Actions) < 0),
                                     `identical to 1 thread` = if (identical(one, other, num.eq = FALSE)) "yes" else "NO",
                                     check.names = FALSE))
    }
  }
  emit(c("## The same bits on any number of threads (400 active)", "", md_table(rows)))
}

# ---- passes per step --------------------------------------------------------

# The marginal cost of a step between 40 and 120 active variables, in passes:
# (time to 120 - time to 40) / (steps between) / one pass, all timed in turn
# in each repeat, so that a slow moment of the machine hits both ends.
if (length(pass_sides)) {
  rows <- NULL
  for (n in pass_sides) {
    Y <- block_data(n, seed = n)
    steps <- length(fit_path(Y, 120, 1)$Lambda) - length(fit_path(Y, 40, 1)$Lambda)
    unit <- numeric(0)
    per_step <- matrix(NA, repeats, length(pass_threads))
    for (r in seq_len(repeats)) {
      unit[r] <- pass_seconds(n)
      for (t in seq_along(pass_threads)) {
        th <- pass_threads[t]
        short <- system.time(fit_path(Y, 40, th))[["elapsed"]]
        long <- system.time(fit_path(Y, 120, th))[["elapsed"]]
        per_step[r, t] <- (long - short) / steps / unit[r]
      }
    }
    row <- data.frame(n = n, `pass ms` = spread(1000 * unit), check.names = FALSE)
    for (t in seq_along(pass_threads)) row[[sprintf("%d thread(s)", pass_threads[t])]] <- spread(per_step[, t])
    rows <- rbind(rows, row)
  }
  emit(c("## Passes per step (40 to 120 active variables)", "", md_table(rows)))
}

# ---- long paths ------------------------------------------------------------------

long_fit <- function(n, steps, seed) {
  Y <- block_data(n, seed = seed)
  invisible(gc())
  can_reset <- reset_peak()
  warned <- character(0)
  seconds <- system.time(path <- withCallingHandlers(
    quadrift(Y, max_breaks = n, max_active = steps, threads = default_threads),
    warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart("muffleWarning") }
  ))[["elapsed"]]
  data.frame(n = n, threads = default_threads, steps = length(path$Lambda),
             `stored values` = length(path$Beta@x), stopped_by = path$stopped_by,
             warnings = length(warned), seconds = fmt(seconds, 4),
             `peak MB` = if (can_reset) fmt(peak_mb(), 4) else NA, check.names = FALSE)
}
rows <- NULL
for (n in past_side) rows <- rbind(rows, long_fit(n, 1100, n))
for (n in long_side) rows <- rbind(rows, long_fit(n, long_steps, n))
if (!is.null(rows)) {
  emit(c("## Long paths (max_active = steps wanted; one run each)", "", md_table(rows)))
}

# ---- against lars on the explicit design ---------------------------------------

if (!identical(Sys.getenv("SCALE_LARS"), "0") && requireNamespace("lars", quietly = TRUE)) {
  n <- 40
  Y <- block_data(n, seed = n)
  L <- matrix(0, n, n)
  L[lower.tri(L, diag = TRUE)] <- 1
  X <- kronecker(L, L)
  steps <- length(fit_path(Y, 100, 1)$Lambda)
  ours <- theirs <- numeric(0)
  for (r in seq_len(repeats)) {
    ours[r] <- system.time(for (i in 1:20) fit_path(Y, 100, 1))[["elapsed"]] / 20
    theirs[r] <- system.time(lars::lars(X, c(Y), type = "lasso", intercept = FALSE,
                                        normalize = FALSE, max.steps = steps, trace = FALSE,
                                        use.Gram = TRUE))[["elapsed"]]
  }
  emit(c("## Against lars on the explicit design (n = 40, 100 active, one thread)", "",
         md_table(data.frame(steps = steps, `quadrift s` = spread(ours), `lars s` = spread(theirs),
                             ratio = spread(theirs / ours), check.names = FALSE))))
}

# ---- the default fit ----------------------------------------------------------

if (length(default_sides)) {
  rows <- NULL
  skipped <- numeric(0)
  for (n in default_sides) for (threads in default_fit_threads) {
    if (elapsed() > budget) {
      skipped <- c(skipped, n)
      next
    }
    Y <- block_data(n, seed = n)
    seconds <- numeric(0)
    reps <- 1  # one run each: these fits take minutes
    for (r in seq_len(reps)) {
      invisible(gc())
      reset_peak()
      load <- loadavg()
      seconds[r] <- system.time(fit <- quadrift(Y, threads = threads))[["elapsed"]]
    }
    rows <- rbind(rows, data.frame(n = n, threads = threads, steps = length(fit$Lambda),
                                   active = length(fit$RowBreaks[[length(fit$RowBreaks)]]),
                                   stopped_by = fit$stopped_by, seconds = spread(seconds),
                                   `peak MB` = fmt(peak_mb(), 4), `load before` = load,
                                   check.names = FALSE))
    rm(fit, Y)
  }
  note <- if (length(skipped)) sprintf("Skipped for the time budget of %d s: n = %s.", budget,
                                       paste(unique(skipped), collapse = ", "))
  emit(c("## The default fit, quadrift(Y)", "", if (!is.null(rows)) md_table(rows), note, ""))
}
