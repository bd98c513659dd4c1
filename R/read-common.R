# What the format readers share with read_contacts() (R/read-contacts.R,
# which calls them): the pixels of a region and band, and the sniffing of
# an R serialization.

# Pixels given as global bin pairs: the upper triangle of those within
# lo..hi and the band, each pixel once.
pixels_in <- function(i, j, x, lo, hi, band) {
  a <- pmin(i, j)
  b <- pmax(i, j)
  keep <- a >= lo & b <= hi & (b - a) < band
  list(i = a[keep], j = b[keep], x = x[keep])
}

# An R serialization, plain or compressed as saveRDS writes it.
is_serialized <- function(path, magic) {
  if (length(magic) < 2) return(FALSE)
  head <- magic
  if (identical(magic[1:2], as.raw(c(0x1f, 0x8b))) || identical(magic[1:3], charToRaw("BZh")) ||
      identical(magic[1:2], as.raw(c(0xfd, 0x37)))) {
    con <- gzfile(path, "rb")
    on.exit(close(con))
    head <- tryCatch(readBin(con, "raw", 2), error = function(e) raw(0))
  }
  length(head) == 2 && rawToChar(head[1]) %in% c("X", "A", "B") && head[2] == as.raw(0x0a)
}
