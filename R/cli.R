#' Segment a matrix file and write the breakpoints and a picture
#'
#' Reads a dense square matrix from a CSV, TSV or RDS file (or takes the
#' bundled \code{\link{example_map}} when \code{file} is \code{NULL}), fits
#' the path, chooses a step with \code{\link{select_step}} and writes two
#' files into \code{out_dir}: \code{<prefix>-breaks.csv}, the breakpoints
#' (columns \code{axis}, \code{"row"} or \code{"col"}, and \code{position},
#' the first row or column of a new segment), and
#' \code{<prefix>-segmentation.png}, the heatmap with the blocks. Both are
#' written to temporary files first and renamed only when both are complete,
#' so a failure leaves no partial output. This is what the command-line
#' entry \code{exec/quadrift-segment} of the installed package runs.
#'
#' Text files hold one matrix row per line, the fields separated by commas
#' (\file{.csv}), tabs (\file{.tsv}, \file{.tab}) or, for other extensions,
#' by tabs, commas or white space as the first line shows. A first line with
#' a field that is neither a number nor empty is a header; a header whose
#' first field is empty, or that has one field fewer than the data lines (as
#' \code{write.csv} writes them), means the first column holds row names.
#' Every other field must be a number. An RDS file holds a matrix, a sparse \code{Matrix} or a data
#' frame of (row, col, value) triplets, as \code{\link{quadrift}} accepts.
#' Missing values (\code{NA}) and infinities are read, then refused by the
#' fit.
#'
#' @param file the input file, or \code{NULL} for the bundled example (the
#'   \code{log1p} of \code{example_map$counts}).
#' @param out_dir the directory for the two output files (created if
#'   missing).
#' @param prefix the start of the output file names; by default the input
#'   file name without its extension, or \code{"example"}.
#' @param criterion the criterion of \code{\link{select_step}}.
#' @param max_breaks,max_active the limits of \code{\link{quadrift}}.
#' @param log1p if \code{TRUE}, the data are replaced by \code{log1p(data)}
#'   before the fit, as suits counts.
#' @param quiet if \code{FALSE}, the result and the output paths are printed.
#' @return Invisibly, a list with the \code{fit}, the \code{selection}, the
#'   \code{segmentation} and the two output \code{files}.
#' @examples
#' out <- tempfile()
#' res <- segment_file(out_dir = out)
#' read.csv(res$files[["breaks"]])
#' @export
segment_file <- function(file = NULL, out_dir = ".", prefix = NULL, criterion = "bic",
                         max_breaks = NULL, max_active = NULL, log1p = FALSE, quiet = FALSE) {
  check_choice(criterion, c("bic", "ebic", "slope"), "criterion")
  check_flag(log1p, "log1p")
  if (is.null(file)) {
    data <- log1p(bundled_example()$counts)
    label <- "bundled example (log1p of example_map$counts)"
    if (is.null(prefix)) prefix <- "example"
  } else {
    data <- read_matrix_file(file)
    if (log1p) data <- log1p(as_data_matrix(data, arg = basename(file)))
    label <- if (log1p) sprintf("%s (log1p)", file) else file
    if (is.null(prefix)) prefix <- sub("\\.[^.]*$", "", basename(file))
  }
  Y <- as_data_matrix(data, arg = if (is.null(file)) "example_map" else basename(file))
  fit <- quadrift(Y, max_breaks = max_breaks, max_active = max_active)
  fit$call <- quote(quadrift(Y))
  selection <- select_step(fit, criterion)
  seg <- segmentation(fit, model = "grid", method = "path", criterion = criterion,
                      step = selection$step)
  files <- write_outputs(fit, seg, selection, out_dir, prefix)
  if (!quiet) report_result(label, fit, selection, seg, files)
  invisible(list(fit = fit, selection = selection, segmentation = seg, files = files))
}

bundled_example <- function() {
  env <- new.env()
  utils::data("example_map", package = "quadrift", envir = env)
  env$example_map
}

