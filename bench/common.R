# What the benchmarks share: the resident memory of this process, one timed
# and measured call, the compiled yardstick pass and the block data the
# solver is timed on. Each script sources this file from its own directory.

# A field of /proc/self/status in kB (VmRSS, VmHWM).
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Seconds and memory of one evaluation of expr: the process's peak resident
# size during it (the peak is reset just before) and that peak less the
# resident size at the start, i.e. what the call needed on top of its inputs.
measure <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  invisible(gc())
  can_reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                        error = function(e) FALSE, warning = function(w) FALSE)
  before <- status_kb("VmRSS")
  seconds <- system.time(value <- eval(expr, env))[["elapsed"]]
  peak <- status_kb("VmHWM")
  list(value = value, seconds = seconds, peak_mb = peak / 1024,
       extra_mb = if (can_reset) (peak - before) / 1024 else NA_real_)
}

# Seconds of one streaming pass over an n x n matrix (bench/pass.c, loaded
# by the caller): median of 9 timings, each of as many passes as take about
# 0.1 s.
pass_seconds <- function(n) {
  m <- matrix(runif(n * n), n)
  out <- matrix(0, n, n)
  once <- function(reps) {
    system.time(for (r in seq_len(reps)) .Call("bench_pass", m, out, as.integer(n)))[["elapsed"]]
  }
  reps <- 1
  while (once(reps) < 0.1) reps <- reps * 4
  median(replicate(9, once(reps))) / reps
}

# A noisy block-constant matrix, the kind of data the package is made for.
block_data <- function(n, seed, blocks = 8, noise = 0.5) {
  set.seed(seed)
  cuts <- c(1, sort(sample(2:n, blocks - 1)))
  levels <- matrix(rnorm(blocks^2), blocks)
  index <- findInterval(seq_len(n), cuts)
  levels[index, index] + noise * matrix(rnorm(n * n), n)
}
