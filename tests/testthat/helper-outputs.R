# The browser files as tables: their first line, '#' and the names of the
# columns, is the header.
read_browser_file <- function(path) {
  columns <- sub("^#", "", strsplit(readLines(path, 1), "\t", fixed = TRUE)[[1]])
  text <- columns %in% c("chrom", "chr1", "chr2", "name", "strand", "strand1", "strand2", "color", "itemRgb",
                         "blockSizes", "blockStarts")
  utils::read.delim(path, header = FALSE, skip = 1, col.names = columns, check.names = FALSE,
                    colClasses = ifelse(text, "character", NA), stringsAsFactors = FALSE)
}
