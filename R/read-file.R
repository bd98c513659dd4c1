# What segment_file() reads: whether a file holds contact maps (it has
# coordinates) or a plain matrix, the plain matrix itself, and the bundled
# example read when no file is given. Contact maps are read by
# read_contacts().

# Whether the file is read as contact maps (it has coordinates), rather
# than as a plain matrix.
is_contact_input <- function(file, format, trust_rds, bins = NULL) {
  path <- split_cooler_uri(file)$path
  if (!file.exists(path) || dir.exists(path)) {
    return(FALSE)  # read_matrix_file() says what is wrong
  }
  if (!is.null(bins)) return(TRUE)  # an i j count matrix with its bins
  format <- check_choice(format, c("auto", contact_formats), "format")
  if (format == "auto") format <- detect_format(path)
  if (format == "text") format <- sniff_text(path)
  if (format == "rds") {
    obj <- read_rds_safely(path, trust_rds)
    return(inherits(obj, "quadrift_contacts") && !is.null(obj$bins))
  }
  format %in% c("cool", "hic", "hicpro", "pairs", "topdom")
}

# The bundled example_map, read without attaching it.
bundled_example <- function() {
  env <- new.env()
  utils::data("example_map", package = "quadrift", envir = env)
  env$example_map
}

# A plain matrix from a CSV/TSV/RDS file (a matrix, a Matrix or a data frame
# of triplets from RDS) or i j count triplets (read as read_contacts() reads
# them), with messages that name the file: the input of the grid model,
# which needs no symmetry or coordinates.
read_matrix_file <- function(file, trust_rds = FALSE, format = "auto") {
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_quadrift("cli_file_name", describe_value(file))
  }
  if (!file.exists(file)) stop_quadrift("cli_missing_file", file)
  if (dir.exists(file)) stop_quadrift("cli_unreadable", file, "it is a directory")
  if (file.access(file, 4) != 0) stop_quadrift("cli_unreadable", file, "permission denied")
  format <- check_choice(format, c("auto", contact_formats), "format")
  rds <- if (format == "auto") {
    grepl("\\.rds$", file, ignore.case = TRUE) || is_serialized(file, readBin(file, "raw", 8))
  } else {
    format == "rds"
  }
  if (rds) {
    obj <- read_rds_safely(file, trust_rds)
    if (!(is.matrix(obj) || inherits(obj, "Matrix") || is.data.frame(obj))) {
      stop_quadrift("cli_rds_type", file, class(obj)[1])
    }
    check_read_matrix(obj, file)
    check_dense_memory(obj, file)
    return(obj)
  }
  if (format == "auto") format <- sniff_text(file)
  if (format == "triplets") {
    map <- read_contacts(file, format = "triplets")
    check_dense_memory(map$matrix, file)
    return(as.matrix(map))
  }
  dense_matrix(file)
}
