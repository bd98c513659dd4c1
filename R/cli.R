# The command line, exec/quadrift-segment: a shell over segment_file().
# This file only parses the arguments, sets the plan of --workers, shows the
# progress and maps errors to exit codes; what is read, segmented and
# written is segment_file()'s (R/batch-file.R).

cli_usage <- "Usage: quadrift-segment [options] [FILE]

Segments the Hi-C contact map in FILE into domains, chromosome by
chromosome, and writes for each chromosome <prefix>.<chrom>.domains.bed
(BED12+), .domains.bedpe (Juicebox/HiGlass), .boundaries.bed,
.score.bedgraph (the boundary score of every bin edge) and .blocks.tsv,
all 0-based, half-open, in bp, and for the whole file the
same three browser files, <prefix>.chrom.sizes and <prefix>.status.tsv.
FILE is a .cool or .mcool, a .hic, a HiC-Pro .matrix (with its _abs.bed,
beside it or in HiC-Pro's raw/<res>/ for an iced/<res>/ matrix), a text
file of chrom1 start1 end1 chrom2 start2 end2 count lines, a TopDom
N x (N+3) matrix, or an RDS of a contact map; text may be compressed
(gzip, bzip2, xz). A plain matrix without coordinates (CSV, TSV, i j count
triplets, TopDom's N x N, an RDS of a matrix) is segmented whole into
<prefix>.blocks.tsv and <prefix>.breaks.csv, or, with one --chrom and
--resolution, as that chromosome; without FILE, the bundled example
matrix is.

Options (--opt value and --opt=value alike):
  --format NAME         auto (default), cool, hic, hicpro, pairs, triplets,
                        topdom, dense or rds
  --chrom NAME          a chromosome to segment; repeat it or separate names
                        with commas (default: every chromosome of FILE)
  --region REGION       one chromosome (chrIV) or a region of one
                        (chrIV:100,000-600,000: 0-based, half-open bp)
  --resolution BP       the bin size, for files with several (.mcool, .hic);
                        with one --chrom, it names the bins of a matrix
                        without coordinates (TopDom's N x N nij.chr19)
  --bins FILE           the bins of a HiC-Pro matrix (<name>_abs.bed), when
                        it is not where HiC-Pro puts it
  --normalization NAME  balanced (default when the file has weights), raw,
                        none (the values as given: never balanced again),
                        or a normalization of the file (weight, KR, VC, ...)
  --model NAME          domains (default for contact maps) or grid (default
                        for plain matrices)
  --band BINS           read and model only pixels with |i - j| < BINS, a
                        whole number >= 2 or Inf (default: 2 Mb in bins)
  --max-size BINS       the longest domain (default: 2 Mb in bins)
  --min-size BINS       the shortest domain (default: 2)
  --k N                 exactly N domains per chromosome (default: the
                        criterion chooses)
  --penalty X           multiplies the criterion's penalty: above 1 fewer
                        domains, below 1 more (default: 1)
  --transform NAME      log1p, log or none (default: the model's choice for
                        contact maps, none for plain matrices)
  --max-memory GB       the memory the domain model may use per chromosome
                        (default: 4); a --band that needs more is refused,
                        the default band is narrowed to fit
  --levels L            nested domains: L levels (1 to L, finer above 1), or
                        a range such as 0:2 (coarser below 1); every level
                        goes to the .domains.bed and .domains.bedpe files
  --stability R         measure the stability of every boundary on R maps of
                        half the depth drawn from the counts (seed 1); written
                        as the last column of .boundaries.bed
  --score NAME          the BED score columns: default (domain level,
                        boundary strength) or stability (0 to 1000)
  --workers N           segment the chromosomes on N local worker processes
                        (default: one after the other in this process)
  --prefix NAME         start of the output names (default: FILE without its
                        extension, or 'example')
  --out-dir DIR         directory of the outputs (default: the current one)
  --plot [TYPE]         also write a picture of each map (<...>.png): square
                        (the default) or triangle (the map turned by 45
                        degrees, as genome browsers show it)
  --quiet               print nothing but errors and warnings
  --trust-rds           read an RDS file that holds more than data (R < 4.4
                        checks RDS files first: a crafted one can run code
                        there, CVE-2024-27322)
  -h, --help            show this help

The default band and longest domain are 2 Mb, but never fewer than 5 bins
(at coarse resolutions 2 Mb is one or two bins); a --band or --max-size
below 5 bins is warned about. A chromosome with nothing to segment (no
contacts, every bin masked, fewer bins with data than the shortest domain:
a one-bin chrM, an empty contig) is reported as skipped, with the reason,
and does not count as a failure.

A chromosome name goes into file names with every byte other than
letters, digits and . _ - + written %XX (hexadecimal; a leading dot too),
so that chr1 stays chr1, 'a|b' becomes a%7Cb and '../x' %2E.%2Fx: outputs
are never written outside the output directory. Names that are empty,
repeated, or hold a control character (tab, newline) are refused.

Outputs are written to a staging directory inside the output directory and
renamed into place only when complete, so a failure leaves the files that
were there before unchanged and no partial file behind.

Exit status: 0 success (chromosomes skipped included); 1 the input or an
option cannot be used, or a chromosome failed; 2 an output could not be
written; 128+N when stopped by signal N (143 for SIGTERM, 130 for SIGINT)."

plot_types <- c("square", "triangle")

# The command's entry (inst/scripts/quadrift-segment.R, run by the shell
# exec/quadrift-segment): returns the exit status. R watches its shell: when
# the shell is gone (killed, even with SIGKILL), R is interrupted, and
# removes the shell's work directory itself, which no one else would.
cli_entry <- function(args) {
  shell <- suppressWarnings(as.integer(Sys.getenv("QUADRIFT_PARENT_PID")))
  if (!is.na(shell) && shell > 1) native_watch_parent(shell)
  tryCatch(cli_progress_main(args), interrupt = function(i) {
    if (isTRUE(native_parent_gone())) {
      remove_work_dir(Sys.getenv("QUADRIFT_WORK_DIR"))
      cat("quadrift-segment: stopped because its shell ended; no output was left half-written\n",
          file = stderr())
    }
    130L
  })
}

# The shell's work directory (its staging registry and R's TMPDIR), once R
# knows that the shell will not remove it. An interrupt never comes in the
# middle of a commit (see commit_staged()), and stage_outputs() removed its
# staging directory on the way out.
remove_work_dir <- function(work) {
  if (nzchar(work) && grepl("^quadrift-", basename(work)) && file.exists(file.path(work, "staging-registry"))) {
    unlink(work, recursive = TRUE)
  }
}

# Progress of the command line, on stderr: on a terminal, a bar that moves
# with the maps of a file and the steps of a long path fit; elsewhere (a log
# file, a pipe, a batch job's output) a line every few seconds, which a log
# can keep. --quiet shows none.
cli_progress_main <- function(args, terminal = isatty(stderr())) {
  if ("--quiet" %in% args) return(cli_main(args))
  handler <- if (terminal) progressr::handler_txtprogressbar(file = stderr(), enable = TRUE) else
    progress_lines()
  progressr::with_progress(
    cli_main(args), handlers = handler, enable = TRUE, delay_stdout = FALSE,
    delay_conditions = character(0)
  )
}

# The command line under its progress: returns the exit status. Messages name the
# command's options, not the R arguments (see render_terms()).
cli_main <- function(args) {
  old <- options(quadrift.message_style = "cli")
  on.exit(options(old), add = TRUE)
  say_error <- function(msg) cat("quadrift-segment: error: ", msg, "\n", sep = "", file = stderr())
  opts <- tryCatch(parse_cli_args(args), error = function(e) {
    say_error(error_text("cli_usage", conditionMessage(e)))
    NULL
  })
  if (is.null(opts)) return(1L)
  if (isTRUE(opts$help)) {
    cat(cli_usage, "\n", sep = "")
    return(0L)
  }
  workers <- opts$workers
  opts$workers <- NULL
  if (!is.null(opts$max_memory)) {
    options(quadrift.max_memory = opts$max_memory)
    opts$max_memory <- NULL
  }
  # the resamples of --stability are the same on every run
  set.seed(1L)
  tryCatch({
    failed <- FALSE
    withCallingHandlers(
      with_workers(workers, do.call(segment_file, opts)),
      quadrift_failed_maps = function(w) {
        say_error(conditionMessage(w))
        failed <<- TRUE
        invokeRestart("muffleWarning")
      },
      warning = function(w) {
        cat("quadrift-segment: warning: ", conditionMessage(w), "\n", sep = "", file = stderr())
        invokeRestart("muffleWarning")
      })
    if (failed) 1L else 0L
  }, error = function(e) {
    say_error(conditionMessage(e))
    if (inherits(e, c("quadrift_write_failed", "quadrift_write_out_dir"))) 2L else 1L
  })
}

parse_cli_args <- function(args) {
  opts <- list()
  chroms <- character(0)
  i <- 1
  while (i <= length(args)) {
    a <- args[i]
    if (a == "-h") a <- "--help"
    if (startsWith(a, "--")) {
      name <- sub("=.*$", "", substring(a, 3))
      inline <- if (grepl("=", a, fixed = TRUE)) sub("^[^=]*=", "", a) else NULL
      if (name %in% names(cli_flags)) {
        if (!is.null(inline)) stop_quadrift("cli_flag_value", paste0("--", name))
        if (name == "help") return(list(help = TRUE))
        opts[[cli_flags[[name]]]] <- TRUE
      } else if (name == "plot") {
        # --plot, --plot triangle, --plot=square
        if (is.null(inline) && i < length(args) && args[i + 1] %in% plot_types) {
          i <- i + 1
          inline <- args[i]
        }
        opts$plot <- if (is.null(inline)) TRUE else check_choice(inline, plot_types, "plot")
      } else if (name %in% names(cli_valued)) {
        if (is.null(inline)) {
          if (i == length(args)) stop_quadrift("cli_option_value", paste0("--", name))
          i <- i + 1
          inline <- args[i]
        }
        if (name == "chrom") chroms <- c(chroms, strsplit(inline, ",", fixed = TRUE)[[1]]) else
          opts[[cli_valued[[name]]]] <- inline
      } else {
        stop_quadrift("cli_unknown_option", paste0("--", name), closest_option(name))
      }
    } else if (startsWith(a, "-") && a != "-") {
      stop_quadrift("cli_unknown_option", a, closest_option(sub("^-+", "", a)))
    } else if (is.null(opts$file)) {
      opts$file <- a
    } else {
      stop_quadrift("cli_two_files")
    }
    i <- i + 1
  }
  chroms <- trimws(chroms[nzchar(trimws(chroms))])
  if (length(chroms)) opts$chrom <- unique(chroms)
  if (!is.null(opts$region)) {
    if (!is.null(opts$chrom)) stop_quadrift("cli_region_and_chrom")
    region <- parse_region(opts$region)
    opts$region <- NULL
    opts[c("chrom", "start", "end")] <- region
  }
  for (arg in c("resolution", "band", "max_size", "min_size", "k", "penalty", "max_memory", "stability")) {
    if (!is.null(opts[[arg]])) opts[[arg]] <- cli_number(opts[[arg]], arg)
  }
  if (!is.null(opts$score)) check_choice(opts$score, score_choices, "score")
  if (!is.null(opts$workers)) opts$workers <- cli_workers(opts$workers)
  if (!is.null(opts$max_memory) && !(is.finite(opts$max_memory) && opts$max_memory > 0)) {
    stop_quadrift("bad_max_memory", describe_value(opts$max_memory))
  }
  if (!is.null(opts$levels)) opts$levels <- cli_levels(opts$levels)
  if (!is.null(opts$model)) check_choice(opts$model, c("domains", "grid"), "model")
  if (!is.null(opts$transform)) check_choice(opts$transform, file_transforms, "transform")
  if (!is.null(opts$format)) check_choice(opts$format, c("auto", contact_formats), "format")
  # the rest is checked by segment_file(), before any reading
  opts
}

# A number given on the command line; "1,000" and "10kb" style suffixes are
# not numbers, but thousands separators are.
cli_number <- function(text, arg) {
  value <- suppressWarnings(as.numeric(gsub(",", "", text)))
  if (is.na(value)) stop_quadrift("not_number", arg, describe_value(text))
  value
}

# The levels of --levels: "3" or a range "0:2" (checked by segmentation()).
cli_levels <- function(text) {
  m <- regmatches(text, regexec("^(-?[0-9]+):(-?[0-9]+)$", text))[[1]]
  levels <- if (length(m)) seq(as.numeric(m[2]), as.numeric(m[3])) else cli_number(text, "levels")
  domain_levels_arg(levels)
}

# "chr1:1,000,000-2,000,000" as list(chrom, start, end), and "chr1" (a
# whole chromosome) as list(chrom, NULL, NULL). A name with colons but no
# numeric end (HLA-A*01:01:01:01) is a chromosome name.
parse_region <- function(text) {
  if (!nzchar(text)) stop_quadrift("cli_region", text)
  if (!grepl(":[0-9,]*-?[0-9,]*$", text)) return(list(text, NULL, NULL))
  m <- regmatches(text, regexec("^(.+):([0-9,]+)-([0-9,]+)$", text))[[1]]
  if (!length(m)) stop_quadrift("cli_region", text)
  list(m[2], as.numeric(gsub(",", "", m[3])), as.numeric(gsub(",", "", m[4])))
}

closest_option <- function(name) {
  known <- c(names(cli_valued), names(cli_flags), names(cli_optional))
  d <- utils::adist(name, known, ignore.case = TRUE)[1, ]
  # a prefix of a known option is the likeliest slip
  prefix <- which(startsWith(known, name) & nzchar(name))
  best <- if (length(prefix)) prefix[1] else which.min(d)
  if (!length(prefix) && d[best] > max(2, nchar(name) / 2)) return("; run with --help for the options")
  sprintf("; did you mean --%s?", known[best])
}

# The number of workers of --workers: a whole number >= 1.
cli_workers <- function(text) {
  value <- suppressWarnings(as.numeric(text))
  if (is.na(value) || value < 1 || value != floor(value) || !is.finite(value)) {
    stop_quadrift("not_size", "workers", describe_value(text))
  }
  as.integer(value)
}

# Runs `expr` on `workers` local worker processes (the command line's
# --workers; see start_workers()), restoring the plan in force afterwards.
with_workers <- function(workers, expr) {
  if (is.null(workers)) return(expr)
  if (!requireNamespace("future", quietly = TRUE)) stop_quadrift("cli_no_future")
  cluster <- start_workers(workers)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  old <- future::plan(future::cluster, workers = cluster)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expr
}

# A progressr handler that writes one line per update, at most one every
# `interval` seconds (and one at the end): how far the work is, the last map
# done and the time since the start.
progress_lines <- function(interval = getOption("quadrift.progress_lines", 5), file = stderr()) {
  started <- NULL
  say <- function(config, state, final = FALSE) {
    if (is.null(started)) started <<- proc.time()[["elapsed"]]
    done <- state$step
    total <- config$max_steps
    last <- if (length(state$message) && nzchar(state$message)) sprintf(", last %s", state$message) else ""
    cat(sprintf("quadrift-segment: %s of %s done (%d%%)%s, %.0f s%s\n", format(done, big.mark = ","),
                format(total, big.mark = ","), as.integer(floor(100 * done / max(total, 1))), last,
                proc.time()[["elapsed"]] - started, if (final) ", finished" else ""),
        file = file)
  }
  reporter <- list(
    initiate = function(config, state, progression, ...) started <<- proc.time()[["elapsed"]],
    update = function(config, state, progression, ...) if (state$step > 0) say(config, state),
    finish = function(config, state, progression, ...) say(config, state, final = TRUE)
  )
  progressr::make_progression_handler("quadrift_lines", reporter, enable = TRUE, interval = interval,
                                      intrusiveness = 0, target = "terminal")
}