report_result <- function(label, fit, selection, seg, files) {
  cat(sprintf("input: %s, %d x %d\n", label, fit$n, fit$n))
  cat(sprintf("path: %d steps, stopped by %s\n", length(fit$Lambda), stop_description(fit)))
  cat(sprintf("selected by %s: step %d, %d x %d blocks\n", selection$criterion, selection$step,
              length(seg$row_breaks) + 1, length(seg$col_breaks) + 1))
  cat("row breaks:   ", format_breaks(seg$row_breaks), "\n", sep = "")
  cat("column breaks:", format_breaks(seg$col_breaks), "\n", sep = "")
  cat(sprintf("breakpoints written to %s\n", files[["breaks"]]))
  cat(sprintf("picture written to     %s\n", files[["png"]]))
}

# Writes both outputs next to their final names and renames them only when
# both are complete.
write_outputs <- function(fit, seg, selection, out_dir, prefix) {
  if (!dir.exists(out_dir)) dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(out_dir) || file.access(out_dir, 2) != 0) stop_quadrift("cli_out_dir", out_dir)
  out_dir <- normalizePath(out_dir)
  final <- c(breaks = file.path(out_dir, paste0(prefix, "-breaks.csv")),
             png = file.path(out_dir, paste0(prefix, "-segmentation.png")))
  staged <- c(breaks = tempfile(".quadrift-", out_dir, ".csv"),
              png = tempfile(".quadrift-", out_dir, ".png"))
  on.exit(unlink(staged[file.exists(staged)]), add = TRUE)

  breaks <- data.frame(axis = c(rep("row", length(seg$row_breaks)), rep("col", length(seg$col_breaks))),
                       position = c(seg$row_breaks, seg$col_breaks))
  utils::write.csv(breaks, staged[["breaks"]], row.names = FALSE, quote = FALSE)

  grDevices::png(staged[["png"]], width = 720, height = 720, res = 110)
  device <- grDevices::dev.cur()
  tryCatch(plot(fit, type = "segmentation", step = seg$step, criterion = selection$criterion),
           finally = grDevices::dev.off(device))

  renamed <- suppressWarnings(file.rename(staged, final))
  if (!all(renamed)) {
    unlink(final[renamed])
    stop_quadrift("cli_out_dir", out_dir)
  }
  final
}

# Reads a matrix from a CSV/TSV/RDS file, with messages that name the file.
read_matrix_file <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_quadrift("cli_file_name", describe_value(file))
  }
  if (!file.exists(file)) stop_quadrift("cli_missing_file", file)
  if (dir.exists(file)) stop_quadrift("cli_unreadable", file, "it is a directory")
  if (file.access(file, 4) != 0) stop_quadrift("cli_unreadable", file, "permission denied")
  if (grepl("\\.rds$", file, ignore.case = TRUE)) {
    obj <- tryCatch(readRDS(file), error = function(e) {
      stop_quadrift("cli_unreadable", file, conditionMessage(e))
    })
    if (!(is.matrix(obj) || inherits(obj, "Matrix") || is.data.frame(obj))) {
      stop_quadrift("cli_rds_type", file, class(obj)[1])
    }
    return(obj)
  }
  read_text_matrix(file)
}

read_text_matrix <- function(file) {
  lines <- tryCatch(readLines(file, warn = FALSE), error = function(e) {
    stop_quadrift("cli_unreadable", file, conditionMessage(e))
  }, warning = function(w) stop_quadrift("cli_unreadable", file, conditionMessage(w)))
  if (!all(validEnc(lines))) stop_quadrift("cli_unreadable", file, "it is not a text file")
  lines <- sub("\r$", "", lines)
  line_no <- which(nzchar(trimws(lines)))
  if (length(line_no) == 0) stop_quadrift("cli_empty_file", file)
  lines <- lines[line_no]

  fields <- split_fields(lines, field_separator(file, lines[1]))
  is_number <- function(f) !is.na(suppressWarnings(as.numeric(f))) | f %in% c("NA", "NaN", "Inf", "-Inf")
  # a header has a field that is neither a number nor empty (write.csv
  # leaves the row-name column's title empty)
  if (any(!is_number(fields[[1]]) & nzchar(fields[[1]]))) {
    header <- fields[[1]]
    fields <- fields[-1]
    line_no <- line_no[-1]
    if (length(fields) == 0) stop_quadrift("cli_empty_file", file)
    widths <- lengths(fields)
    if (header[1] == "" || length(header) == widths[1] - 1) {
      fields <- lapply(fields, `[`, -1)
    }
  }
  widths <- lengths(fields)
  if (any(widths != widths[1])) {
    bad <- which(widths != widths[1])[1]
    stop_quadrift("cli_ragged", file, line_no[bad], widths[bad], line_no[1], widths[1])
  }
  values <- matrix(unlist(fields), nrow = length(fields), byrow = TRUE)
  numbers <- suppressWarnings(as.numeric(values))
  bad <- which(!is_number(values))
  if (length(bad)) {
    first <- arrayInd(bad[1], dim(values))
    stop_quadrift("cli_non_numeric", file, values[bad[1]], line_no[first[1]], first[2])
  }
  matrix(numbers, nrow = nrow(values))
}

