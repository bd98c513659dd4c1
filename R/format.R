# The text of the output files (blocks.tsv in the column order of BEDPE): tab-separated lines, coordinates 0-based and
# half-open in bp, numbers at 10 significant digits; and what the command prints.

output_header <- function(seg) {
  # format() pads strings to a common width whatever `trim` says
  field <- function(x) {
    if (is.null(x) || length(x) == 0 || all(is.na(x))) return("NA")
    # names and file names are data: no control character may end the line
    escape_controls(paste(if (is.character(x)) x else format(x, scientific = FALSE, trim = TRUE), collapse = ","))
  }
  sprintf("# quadrift %s; model: %s; method: %s; resolution: %s; normalization: %s; transform: %s; chrom: %s; source: %s; coordinates: 0-based, half-open (bp)",
          utils::packageVersion("quadrift"), field(seg$model), field(seg$method), field(seg$resolution),
          field(seg$normalization), field(seg$transform), field(seg$chrom), field(seg$file))
}

number_text <- function(x) ifelse(is.na(x), "NA", sprintf("%.10g", x))

tab_lines <- function(...) do.call(paste, c(list(...), sep = "\t"))

# The score columns: "default" (the level of a domain, the strength of a
# boundary) or "stability".
score_choices <- c("default", "stability")

# BED6+: chrom start end name score strand level.
bed_domains <- function(d, score = "default") {
  d <- d[d$kind == "domain", , drop = FALSE]
  if (!nrow(d)) return(character(0))
  tab_lines(d$chrom, format_bp(d$start), format_bp(d$end), domain_names(d), domain_score(d, score), ".",
            number_text(d$level))
}

# chrom1 x1 x2 chrom2 y1 y2 name score: the square of each domain.
bedpe_domains <- function(d, score = "default") {
  d <- d[d$kind == "domain", , drop = FALSE]
  header <- "#chrom1\tx1\tx2\tchrom2\ty1\ty2\tname\tscore"
  if (!nrow(d)) return(header)
  c(header, tab_lines(d$chrom, format_bp(d$start), format_bp(d$end), d$chrom, format_bp(d$start),
                      format_bp(d$end), domain_names(d), domain_score(d, score)))
}

domain_score <- function(d, score) if (score == "stability") stability_score(d$stability) else bed_score(d$level)

# chrom start end name score; with stabilities BED6+, a strand (".") and a
# stability column, named by a comment line.
bed_boundaries <- function(b, score = "default") {
  stable <- !is.null(b$stability)
  if (!nrow(b)) return(if (stable) boundary_columns)
  value <- if (score == "stability") stability_score(b$stability) else number_text(b$strength)
  lines <- tab_lines(b$chrom, format_bp(b$start), format_bp(b$end), sprintf("boundary_%d", seq_len(nrow(b))),
                     value)
  if (!stable) return(lines)
  c(boundary_columns, tab_lines(lines, ".", number_text(b$stability)))
}

boundary_columns <- "#chrom\tstart\tend\tname\tscore\tstrand\tstability"

# A stability (0..1) as a BED score (0..1000); none is 0.
stability_score <- function(s) as.integer(round(1000 * ifelse(is.na(s), 0, s)))

# Numbered within each chromosome, so that a genome-wide file names a domain
# as its chromosome's file does.
domain_names <- function(d) sprintf("%s_domain_%d", d$chrom, stats::ave(seq_along(d$chrom), d$chrom, FUN = seq_along))

# BED scores are whole numbers 0..1000: the level scaled over the file's
# domains (500 when they are all equal).
bed_score <- function(level) {
  r <- range(level, na.rm = TRUE)
  if (!all(is.finite(r)) || r[1] == r[2]) return(rep(500L, length(level)))
  as.integer(round(1000 * (level - r[1]) / (r[2] - r[1])))
}

tsv_blocks <- function(seg) {
  b <- seg$blocks
  cols <- list(row_start = b$row_start, row_end = b$row_end, col_start = b$col_start, col_end = b$col_end)
  head <- names(cols)
  if (!is.null(seg$bins)) {
    bins <- seg$bins
    cols <- c(list(chrom1 = bins$chrom[b$row_start], start1 = format_bp(bins$start[b$row_start]),
                   end1 = format_bp(bins$end[b$row_end]), chrom2 = bins$chrom[b$col_start],
                   start2 = format_bp(bins$start[b$col_start]), end2 = format_bp(bins$end[b$col_end])), cols)
    head <- c("chrom1", "start1", "end1", "chrom2", "start2", "end2", "bin_row_start", "bin_row_end",
              "bin_col_start", "bin_col_end")
  }
  cols <- c(cols, list(cells = b$cells, mean = number_text(b$mean)))
  c(paste(c(head, "cells", "mean"), collapse = "\t"), do.call(tab_lines, unname(cols)))
}

# breaks.csv: the first row or column of every segment after the first.
csv_breaks <- function(seg) {
  c("axis,position", sprintf("row,%d", seg$row_breaks), sprintf("col,%d", seg$col_breaks))
}

# What the command prints for one map segmented.
report_map <- function(label, map, seg, files) {
  cat(sprintf("input: %s, %d x %d bins", label, seg$dim[1], seg$dim[2]))
  if (!is.null(map) && !is.na(map$resolution)) cat(sprintf(" of %s bp", format_bp(map$resolution)))
  if (!is.null(map)) cat(sprintf(", %s", map$normalization))
  cat("\n")
  if (!is.null(seg$domains_table)) {
    d <- seg$domains_table
    cat(sprintf("model %s: %s, %s\n", seg$model, plural(sum(d$kind == "domain"), "domain"), plural(sum(d$kind == "gap"), "gap")))
    if (!is.null(seg$bins)) {
      dom <- domains(seg)
      dom <- dom[dom$kind == "domain", , drop = FALSE]
      if (nrow(dom)) cat(sprintf("  %s:%s-%s\n", dom$chrom, format_bp(dom$start), format_bp(dom$end)), sep = "")
    }
  } else {
    cat(sprintf("model %s: %d x %d blocks\n", seg$model, length(seg$row_breaks) + 1, length(seg$col_breaks) + 1))
    cat("row breaks:   ", format_breaks(seg$row_breaks), "\n", sep = "")
    cat("column breaks:", format_breaks(seg$col_breaks), "\n", sep = "")
  }
  if (!is.null(seg$stability)) cat(stability_summary(seg), "\n", sep = "")
  cat(sprintf("written: %s\n", files), sep = "")
}

plural <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1) "" else "s")

status_lines <- function(st) {
  clean <- function(x) ifelse(is.na(x), "", gsub("[\t\r\n]+", " ", x))
  c(paste("chrom", "bins", "domains", "status", "seconds", "message", sep = "\t"),
    tab_lines(clean(escape_controls(st$map)), ifelse(is.na(st$bins), "NA", st$bins), ifelse(is.na(st$domains), "NA", st$domains),
              st$status, sprintf("%.3f", st$seconds), clean(st$message)))
}

report_genome <- function(file, batch, files, genome_files) {
  st <- batch$status
  cat(sprintf("input: %s, %d chromosome%s, %d bins\n", file, nrow(st), if (nrow(st) == 1) "" else "s",
              sum(st$bins, na.rm = TRUE)))
  print(batch)
  cat(sprintf("written: %d files in %s\n", length(files), dirname(genome_files[[1]])))
  cat(sprintf("  %s\n", basename(genome_files)), sep = "")
}
