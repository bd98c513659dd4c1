# Benchmark of the path fit: side by side with general lasso-path packages on
# the explicit design, scaling with the grid side and with the active set,
# and where the time of a step goes. Run through bench/run.sh, which installs
# the dependencies and the package and passes:
#   Rscript bench.R <results dir> <pass library> <label>
# Sizes can be changed with environment variables (see bench/README.md).

args <- commandArgs(TRUE)
out_dir <- args[1]
pass_lib <- args[2]
label <- if (length(args) >= 3) args[3] else "quadrift"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

suppressPackageStartupMessages({
  library(quadrift)
  library(Matrix)
})
dyn.load(pass_lib)

sizes <- function(name, default) {
  value <- Sys.getenv(name, unset = NA)
  if (is.na(value)) default else as.numeric(strsplit(value, ",")[[1]])
}
peer_sides <- sizes("BENCH_PEER_N", c(20, 30, 40, 50))
peer_active <- sizes("BENCH_PEER_ACTIVE", 100)
scaling_sides <- sizes("BENCH_SCALING_N", c(100, 250, 500, 1000, 2000))
scaling_active <- sizes("BENCH_SCALING_ACTIVE", 500)
long_side <- sizes("BENCH_LONG_N", 2000)
# About 1000 steps: with 32-bit indices the sparse path can hold at most
# 2^32 / n^2 rows (1073 at n = 2000).
long_active <- sizes("BENCH_LONG_ACTIVE", 800)
wide_side <- sizes("BENCH_WIDE_N", 200)
wide_active <- sizes("BENCH_WIDE_ACTIVE", c(250, 500, 1000, 2000, 4000))
with_peers <- !identical(Sys.getenv("BENCH_PEERS"), "0")

# ---- measurement ----------------------------------------------------------

# The helpers every benchmark shares: bench/common.R, beside this script.
source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           "bench/.")[1]), "common.R"))

fit <- function(Y, max_active) {
  .Call("quadrift_doLARS2D", Y, nrow(Y), as.integer(max_active), FALSE, TRUE,
        PACKAGE = "quadrift")
}

first_drop <- function(actions) {
  d <- which(vapply(actions, function(a) any(a < 0), NA))
  if (length(d)) d[1] else length(actions)
}

fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "g")
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

report <- c(sprintf("# Benchmark: %s", label), "",
            sprintf("R %s, %s, BLAS %s, %d cores; %s.", getRversion(),
                    R.version$platform, basename(extSoftVersion()[["BLAS"]]),
                    parallel::detectCores(), format(Sys.time(), "%Y-%m-%d")), "")

# ---- peers on the explicit design -----------------------------------------

peers <- NULL
if (with_peers && requireNamespace("lars", quietly = TRUE) &&
    requireNamespace("glmnet", quietly = TRUE)) {
  for (n in peer_sides) {
    Y <- block_data(n, seed = n)
    L <- matrix(0, n, n)
    L[lower.tri(L, diag = TRUE)] <- 1
    X <- kronecker(L, L)
    y <- c(Y)
    q <- measure(fit(Y, peer_active))
    steps <- length(q$value$Lambda)
    l <- measure(lars::lars(X, y, type = "lasso", intercept = FALSE, normalize = FALSE,
                            max.steps = steps, trace = FALSE, use.Gram = TRUE))
    # glmnet minimises RSS / (2 N) + lambda |b|_1: its lambda is ours over N.
    grid <- sort(unique(q$value$Lambda), decreasing = TRUE) / length(y)
    g <- measure(glmnet::glmnet(X, y, lambda = grid, standardize = FALSE, intercept = FALSE))
    d <- first_drop(q$value$Actions)
    knots <- seq_len(min(d, length(l$value$lambda)))
    knot_error <- max(abs(q$value$Lambda[knots] - l$value$lambda[knots]) /
                        l$value$lambda[knots])
    # Lasso objective RSS / 2 + lambda |b|_1 at the knots, glmnet's over ours
    # (row k of Beta holds our solution at Lambda[k + 1]).
    at <- which(q$value$Lambda[-1] / length(y) >= min(g$value$lambda))
    lam <- q$value$Lambda[at + 1]
    objective <- function(B) colSums((y - X %*% B)^2) / 2 + lam * colSums(abs(B))
    ours <- objective(t(as.matrix(q$value$Beta[at, , drop = FALSE])))
    theirs <- objective(as.matrix(coef(g$value, s = lam / length(y)))[-1, , drop = FALSE])
    glmnet_error <- max((theirs - ours) / ours)
    peers <- rbind(peers, data.frame(
      n = n, variables = n^2, steps = steps, first_drop = d,
      quadrift_s = q$seconds, lars_s = l$seconds, glmnet_s = g$seconds,
      lars_ratio = l$seconds / max(q$seconds, 1e-6), glmnet_ratio = g$seconds / max(q$seconds, 1e-6),
      quadrift_mb = q$extra_mb, lars_mb = l$extra_mb, glmnet_mb = g$extra_mb,
      knot_rel_error = knot_error, glmnet_objective_excess = glmnet_error))
    rm(X, l, g); invisible(gc())
  }
  write.csv(peers, file.path(out_dir, "peers.csv"), row.names = FALSE)
  shown <- with(peers, data.frame(
    n, variables, steps, "first drop" = first_drop, check.names = FALSE,
    "quadrift s" = fmt(quadrift_s), "lars s" = fmt(lars_s), "glmnet s" = fmt(glmnet_s),
    "lars / quadrift" = fmt(lars_ratio), "glmnet / quadrift" = fmt(glmnet_ratio),
    "quadrift MB" = fmt(quadrift_mb), "lars MB" = fmt(lars_mb), "glmnet MB" = fmt(glmnet_mb),
    "knots vs lars (rel.)" = fmt(knot_rel_error, 2),
    "glmnet objective excess (rel.)" = fmt(glmnet_objective_excess, 2)))
  report <- c(report, "## Against lars and glmnet on the explicit design kronecker(L, L)", "",
              paste("Same data (noisy 8 x 8 blocks), same number of steps; lars with",
                    "type = \"lasso\", intercept = FALSE, normalize = FALSE (its lambda is",
                    "max |x'r|, as here); glmnet with standardize = FALSE, intercept = FALSE",
                    "on our knots divided by the number of observations (its objective is ours over N;
the last column is the largest relative excess of its lasso objective over ours
at the knots, a measure of its convergence). MB: peak resident",
                    "size during the call over the size before it. Knots are compared up to",
                    "and including the first step with a drop."), "",
              md_table(shown), "")
}

