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
          utils::packageVersion("quadrift"), field(seg$model), field(seg$method),
          if (length(seg$resolution) == 1 && is.na(seg$resolution) && !is.null(seg$bins)) "variable" else
            field(seg$resolution),
          field(seg$normalization), field(seg$transform), field(seg$chrom), field(seg$file))
}

number_text <- function(x) ifelse(is.na(x), "NA", sprintf("%.10g", x))

tab_lines <- function(...) do.call(paste, c(list(...), sep = "\t"))

# The score column: "default" (a domain's contrast, a boundary's strength)
# or "stability".
score_choices <- c("default", "stability")

# The browser files (.bed, .bedpe) start with one line, '#' and the
# tab-separated names of their columns, and hold no other comment line:
# Juicebox takes the first line of a BEDPE as its header and refuses a line
# with more fields, HiGlass's clodius drops exactly one first line (with
# --has-header), bedtools (with -header) and pyGenomeTracks pass '#' lines
# over. The provenance of a run is in its blocks table. The BED files are
# BED12, one block per interval: pyGenomeTracks reads columns 7 to 12 by
# their BED meaning (whole numbers, a colour, blocks) and warns at anything
# else, so the model's own numbers follow the twelfth column.
bed_columns <- c("chrom", "start", "end", "name", "score", "strand", "thickStart", "thickEnd",
                 "itemRgb", "blockCount", "blockSizes", "blockStarts")
# Juicebox reads column 11 as the colour and columns 12 on as attributes
# named by the header.
bedpe_columns <- c("chr1", "x1", "x2", "chr2", "y1", "y2", "name", "score", "strand1", "strand2",
                   "color")
feature_color <- "0,0,255"

# The model's own numbers, written after the standard columns under their
# names in domains() and boundaries(), in this order, when the table has
# them (`tier`, the level of the nesting, only for a segmentation with
# several levels). A domain always has two (`contrast` is its level minus the
# background it is scored against), so a BEDPE never has exactly 12
# columns, which bedtools would take for BED12 and fail on.
extra_columns <- list(domains = c("level", "contrast", "stability", "tier"), boundaries = c("strength", "stability"))

# The score column: a whole number 0..1000, never NA, on one fixed scale for
# every chromosome and every run (a value below the scale, or missing,
# scores 0; one above it 1000):
#   contrast  (domains) 1000 (1 - exp(-d)), d the domain's level minus the
#             background on the scale of the fit: for the default log
#             scale, the share of the domain's contacts above background;
#   strength  (boundaries) 100 per noise standard deviation, 1000 from 10 on;
#   stability 1000 times the share of resamples.
score_scales <- list(contrast = function(x) 1000 * (1 - exp(-x)),
                     strength = function(x) 100 * x,
                     stability = function(x) 1000 * x)

bed_score <- function(x, scale) {
  v <- score_scales[[scale]](as.numeric(x))
  v[is.na(v) | v < 0] <- 0
  as.integer(round(pmin(v, 1000)))
}

column_text <- function(x) if (is.numeric(x) && !is.integer(x)) number_text(x) else
  ifelse(is.na(x), "NA", as.character(x))

header_line <- function(columns) paste0("#", paste(columns, collapse = "\t"))

present_extras <- function(d, what) intersect(extra_columns[[what]], names(d))

# BED12+: one block from start to end, then the extra columns.
bed_lines <- function(d, name, score, what) {
  extras <- present_extras(d, what)
  header <- header_line(c(bed_columns, extras))
  if (!nrow(d)) return(header)
  start <- format_bp(d$start)
  end <- format_bp(d$end)
  c(header, do.call(tab_lines, c(list(d$chrom, start, end, name, score, ".", start, end, feature_color,
                                       "1", format_bp(d$end - d$start), "0"),
                                 unname(lapply(d[extras], column_text)))))
}

# The domains of a segmentation as the browser files write them: the rows of
# domains() of kind "domain", with their name and score; every level, by
# start, with its tier, when there are several.
domain_rows <- function(seg, score = "default") {
  d <- domains(seg, level = NULL)
  d <- d[d$kind == "domain", , drop = FALSE]
  if (all(d$tier == 1L)) d$tier <- NULL else
    d <- d[order(match(d$chrom, unique(d$chrom)), d$start, method = "radix"), , drop = FALSE]
  d$name <- domain_names(d)
  d$contrast <- d$level - domain_background(seg, d)
  d$score <- if (score == "stability") bed_score(d$stability, "stability") else bed_score(d$contrast, "contrast")
  d
}

