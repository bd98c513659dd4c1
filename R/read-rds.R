# RDS: a matrix, a Matrix, a data frame of triplets or a contact map. R
# before 4.4 can run code hidden in an RDS file (a promise): there the file
# is read only when rds_unsafe_reason() finds nothing but data in it, or
# when the caller trusts it.
rds_source <- function(path, trust_rds, resolution) {
  obj <- read_rds_safely(path, trust_rds)
  if (inherits(obj, "quadrift_contacts")) {
    obj <- rds_contact_map(obj, path)
    sm <- methods::as(obj$matrix, "TsparseMatrix")
    src <- memory_source(path, "rds", sm@i + 1, sm@j + 1, sm@x, nrow(obj$matrix), obj$bins, resolution,
                         obj$normalization, square = !map_symmetric(obj))
    masked <- obj$masked
    pixels <- src$pixels
    src$pixels <- function(lo, hi, normalization, band) {
      px <- pixels(lo, hi, normalization, band)
      px$masked <- masked[lo:hi]
      px
    }
    return(src)
  }
  M <- as_data_matrix(rds_matrix(obj, path), arg = basename(path))
  if (!is_symmetric_data(M)) stop_quadrift("read_not_symmetric", path)
  nz <- which(M != 0 & upper.tri(M, diag = TRUE), arr.ind = TRUE)
  memory_source(path, "rds", nz[, 1], nz[, 2], M[nz], nrow(M), NULL, resolution)
}

# A contact map from an RDS file, made again by contact_map() from its
# fields once its matrix is known to be well formed, so that every field is
# checked as if the map were new.
rds_contact_map <- function(obj, path) {
  fields <- unclass(obj)
  if (!isS4(fields$matrix) || !methods::is(fields$matrix, "Matrix")) {
    stop_quadrift("read_rds_bad_map", path, "its matrix is not a sparse Matrix")
  }
  check_read_matrix(fields$matrix, path)
  tryCatch(contact_map(fields$matrix, bins = fields$bins,
                       resolution = if (is.null(fields$resolution)) NA_real_ else fields$resolution,
                       normalization = if (is.character(fields$normalization) && length(fields$normalization) == 1)
                         fields$normalization else "raw",
                       masked = fields$masked, file = path,
                       band = if (is.null(fields$band)) Inf else fields$band,
                       weights = fields$weights, symmetric = !isFALSE(fields$symmetric)),
           quadrift_error = function(e) stop_quadrift("read_rds_bad_map", path, conditionMessage(e)))
}

# The matrix of an RDS file: a matrix, a sparse Matrix or a data frame of
# triplets, its structure and size checked before it is used.
rds_matrix <- function(obj, path) {
  if (!(is.matrix(obj) || inherits(obj, "Matrix") || is.data.frame(obj))) {
    stop_quadrift("read_rds_type", path, class(obj)[1])
  }
  check_read_matrix(obj, path)
  check_dense_memory(obj, path)
  obj
}
