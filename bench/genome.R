# Whole chromosomes and genomes with the domain model. Run by bench/genome.sh:
#   Rscript bench/genome.R WORK OUT
# WORK holds chrom-<bins>.cool and genome.cool (with their .truth.bed) from
# bench/simulate_cool.py; OUT receives results.md and the CSVs.
# Each chromosome-sized run is a fresh R process (Rscript genome.R --one FILE
# BAND), so that its peak memory is its own.

suppressPackageStartupMessages(library(quadrift))

# The helpers every benchmark shares: bench/common.R, beside this script.
source(file.path(dirname(c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                           "bench/.")[1]), "common.R"))

# Boundaries found within one bin of a true one, and true ones found so.
boundary_match <- function(found, truth) {
  near <- function(a, b) vapply(a, function(x) any(abs(b - x) <= 1), NA)
  c(precision = mean(near(found, truth)), recall = mean(near(truth, found)))
}

# The first bin of every true domain but the first of its chromosome.
truth_starts <- function(truth_file, chrom, resolution) {
  t <- read.table(truth_file, col.names = c("chrom", "start", "end"))
  t <- t[t$chrom == chrom, ]
  t$start[-1] / resolution + 1
}

one_run <- function(file, band) {
  invisible(gc())
  base <- status_kb("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  read_s <- system.time(map <- read_contacts(file, band = band))[["elapsed"]]
  seg_s <- system.time(seg <- segmentation(map, band = band))[["elapsed"]]
  peak <- status_kb("VmHWM")
  d <- domains(seg)
  found <- d$bin_start[-1][d$kind[-1] == "domain" | d$kind[-nrow(d)] == "domain"]
  m <- boundary_match(found, truth_starts(paste0(file, ".truth.bed"), map$chrom, map$resolution))
  n <- nrow(map$matrix)
  cat(sprintf("RESULT,%d,%d,%d,%.3f,%.3f,%.1f,%.1f,%d,%.3f,%.3f\n", n, band, length(map$matrix@x),
              read_s, seg_s, peak / 1024, (peak - base) / 1024, sum(d$kind == "domain"),
              m[["precision"]], m[["recall"]]))
}

args <- commandArgs(TRUE)
if (identical(args[1], "--one")) {
  one_run(args[2], as.integer(args[3]))
  quit(save = "no")
}

load_average <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
load_start <- load_average()
work <- args[1]
out <- args[2]
dir.create(out, showWarnings = FALSE, recursive = TRUE)
sizes <- function(var, default) {
  v <- Sys.getenv(var)
  if (v == "") default else as.numeric(strsplit(v, ",")[[1]])
}
bands <- sizes("BENCH_GENOME_BANDS", c(50, 100, 200))
workers <- sizes("BENCH_GENOME_WORKERS", c(1, 6))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))

# ---- one chromosome at a time ----------------------------------------------
files <- list.files(work, pattern = "^chrom-[0-9]+\\.cool$", full.names = TRUE)
if (length(files) == 0) stop("no chrom-<bins>.cool in ", work)
files <- files[order(as.numeric(gsub("\\D", "", basename(files))))]
rows <- list()
for (f in files) for (b in bands) {
  lines <- system2("Rscript", c("--vanilla", shQuote(script), "--one", shQuote(f), b), stdout = TRUE)
  line <- grep("^RESULT,", lines, value = TRUE)
  if (length(line) != 1) stop("the run on ", f, " with band ", b, " failed:\n", paste(lines, collapse = "\n"))
  v <- as.numeric(strsplit(sub("^RESULT,", "", line), ",")[[1]])
  rows[[length(rows) + 1]] <- data.frame(bins = v[1], band = v[2], pixels = v[3], read_s = v[4],
                                         segment_s = v[5], peak_mb = v[6], extra_mb = v[7],
                                         domains = v[8], precision = v[9], recall = v[10])
  cat(sprintf("chromosome: %d bins, band %d: %.1f s + %.1f s, peak %.0f MB\n", v[1], v[2], v[4], v[5], v[6]))
}
chrom_table <- do.call(rbind, rows)
chrom_table$bytes_per_cell <- chrom_table$extra_mb * 2^20 / (chrom_table$bins * chrom_table$band)
chrom_table$dense_mb <- chrom_table$bins^2 * 8 / 2^20
# memory over the start against bins and bins x band, fitted through all the
# runs; then with a term in bins^2 too, which a dense matrix would need
fit <- stats::lm(extra_mb ~ bins + I(bins * band), data = chrom_table)
fit_mb <- unname(stats::coef(fit)) * c(1, 2^20, 2^20)
fit_r2 <- summary(fit)$r.squared
square <- summary(stats::lm(extra_mb ~ bins + I(bins * band) + I(bins^2), data = chrom_table))$coefficients
square_mb <- square[4, 1] * max(chrom_table$bins)^2
square_p <- square[4, 4]
utils::write.csv(chrom_table, file.path(out, "chromosome.csv"), row.names = FALSE)