# What a domain's level is measured against: the domain model's background;
# for a grid, the mean of the blocks beside the domain's own in its rows
# (weighted by their cells).
domain_background <- function(seg, d) {
  if (!is.null(seg$domains_table)) return(rep(seg$background, nrow(d)))
  b <- seg$blocks
  vapply(d$bin_start, function(s) {
    row <- b[b$row_start == s & b$col_start != s, , drop = FALSE]
    k <- match(s, sort(unique(b$col_start)))
    cols <- sort(unique(b$col_start))[c(k - 1, k + 1)]
    beside <- row[row$col_start %in% cols & row$cells > 0, , drop = FALSE]
    if (!nrow(beside)) NA_real_ else sum(beside$mean * beside$cells) / sum(beside$cells)
  }, 0)
}

boundary_rows <- function(seg, score = "default") {
  b <- boundaries(seg)
  b$name <- sprintf("%s_boundary_%d", b$chrom, seq_len(nrow(b)))
  b$score <- if (score == "stability") bed_score(b$stability, "stability") else bed_score(b$strength, "strength")
  b
}

bed_domains <- function(d) bed_lines(d, d$name, d$score, "domains")

bed_boundaries <- function(b) bed_lines(b, b$name, b$score, "boundaries")

# chr1 x1 x2 chr2 y1 y2 name score strand1 strand2 color: the square of
# each domain, then the extra columns.
bedpe_domains <- function(d) {
  extras <- present_extras(d, "domains")
  header <- header_line(c(bedpe_columns, extras))
  if (!nrow(d)) return(header)
  start <- format_bp(d$start)
  end <- format_bp(d$end)
  c(header, do.call(tab_lines, c(list(d$chrom, start, end, d$chrom, start, end, d$name, d$score, ".", ".",
                                       feature_color),
                                 unname(lapply(d[extras], column_text)))))
}

# One table from the tables of several chromosomes (each a header line and
# its rows): the first header, then every table's rows in turn.
join_tables <- function(tables) {
  if (!length(tables)) return(character(0))
  c(tables[[1]][1], unlist(lapply(tables, function(t) t[-1]), use.names = FALSE))
}

# <stem>.chrom.sizes, as bedtools -g and UCSC tools read it.
chrom_sizes_lines <- function(chroms) tab_lines(escape_controls(chroms$chrom), format_bp(chroms$length))

# Numbered within each chromosome, so that a genome-wide file names a domain
# as its chromosome's file does.
domain_names <- function(d) {
  if (is.null(d$tier)) return(sprintf("%s_domain_%d", d$chrom, stats::ave(seq_along(d$chrom), d$chrom, FUN = seq_along)))
  sprintf("%s_level%d_domain_%d", d$chrom, d$tier,
          stats::ave(seq_along(d$chrom), d$chrom, d$tier, FUN = seq_along))
}

# The boundary score as bedGraph: a track line, then chrom start end score
# for the edges with a score.
bedgraph_score <- function(s) {
  s <- s[!is.na(s$score), , drop = FALSE]
  c("track type=bedGraph name=\"boundary score\"",
    if (nrow(s)) tab_lines(s$chrom, format_bp(s$start), format_bp(s$end), number_text(s$score)))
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

# The status line of every map, then the reasons of those skipped and the
# errors of those that failed.
print_batch_status <- function(st, what) {
  cat(sprintf("Segmentation of %s: %s\n", plural(nrow(st), what), status_counts(st$status)))
  table <- st[, intersect(c("map", "bins", "domains", "blocks", "status", "seconds"), names(st))]
  table$seconds <- round(table$seconds, 2)
  print(table, row.names = FALSE)
  for (kind in c("skipped", "error")) {
    bad <- st$status == kind
    if (!any(bad)) next
    cat(if (kind == "error") "errors:\n" else "skipped:\n")
    cat(sprintf("  %s: %s\n", st$map[bad], st$message[bad]), sep = "")
  }
}

# "3 ok, 1 skipped, 0 failed": the statuses of a batch's maps.
status_counts <- function(status) {
  sprintf("%d ok, %d skipped, %d failed", sum(status == "ok"), sum(status == "skipped"),
          sum(status == "error"))
}

status_lines <- function(st) {
  clean <- function(x) ifelse(is.na(x), "", gsub("[\t\r\n]+", " ", x))
  count <- function(x) ifelse(is.na(x), "NA", x)
  c(paste("chrom", "bins", "domains", "blocks", "status", "seconds", "message", sep = "\t"),
    tab_lines(clean(escape_controls(st$map)), count(st$bins), count(st$domains), count(st$blocks), st$status,
              sprintf("%.3f", st$seconds), clean(st$message)))
}

report_genome <- function(file, batch, files, genome_files) {
  st <- batch$status
  cat(sprintf("input: %s, %d chromosome%s, %d bins\n", file, nrow(st), if (nrow(st) == 1) "" else "s",
              sum(st$bins, na.rm = TRUE)))
  print_batch_status(st, "chromosome")
  cat(sprintf("written: %d files in %s\n", length(files), dirname(genome_files[[1]])))
  pictures <- files[grepl("/png$", names(files))]
  cat(sprintf("  %s\n", basename(c(genome_files, pictures))), sep = "")
}
