# HiC-Pro: <name>.matrix holds "i j count" with 1-based ids into the bins of
# <name>_abs.bed (chrom start end id), the upper triangle. HiC-Pro writes
# them as hic_results/matrix/<sample>/raw/<res>/<sample>_<res>.matrix and
# <sample>_<res>_abs.bed, and the ICE-normalised values as
# iced/<res>/<sample>_<res>_iced.matrix, whose bins are those of raw/<res>/.

hicpro_stem <- function(path) sub("\\.matrix(\\.(gz|bz2|xz))?$", "", basename(path), ignore.case = TRUE)

# Where the bins of a matrix may be, in the order looked at: beside it
# (without the "_iced" of a normalised matrix too), then in HiC-Pro's raw/
# directory of the same resolution.
hicpro_bed_candidates <- function(path) {
  dir <- dirname(path)
  stem <- hicpro_stem(path)
  raw_stem <- sub("_iced$", "", stem)
  beds <- file.path(dir, paste0(unique(c(stem, raw_stem)), "_abs.bed"))
  if (basename(dirname(dir)) == "iced") {
    beds <- c(beds, file.path(dirname(dirname(dir)), "raw", basename(dir), paste0(raw_stem, "_abs.bed")))
  }
  beds
}

hicpro_bed <- function(path) {
  beds <- hicpro_bed_candidates(path)
  found <- beds[file.exists(beds) & !dir.exists(beds)]
  if (length(found)) found[1] else NA_character_
}

# An ICE-normalised matrix of HiC-Pro: its values are balanced already.
hicpro_iced <- function(path) {
  grepl("_iced$", hicpro_stem(path)) || basename(dirname(dirname(path))) == "iced"
}

hicpro_source <- function(path, resolution, bins = NULL) {
  bed_path <- if (is.null(bins)) hicpro_bed(path) else bins
  if (is.na(bed_path)) {
    stop_quadrift("read_hicpro_bed", path, paste0("'", hicpro_bed_candidates(path), "'", collapse = " or "))
  }
  if (!file.exists(bed_path) || dir.exists(bed_path)) stop_quadrift("read_missing_file", bed_path)
  bed <- read_text_fields(bed_path, sep = "\t")
  if (ncol(bed) < 3) stop_quadrift("read_columns", bed_path, "bins", 3L, ncol(bed))
  # HiC-Pro numbers its bins in a fourth column; a plain BED of bins is
  # numbered by its lines
  if (ncol(bed) >= 4) {
    id <- text_numbers(bed[[4]], bed_path, 0, 4)
    if (!identical(id, as.numeric(seq_along(id)))) stop_quadrift("read_hicpro_ids", bed_path)
  }
  table <- data.frame(chrom = bed[[1]], start = text_numbers(bed[[2]], bed_path, 0, 2),
                      end = text_numbers(bed[[3]], bed_path, 0, 3), stringsAsFactors = FALSE)
  f <- read_typed_fields(path, sep = "\t")
  if (ncol(f) != 3) stop_quadrift("read_columns", path, "HiC-Pro", 3L, ncol(f))
  i <- typed_numbers(f[[1]], path, 1)
  j <- typed_numbers(f[[2]], path, 2)
  if (any(c(i, j) < 1 | c(i, j) > nrow(table) | c(i, j) != floor(c(i, j)))) {
    stop_quadrift("read_hicpro_range", path, nrow(table), bed_path)
  }
  memory_source(path, "hicpro", i, j, typed_numbers(f[[3]], path, 3), nrow(table), table, resolution,
                if (hicpro_iced(path)) "balanced" else "raw")
}
