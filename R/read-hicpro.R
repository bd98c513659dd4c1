# HiC-Pro: <name>.matrix holds "i j count" with 1-based ids into the bins of
# <name>_abs.bed (chrom start end id), the upper triangle.

hicpro_bed <- function(path) sub("(\\.matrix)?$", "_abs.bed", path)

hicpro_source <- function(path, resolution) {
  bed_path <- hicpro_bed(path)
  if (!file.exists(bed_path)) stop_quadrift("read_hicpro_bed", path, bed_path)
  bed <- read_text_fields(bed_path, sep = "\t")
  if (ncol(bed) < 4) stop_quadrift("read_columns", bed_path, "HiC-Pro bins", 4L, ncol(bed))
  id <- text_numbers(bed[[4]], bed_path, 0, 4)
  if (!identical(id, as.numeric(seq_along(id)))) stop_quadrift("read_hicpro_ids", bed_path)
  bins <- data.frame(chrom = bed[[1]], start = text_numbers(bed[[2]], bed_path, 0, 2),
                     end = text_numbers(bed[[3]], bed_path, 0, 3), stringsAsFactors = FALSE)
  f <- read_typed_fields(path, sep = "\t")
  if (ncol(f) != 3) stop_quadrift("read_columns", path, "HiC-Pro", 3L, ncol(f))
  i <- typed_numbers(f[[1]], path, 1)
  j <- typed_numbers(f[[2]], path, 2)
  if (any(c(i, j) < 1 | c(i, j) > nrow(bins) | c(i, j) != floor(c(i, j)))) {
    stop_quadrift("read_hicpro_range", path, nrow(bins), bed_path)
  }
  memory_source(path, "hicpro", i, j, typed_numbers(f[[3]], path, 3), nrow(bins), bins, resolution)
}