# ---- a whole genome, sequential and on workers -----------------------------
genome <- file.path(work, "genome.cool")
band <- as.integer(Sys.getenv("BENCH_GENOME_BAND", "200"))
chroms <- contact_chroms(genome)
genome_res <- read_contacts(genome, chroms$chrom[which.min(chroms$bins)], band = 1)$resolution
longest <- chroms$chrom[which.max(chroms$bins)]

# Workers as the command line starts them (all at once, each ready when it
# is up); a tree without that helper starts them with plan(multisession)
# and counts the loading of the package on each as their start.
quadrift_ns <- asNamespace("quadrift")
start_plan <- function(w) {
  if (exists("start_workers", quadrift_ns)) {
    cluster <- get("start_workers", quadrift_ns)(w)
    future::plan(future::cluster, workers = cluster)
    return(function() {
      future::plan(future::sequential)
      parallel::stopCluster(cluster)
    })
  }
  future::plan(future::multisession, workers = w)
  invisible(future::value(lapply(seq_len(w), function(i) future::future(requireNamespace("quadrift")))))
  function() future::plan(future::sequential)
}
# The peak resident size of every worker of the plan in force, in MB: each
# reports its own, as many times as there are workers (a worker busy with
# one report cannot take another, so they come from distinct workers).
worker_peaks <- function(w) {
  fs <- lapply(seq_len(w), function(i) future::future({
    Sys.sleep(0.5)
    c(pid = Sys.getpid(), peak = as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE))) / 1024)
  }))
  v <- do.call(rbind, future::value(fs))
  v[!duplicated(v[, "pid"]), "peak"]
}

# reading the band of the longest chromosome, the file already open in
# this process once (median of 3)
invisible(read_contacts(genome, longest, band = band))
read_band_s <- stats::median(replicate(3, system.time(read_contacts(genome, longest, band = band))[["elapsed"]]))

future::plan(future::sequential)
seq_s <- system.time(sequential <- segment_maps(genome, band = band))[["elapsed"]]
runs <- data.frame(plan = "sequential", workers = 1, start_s = 0, seconds = seq_s, total_s = seq_s,
                   worker_peak_mb = NA_real_, identical = NA)
# without band: each map read within the band its model fits
default_s <- system.time(defaulted <- segment_maps(genome))[["elapsed"]]
runs <- rbind(runs, data.frame(plan = "sequential, no band given", workers = 1, start_s = 0, seconds = default_s,
                               total_s = default_s, worker_peak_mb = NA_real_,
                               identical = identical(defaulted$results, sequential$results)))
for (w in workers) {
  start_s <- system.time(stop_plan <- start_plan(w))[["elapsed"]]
  par_s <- system.time(parallel <- segment_maps(genome, band = band))[["elapsed"]]
  peaks <- worker_peaks(w)
  stop_plan()
  runs <- rbind(runs, data.frame(plan = "workers", workers = w, start_s = start_s, seconds = par_s,
                                 total_s = start_s + par_s, worker_peak_mb = max(peaks),
                                 identical = identical(parallel$results, sequential$results)))
}
runs$speedup <- seq_s / runs$total_s

# the command line on the whole genome, timed from R (R's start, the
# workers' start, the chromosomes and the files written)
command <- system.file("exec", "quadrift-segment", package = "quadrift")
cli <- NULL
for (w in workers) {
  out_dir <- file.path(tempdir(), paste0("genome-cli-", w))
  cli_s <- system.time(status <- system2("sh", c(shQuote(command), shQuote(genome), "--band", band, "--workers", w,
                                                 "--out-dir", shQuote(out_dir), "--quiet")))[["elapsed"]]
  cli <- rbind(cli, data.frame(workers = w, seconds = cli_s, exit = status))
  unlink(out_dir, recursive = TRUE)
}