# ---- scaling with the grid side -------------------------------------------

scale_row <- function(n, max_active, seed = n) {
  Y <- block_data(n, seed = seed)
  pass <- pass_seconds(n)
  q <- measure(fit(Y, max_active))
  steps <- length(q$value$Lambda)
  per_step <- q$seconds / steps
  data.frame(n = n, variables = n^2, max_active = max_active, steps = steps,
             seconds = q$seconds, per_step_ms = 1000 * per_step, pass_ms = 1000 * pass,
             passes_per_step = per_step / pass, peak_mb = q$peak_mb, extra_mb = q$extra_mb)
}

scaling <- do.call(rbind, lapply(scaling_sides, scale_row, max_active = scaling_active))
if (length(long_side)) scaling <- rbind(scaling, scale_row(long_side, long_active))
write.csv(scaling, file.path(out_dir, "scaling.csv"), row.names = FALSE)
shown <- with(scaling, data.frame(
  n, variables, "max active" = max_active, steps, seconds = fmt(seconds),
  "ms / step" = fmt(per_step_ms), "pass ms" = fmt(pass_ms),
  "passes / step" = fmt(passes_per_step), "peak MB" = fmt(peak_mb),
  "MB over input" = fmt(extra_mb), check.names = FALSE))
report <- c(report, "## Scaling with the grid side", "",
            paste("One pass: a cumulative sum down the columns of an n x n double matrix into",
                  "another (C loop; reads and writes n^2 doubles), median of 9, measured in",
                  "the same run. passes / step = (seconds / steps) / pass."), "",
            md_table(shown), "")

# ---- large active sets ----------------------------------------------------

if (length(wide_active)) {
  Y <- block_data(wide_side, seed = 1, blocks = 40, noise = 1)
  pass <- pass_seconds(wide_side)
  wide <- NULL
  for (m in wide_active) {
    q <- measure(fit(Y, m))
    wide <- rbind(wide, data.frame(max_active = m, steps = length(q$value$Lambda),
                                   seconds = q$seconds, peak_mb = q$peak_mb,
                                   extra_mb = q$extra_mb))
  }
  # Time per step between two limits: the steps taken at that active size.
  wide$interval_ms <- 1000 * diff(c(0, wide$seconds)) / diff(c(0, wide$steps))
  wide$interval_passes <- wide$interval_ms / 1000 / pass
  write.csv(wide, file.path(out_dir, "active.csv"), row.names = FALSE)
  shown <- with(wide, data.frame(
    "max active" = max_active, steps, seconds = fmt(seconds),
    "ms / step (since previous row)" = fmt(interval_ms),
    "passes / step (since previous row)" = fmt(interval_passes),
    "peak MB" = fmt(peak_mb), "MB over input" = fmt(extra_mb), check.names = FALSE))
  report <- c(report, sprintf("## Large active sets at n = %d", wide_side), "",
              sprintf("Noisy 40 x 40 blocks; one pass = %s ms.", fmt(1000 * pass)), "",
              md_table(shown), "")
}

# ---- plot -----------------------------------------------------------------

png(file.path(out_dir, "scaling.png"), width = 1100, height = 450, res = 100)
op <- par(mfrow = c(1, if (length(wide_active)) 2 else 1), mar = c(4.5, 4.5, 3, 1))
base <- scaling[scaling$max_active == scaling_active, ]
plot(base$variables, base$per_step_ms, log = "xy", type = "b", pch = 19,
     xlab = "variables (n^2)", ylab = "ms per step",
     main = sprintf("Per step, %d active at most", scaling_active),
     ylim = range(c(base$per_step_ms, base$pass_ms)))
lines(base$variables, base$pass_ms, type = "b", pch = 1, lty = 2)
legend("topleft", c("quadrift step", "one streaming pass"), pch = c(19, 1), lty = 1:2,
       bty = "n")
if (length(wide_active)) {
  mid <- (c(0, head(wide$max_active, -1)) + wide$max_active) / 2
  plot(mid, wide$interval_ms, log = "xy", type = "b", pch = 19,
       xlab = "active variables", ylab = "ms per step",
       main = sprintf("Per step at n = %d, by active set size", wide_side))
}
par(op)
invisible(dev.off())

writeLines(report, file.path(out_dir, "results.md"))
cat(report, sep = "\n")