field_separator <- function(file, first_line) {
  if (grepl("\\.csv$", file, ignore.case = TRUE)) return(",")
  if (grepl("\\.(tsv|tab)$", file, ignore.case = TRUE)) return("\t")
  if (grepl("\t", first_line)) return("\t")
  if (grepl(",", first_line)) return(",")
  "whitespace"
}

split_fields <- function(lines, sep) {
  parts <- if (sep == "whitespace") strsplit(trimws(lines), "[[:space:]]+") else
    strsplit(lines, sep, fixed = TRUE)
  # strsplit drops a trailing empty field; keep it so a dangling separator
  # shows up as an empty (non-numeric) value
  if (sep != "whitespace") {
    dangling <- endsWith(lines, sep)
    parts[dangling] <- lapply(parts[dangling], c, "")
  }
  lapply(parts, function(p) gsub("^[[:space:]\"']+|[[:space:]\"']+$", "", p))
}

cli_usage <- "Usage: quadrift-segment [options] [FILE]

Segments the square matrix in FILE (CSV, TSV or RDS) into blocks, or the
bundled example contact map when FILE is not given, and writes
<prefix>-breaks.csv and <prefix>-segmentation.png.

Options:
  --out-dir DIR       directory for the outputs (default: the current one)
  --prefix NAME       start of the output names (default: FILE without its
                      extension, or 'example')
  --criterion NAME    bic (default), ebic or slope
  --max-breaks N      limit of the path on distinct break rows and columns
  --max-active N      limit of the path on active change points
  --log1p             fit log1p of the data (for counts)
  -h, --help          show this help

Exit status: 0 on success, 1 when the input cannot be used, 2 for a usage error."

# The command-line entry: returns the exit status.
cli_main <- function(args) {
  say_error <- function(msg) {
    cat("quadrift-segment: error: ", msg, "\n", sep = "", file = stderr())
  }
  opts <- tryCatch(parse_cli_args(args), error = function(e) {
    say_error(error_text("cli_usage", conditionMessage(e)))
    NULL
  })
  if (is.null(opts)) return(2L)
  if (isTRUE(opts$help)) {
    cat(cli_usage, "\n", sep = "")
    return(0L)
  }
  tryCatch({
    do.call(segment_file, opts)
    0L
  }, error = function(e) {
    say_error(conditionMessage(e))
    1L
  })
}

parse_cli_args <- function(args) {
  opts <- list(file = NULL)
  valued <- c("--out-dir" = "out_dir", "--prefix" = "prefix", "--criterion" = "criterion",
              "--max-breaks" = "max_breaks", "--max-active" = "max_active")
  i <- 1
  while (i <= length(args)) {
    a <- args[i]
    if (a %in% c("-h", "--help")) return(list(help = TRUE))
    if (a == "--log1p") {
      opts$log1p <- TRUE
    } else if (a %in% names(valued)) {
      if (i == length(args)) stop_quadrift("cli_option_value", a)
      opts[[valued[[a]]]] <- args[i + 1]
      i <- i + 1
    } else if (startsWith(a, "-") && a != "-") {
      stop_quadrift("cli_unknown_option", a)
    } else if (is.null(opts$file)) {
      opts$file <- a
    } else {
      stop_quadrift("cli_two_files")
    }
    i <- i + 1
  }
  for (limit in c("max_breaks", "max_active")) {
    if (!is.null(opts[[limit]])) {
      value <- suppressWarnings(as.numeric(opts[[limit]]))
      check_count(if (is.na(value)) opts[[limit]] else value, limit)
      opts[[limit]] <- value
    }
  }
  if (!is.null(opts$criterion)) check_choice(opts$criterion, c("bic", "ebic", "slope"), "criterion")
  opts
}