# a finer genome (twice the bins), on the most workers: the peak memory of
# each worker
fine <- file.path(work, "genome-fine.cool")
fine_run <- NULL
if (file.exists(fine)) {
  w <- max(workers)
  stop_plan <- start_plan(w)
  fine_s <- system.time(fine_batch <- segment_maps(fine, band = as.integer(Sys.getenv("BENCH_GENOME_FINE_BAND", "400"))))[["elapsed"]]
  peaks <- worker_peaks(w)
  stop_plan()
  fine_chroms <- contact_chroms(fine)
  fine_run <- data.frame(bins = sum(fine_chroms$bins), workers = w, seconds = fine_s,
                         max_worker_peak_mb = max(peaks), ok = sum(fine_batch$status$status == "ok"))
}
utils::write.csv(runs, file.path(out, "genome.csv"), row.names = FALSE)

# ---- tables ------------------------------------------------------------------
fmt <- function(x, digits = 3) vapply(x, function(v) format(signif(v, digits), big.mark = ",", scientific = FALSE), "")
md_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(head, rule, body)
}
ct <- with(chrom_table, data.frame(
  bins = bins, band = band, "pixels read" = pixels, "read s" = fmt(read_s), "segment s" = fmt(segment_s),
  "peak MB" = fmt(peak_mb), "MB over start" = fmt(extra_mb), "bytes / (bins x band)" = fmt(bytes_per_cell),
  "dense matrix MB" = fmt(dense_mb),
  domains = domains, "boundary precision" = fmt(precision, 2), "boundary recall" = fmt(recall, 2),
  check.names = FALSE))
gt <- with(runs, data.frame(plan = plan, workers = workers, "worker start s" = fmt(start_s),
                            "segment_maps s" = fmt(seconds), "start + segment_maps s" = fmt(total_s),
                            speedup = fmt(speedup, 2), "largest worker peak MB" = ifelse(is.na(worker_peak_mb), "", fmt(worker_peak_mb)),
                            "identical to sequential" = ifelse(is.na(identical), "", identical),
                            check.names = FALSE))
cores <- parallel::detectCores()
md <- c(
  "# Whole chromosomes and genomes",
  "",
  sprintf("Machine: %d cores, %s; R %s. Load average (1 min) at the start and the end: %s and %s.",
          cores, Sys.info()[["machine"]], getRversion(), load_start, load_average()),
  "",
  "## One chromosome, domain model, banded read",
  "",
  "A simulated chromosome at 10 kb (bench/simulate_cool.py), read with read_contacts(band = b) and",
  "segmented with segmentation(band = b), in a fresh R process. Peak MB: the peak resident size of",
  "the process during read and segmentation; MB over start: that less the resident size before",
  "(R and the packages). Boundaries are counted as found within one bin of a true one.",
  "",
  md_table(ct),
  "",
  sprintf(paste("Least squares through these runs: MB over start = %.0f MB + %.0f bytes x bins +",
                "%.0f bytes x bins x band (R^2 = %.3f). Dense matrix MB: the n x n doubles, never formed."),
          fit_mb[1], fit_mb[2], fit_mb[3], fit_r2),
  sprintf("A term in bins^2 added to the fit comes to %.1f MB at %d bins (p = %.2f).", square_mb,
          max(chrom_table$bins), square_p),
  "",
  sprintf("## A genome of %d chromosomes (%d bins at %s kb), band %d", nrow(chroms), sum(chroms$bins),
          format(genome_res / 1000), band),
  "",
  "segment_maps(file, band = b) under plan(sequential) and on w workers started as the command line",
  "starts them; worker start: until every worker is ready. Speed-up: sequential / (start + segment_maps).",
  "",
  md_table(gt),
  "",
  sprintf("read_contacts(genome, \"%s\", band = %d), the longest chromosome's band: %.2f s (median of 3).",
          longest, band, read_band_s),
  "",
  "The command line, `quadrift-segment genome.cool --band b --workers w --quiet`, timed from R:",
  "",
  md_table(with(cli, data.frame(workers = workers, seconds = fmt(seconds), "exit status" = exit,
                                check.names = FALSE))),
  if (!is.null(fine_run)) c(
    "",
    sprintf("A genome of %s bins (twice as fine) on %d workers: %.1f s, %d chromosomes ok; largest worker peak %.0f MB.",
            format(fine_run$bins, big.mark = ","), fine_run$workers, fine_run$seconds, fine_run$ok,
            fine_run$max_worker_peak_mb))
)
writeLines(md, file.path(out, "results.md"))
cat(md, sep = "\n")
