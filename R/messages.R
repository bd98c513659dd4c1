# Every message that a user can meet from the R layer is written here once,
# as a sprintf() template, and raised through stop_quadrift(). The tests build
# their expected texts from the same table with error_text(), so a message
# changes in one place only.

error_templates <- c(
  # data
  bad_input = "'%s' must be a numeric, integer or logical matrix, a sparse Matrix, or a data frame of (row, col, value) triplets",
  empty = "'%s' is empty: it has no rows or no columns",
  not_square = "'%s' must be a square matrix, not %d x %d",
  not_finite = "'%s' must not contain NA, NaN or infinite values (%d found, the first at row %d, column %d)",
  too_large = "'%s' is too large: the solver needs n^2 < 2^32 cells, n is %s",
  triplet_columns = "'%s' as a data frame must have three columns (row, col, value), not %d; convert a dense table with as.matrix()",
  triplet_index = "the row and col columns of '%s' must hold whole numbers >= 1",
  triplet_value = "the value column of '%s' must be numeric, integer or logical",
  triplet_duplicate = "'%s' gives cell (%d, %d) more than once%s",
  symmetric_triplets_only = "'symmetric' applies only to a data frame of triplets; a matrix is used as it stands",
  # arguments
  not_count = "'%s' must be a single whole number >= 0 (or Inf), not %s",
  not_size = "'%s' must be a single whole number >= 1, not %s",
  negative = "'%s' must be >= 0, not %s",
  not_flag = "'%s' must be TRUE or FALSE",
  not_choice = "'%s' must be one of %s",
  not_number = "'%s' must be a single number, not %s",
  gamma_range = "'gamma' must lie between 0 and 1, not %s",
  not_quadrift = "'%s' must be a fit made by quadrift()",
  unknown_arguments = "unknown argument%s to %s(): %s",
  no_newdata = "'newdata' is not used: a fit predicts the cells of its own matrix (see ?coef.quadrift); fit the new matrix with quadrift()",
  # contact maps
  bad_bins = "'bins' must be %s",
  bad_resolution = "'resolution' must be a single number > 0 or NA, not %s",
  bad_masked = "'masked' must be a logical vector of length %d without NA",
  bad_band = "'band' must be a single number >= 1 (or Inf), not %s",
  contacts_not_finite = "'%s' must hold finite values only; mark bins without data in 'masked'",
  # file readers

  # segmentation models

  # batches of maps

  # solver and threads

  # points on the path
  path_size = "the path stopped after %d steps: the coefficient path of a %d x %d fit cannot hold more; use beta = FALSE for a longer path",
  no_steps = "the path has no step: the limits stopped it before the first (max_breaks = %s, max_active = %s)",
  no_beta = "this fit has no coefficient path: fit again with beta = TRUE",
  s_step_range = "'s' must lie between 0 and %d (the number of steps) when mode = \"step\"",
  s_lambda_range = "'s' must be at least %s, the smallest penalty level on the path, when mode = \"lambda\"",
  step_range = "'step' must be a whole number between 1 and %d",
  step_zero = "'step' must be 0: the path has no step, the data holding nothing to fit",
  s_values = "'s' must be a non-empty numeric vector without NA, not %s",
  s_fraction_range = "'s' must lie between 0 and 1 when mode = \"fraction\"",
  s_norm_range = "'s' must lie between 0 and %s (the largest L1 norm on the path) when mode = \"norm\"",
  # simulation
  bad_breaks = "'breaks' must be increasing whole numbers between 2 and n = %d",
  bad_levels = "'levels' must be a numeric %d x %d matrix (one level per block)",
  # command line
  cli_usage = "%s\nRun with --help for the usage.",
  cli_option_value = "option %s needs a value",
  cli_unknown_option = "unknown option %s",
  cli_two_files = "give at most one input file",
  cli_file_name = "'file' must be a single file name or NULL, not %s",
  cli_missing_file = "cannot read '%s': no such file",
  cli_unreadable = "cannot read '%s': %s",
  cli_empty_file = "'%s' holds no data",
  cli_ragged = "'%s' is ragged: line %d has %d field(s), line %d has %d",
  cli_non_numeric = "'%s' has a non-numeric value '%s' at line %d, field %d",
  cli_rds_type = "'%s' must hold a matrix or a data frame of triplets, not an object of class %s",
  cli_out_dir = "cannot write to the output directory '%s'"
)

# The text of message `key` with its fields filled in.
error_text <- function(key, ...) {
  template <- error_templates[[key]]
  if (...length() == 0) template else sprintf(template, ...)
}

# Raises message `key` as an error of classes "quadrift_<key>" and
# "quadrift_error", without the call (the message names the argument).
stop_quadrift <- function(key, ...) {
  cond <- structure(
    class = c(paste0("quadrift_", key), "quadrift_error", "error", "condition"),
    list(message = error_text(key, ...), call = NULL)
  )
  stop(cond)
}

# A short printable form of a bad argument value for messages.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(paste("an object of class", class(x)[1]))
  if (length(x) != 1) return(sprintf("a %s vector of length %s", typeof(x), format(length(x))))
  if (is.character(x)) return(sprintf("\"%s\"", x))
  format(x)
}
