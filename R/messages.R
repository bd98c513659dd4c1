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
  not_count = "{%s} must be a single whole number >= 0 (or Inf), not %s",
  not_size = "{%s} must be a single whole number >= 1, not %s",
  negative = "{%s} must be >= 0, not %s",
  not_flag = "{%s} must be TRUE or FALSE",
  not_choice = "{%s} must be one of %s",
  not_number = "{%s} must be a single number, not %s",
  gamma_range = "'gamma' must lie between 0 and 1, not %s",
  not_quadrift = "'%s' must be a fit made by quadrift()",
  unknown_arguments = "unknown argument%s to %s(): %s",
  no_newdata = "'newdata' is not used: a fit predicts the cells of its own matrix (see ?coef.quadrift); fit the new matrix with quadrift()",
  # contact maps
  bad_bins = "'bins' must be %s",
  bad_resolution = "'resolution' must be a single number > 0 or NA, not %s",
  bad_masked = "'masked' must be a logical vector of length %d without NA",
  bad_weights = "'weights' must be NULL or %d numbers, one per bin, finite and > 0 for every bin that is not masked",
  bad_band = "{band} must be a single number >= 1 (or Inf), not %s",
  contacts_not_finite = "'%s' must hold finite values only; mark bins without data in 'masked'",
  # file readers
  read_uri_not_cool = "'%s' names a group inside a file ('::'), which only cooler files have",
  read_not_cooler = "'%s' is an HDF5 file but not a cooler: it has no '%s'",
  read_too_many_bins = "'%s' has %s bins, more than this reader can number (2^31 - 1)",
  read_bad_index = "'%s' is not a valid cooler: its %s does not give non-decreasing positions within the pixel table",
  read_no_group = "'%s' has no group '%s'",
  read_choose_resolution = "'%s' holds several resolutions: choose one with {resolution =} (available: %s)",
  read_no_resolution = "'%s' has no resolution %s (available: %s)",
  read_region_without_chrom = "a region of '%s' needs a chromosome: give chrom with start and end",
  read_chrom_arg = "'chrom' must be a single chromosome name, not %s",
  read_no_coordinates = "'%s' has no coordinates, so chromosome '%s' cannot be read from it; read it whole, or give resolution as well to name its bins",
  read_unknown_chrom = "'%s' has no chromosome '%s'; its chromosomes are: %s",
  read_region_outside = "'%s': the region %s:%s-%s is outside chromosome %s, which is %s bp long (0-based, half-open: 0 <= start < end <= length)",
  read_not_balanced = "'%s' holds no balancing weights, so {normalization = \"balanced\"} cannot be read; use {normalization = \"raw\"} for the counts (or balance the file, e.g. with cooler balance)",
  read_unknown_normalization = "'%s' has no normalization \"%s\" (available: %s)",
  read_raw_default = "'%s' holds no balancing weights: its raw counts are read, which the domain model balances itself (normalizations of the file: %s; \"none\" takes the values as they are)",
  read_needs_strawr = "reading the .hic file '%s' needs the strawr package: install.packages(\"strawr\")",
  read_hicpro_bed = "the HiC-Pro matrix '%s' needs its bins file: there is no %s; name it with bins = (--bins)",
  read_bins_arg = "'bins' must be a single file name or NULL, not %s",
  read_bins_unused = "'bins' names the bins of an i j count matrix (HiC-Pro); '%s' is read as %s, which has its own bins",
  read_name_bins = "'%s' has no coordinates: resolution = %s names its bins only together with one chromosome (chrom), as chrom:0-%s, ...",
  read_hicpro_ids = "the bins file '%s' must number its bins 1, 2, 3, ... in its fourth column",
  read_hicpro_range = "'%s' holds bin ids outside 1..%d, the bins of '%s'",
  read_columns = "'%s' read as %s must have %d columns, not %d",
  read_topdom_shape = "'%s' read as a TopDom matrix must have N + 3 columns for its N rows: %d rows need %d columns, not %d",
  read_bad_ids = "the bin ids (columns 1 and 2) of '%s' must be whole numbers >= 1",
  read_duplicate = "'%s' gives pixel (%d, %d) more than once (counting both triangles)",
  read_bins_unsorted = "the bins of '%s' must be grouped by chromosome",
  read_not_symmetric = "'%s' is not symmetric, so it is not a contact map; segment it as a plain matrix (quadrift(), or the command line without --chrom)",
  # what a file declares, checked before it is trusted
  read_budget = "options(quadrift.read_budget) must be a single number of bytes > 0, not %s",
  read_too_large = "'%s' is refused: %s would need about %s of memory, more than the read budget of %s; if the file is right, raise the budget with options(quadrift.read_budget = <bytes>) or the environment variable QUADRIFT_READ_BUDGET",
  read_last_line = "'%s' ends with an incomplete line: line %d has %d field(s), the lines before it %d (is the file cut short?)",
  read_not_finite_value = "'%s' has a value that is not a finite number ('%s') at line %d, field %d",
  read_bins_order = "the bins of '%s' must be sorted and must not overlap: on chromosome %s, bin %d starts at %s, inside the bin before it (%s-%s)",
  read_chrom_name = "'%s': chromosome %d has a name that is not text (valid UTF-8 without NUL): %s",
  read_cooler_inconsistent = "'%s' is not a consistent cooler: %s",
  read_no_resolutions = "'%s' holds no resolution: its 'resolutions' group is empty",
  read_rds_refused = "'%s' is refused: %s; read it only if you trust its source, with trust_rds = TRUE (--trust-rds)",
  read_matrix_invalid = "'%s' holds a matrix that is not well formed: %s",
  read_rds_bad_map = "'%s' holds a contact map that is not well formed: %s",
  plot_segmentation_dim = "'segmentation' is of a %d-bin map, not of this %d-bin map",
  plot_zlim = "'zlim' must be two finite values 0 < low < high, in the map's units, not %s",
  plot_type = "'plot' must be TRUE, FALSE, \"square\" or \"triangle\", not %s",
  needs_genomicranges = "as = \"GRanges\" needs the Bioconductor package GenomicRanges: install it (BiocManager::install(\"GenomicRanges\"), or r-bioc-genomicranges on Debian)",
  ranges_without_bins = "as = \"GRanges\" needs a segmentation of a contact map with coordinates (bins)",
  read_rds_untrusted = "'%s' is refused: %s (R %s runs code hidden in RDS files, CVE-2024-27322, fixed in R 4.4.0); read it only if you trust its source, with {trust_rds = TRUE}",

  # segmentation models
  no_data = "{%s} has no valid cell: every bin is masked or every value is NA",
  infinite_cells = "'%s' must not contain infinite values (%d found, the first at row %d, column %d)",
  shared_not_square = "'shared = TRUE' needs a square matrix, not %d x %d",
  k_too_large = "'k' is %d, more segments than the %d valid %s that can start one",
  domain_option = "{%s} applies to the domain model only ({model = \"domains\"})",
  refine_option = "'%s' applies to method = \"refine\" only",
  path_option = "'%s' applies to method = \"path\" only, or to a quadrift fit",
  not_segmentation_input = "'x' must be a quadrift fit, a numeric matrix or a contact map, not %s",
  grid_transform = "'transform' of the grid model applies to a contact map; transform a matrix, or the data of a fit, before",
  # domain model
  domain_band = "{band} must be a single whole number >= 2 (or Inf) for the domain model, not %s",
  domain_band_unread = "{band = %d} exceeds the band the map holds (%d): pixels further from the diagonal were not read",
  domain_max_size = "{max_size} must be a single whole number >= 2 (or Inf), not %s",
  domain_k = "'k' must be NULL or a single whole number >= 0, not %s",
  domain_k_too_large = "{k = %d} domains do not fit in this map: at most %d domains of %d to %d bins can be placed",
  domain_min_size = "{min_size} must be a single whole number >= 2, not %s",
  domain_min_above_max = "{min_size = %d} exceeds {max_size = %s}",
  bad_penalty = "{penalty} must be a single finite number > 0 (it multiplies the criterion's penalty), not %s",
  bad_max_memory = "the memory limit {max_memory} must be a single number of GB > 0, not %s",
  domain_below_floor = "{%s = %d} is below %d bins, the least the defaults give: domains that short, or a band that narrow, hardly stand out from the noise, and few domains or none may be found",
  domain_default_floored = "at %s bp a bin, the defaults of 2 Mb for the band and the longest domain would be %s; they are raised to %d bins (%s bp), but domains shorter than a few bins cannot be told apart at this resolution, and few or none may be found",
  domain_band_narrowed = "the default band of %d bins is narrowed to %d bins: on this map of %d bins a wider one needs more than the memory limit of %s GB (raise it with {max_memory})",
  domain_memory = "on this map of %d bins, a {band} of %d bins needs about %s GB, above the memory limit of %s GB: choose a {band} of at most %d bins, or raise the limit with {max_memory}",
  unusable_bins = "nothing to segment: the map has %s, and a domain needs at least %d",
  unusable_all_masked = "nothing to segment: all %d bins of the map are masked (they have no balancing weight)",
  unusable_no_contacts = "nothing to segment: the map holds no contacts",
  unusable_few_bins = "nothing to segment: only %d of the %d bins of the map have contacts, and a domain needs at least %d",
  domain_asymmetric = "'%s' is not symmetric: its two triangles, stored apart (cooler storage-mode \"square\"), differ, and the domain model segments symmetric maps only; segment it with the grid model ({model = \"grid\"}), which partitions rows and columns apart",
  domain_criterion = "'criterion' must be \"bic\" for the domain model, not %s",
  domain_levels = "{levels} must be a number of levels >= 1, or consecutive whole numbers that include 1 (finer levels above it, coarser ones below), not %s",
  domain_no_level = "'level' must be one of the levels of this segmentation (%s), or NULL for all of them, not %s",
  no_boundary_score = "'%s' has no boundary score: it is computed by the domain model (model = \"domains\")",
  bad_transform = "{transform} must be \"auto\", \"log1p\", \"log\", \"none\" or a function mapping 0 to 0, not %s",
  transform_negative = "{transform = \"%s\"} needs values >= 0, and the map holds negative values; use {transform = \"none\"}",
  transform_result = "the 'transform' function must return as many finite values as it is given, and 0 for 0",
  not_segmentation = "'%s' must be a segmentation made by segmentation()",
  domain_method = "the domain model is fitted exactly: method = \"path\" applies to the grid model only",
  domain_unshared = "the domain model cuts the diagonal once: 'shared' must be TRUE or NULL for model = \"domains\"",
  domain_unused = "'%s' does not apply to the domain model",
  stability_no_counts = "'stability' resamples the counts of a contact map, and 'x' is %s: its values have no count model from which a map of half the depth could be drawn; give the counts as contact_map(counts), or read the file with read_contacts()",
  stability_no_weights = "'stability' resamples counts, and this map holds \"%s\" values without the weights that would give its counts back; read the file with normalization = \"raw\" (the domain model balances raw counts itself) or, for a cooler, \"balanced\" (its weights are kept)",
  stability_not_counts = "'stability' resamples counts, and this \"%s\" map does not hold whole numbers >= 0: give it the counts (normalization = \"raw\")",
  unshared_breaks = "'%s' has different row and column breaks: domains and boundaries need one partition of the diagonal (shared = TRUE)",

  # batches of maps
  batch_maps = "'maps' must be a named list of matrices or contact maps, or the name of a contact file, not %s",
  batch_empty = "'maps' holds no maps",
  batch_names = "the maps must have distinct, non-empty names (an unnamed list is named by the chromosomes of its contact maps), not %s",
  batch_chrom_list = "'chrom' applies only when 'maps' is a file; select the maps of a list by subsetting it",
  batch_unnamed_args = "the arguments after 'maps' must be named, as they go to segmentation() by name",
  batch_resume_name = "'resume' must be NULL or a directory name, not %s",
  batch_resume_dir = "cannot write to the resume directory '%s'",
  batch_worker_died = "the worker segmenting it stopped (killed, or out of memory?): %s",
  batch_resume_refused = "the saved result '%s' was not used: %s; the map was segmented again",
  batch_chrom = "'chrom' must be NULL (every chromosome) or distinct chromosome names, not %s",
  batch_unknown_chrom = "'%s' has no chromosome %s; it has %s",
  failed_maps = "%d of %d chromosomes failed: %s; see %s",
  cli_no_future = "--workers needs the future package",
  grid_too_large = "the grid model fits the dense matrix, and this map has %d x %d bins, beyond the grid model's limit of %d x %d (about %s GB of memory); segment chromosome-sized maps with {model = \"domains\"}, which reads only the band (or raise options(quadrift.grid_max_bins))",

  # solver and threads
  bad_threads = "%s must be a single whole number >= 1, not %s",
  beta_too_large = "'%s' is %s x %s: its coefficient path would have n^2 columns, more than a sparse matrix can index (n must be below 46341); use beta = FALSE",
  path_full = "the path stopped after %d steps: its coefficient matrix holds at most 2^31 - 1 values; use beta = FALSE for a longer path",

  # points on the path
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
  cli_unknown_option = "unknown option %s%s",
  cli_flag_value = "option %s takes no value",
  cli_region = "--region must be a chromosome (chr1) or a region of one (chr1:1000000-2000000, 0-based, half-open bp), not '%s'",
  cli_region_and_chrom = "give either --region or --chrom, not both",
  region_one_chrom = "a region (start, end) needs exactly one chromosome in 'chrom'",
  cli_two_files = "give at most one input file",
  read_file_name = "'file' must be a single file name or NULL, not %s",
  read_missing_file = "cannot read '%s': no such file",
  read_unreadable = "cannot read '%s': %s",
  read_empty_file = "'%s' holds no data",
  read_ragged = "'%s' is ragged: line %d has %d field(s), line %d has %d",
  read_non_numeric = "'%s' has a non-numeric value '%s' at line %d, field %d",
  read_rds_type = "'%s' must hold a matrix or a data frame of triplets, not an object of class %s",
  write_out_dir = "cannot write to the output directory '%s'",
  squares_overflow = "'%s' is too large in magnitude: the sum of its squares overflows double precision; rescale it",
  score_no_stability = "score = \"stability\" needs stabilities: segment with stability = R (--stability R on the command line)",
  write_prefix = "{prefix} must be a single file name prefix, not %s",
  write_outside = "'%s' would be written outside the output directory '%s'; nothing was written",
  file_part_name_arg = "'name' must be a character vector without NA, not %s",
  chrom_name_empty = "'%s' has a chromosome without a name (number %d of its list): its outputs could not be named",
  chrom_name_duplicate = "'%s' names more than one chromosome %s: they could not be told apart",
  chrom_name_control = "'%s' has a chromosome name with a control character, which would break the lines of the outputs: %s; leave it out with chrom = (--chrom)",
  write_failed = "writing '%s' failed: %s; the files that were there are unchanged"
)

# The text of message `key` with its fields filled in, its arguments named
# in the terms of `style` (see render_terms()).
error_text <- function(key, ..., style = message_style()) {
  template <- error_templates[[current_key(key)]]
  if (...length() == 0) return(render_terms(template, style))
  # braces in the values (a file or chromosome name) are data, never terms
  fields <- lapply(list(...), function(f) {
    if (is.character(f)) gsub("}", "\002", gsub("{", "\001", f, fixed = TRUE), fixed = TRUE) else f
  })
  text <- render_terms(do.call(sprintf, c(list(template), fields)), style)
  gsub("\002", "}", gsub("\001", "{", text, fixed = TRUE), fixed = TRUE)
}

# Keys renamed for what they say (their old names were the command line's,
# which raises none of them): the old name stays a class of the condition,
# so that handlers written for it still catch it, and a key error_text()
# and stop_quadrift() accept.
former_keys <- c(read_file_name = "cli_file_name", read_missing_file = "cli_missing_file",
                 read_unreadable = "cli_unreadable", read_empty_file = "cli_empty_file",
                 read_ragged = "cli_ragged", read_non_numeric = "cli_non_numeric",
                 read_rds_type = "cli_rds_type", write_out_dir = "cli_out_dir",
                 squares_overflow = "cli_squares_overflow", region_one_chrom = "cli_region_chrom",
                 failed_maps = "cli_failed_maps")

# The key of the table that `key` names (itself, or the new name of a former key).
current_key <- function(key) {
  at <- match(key, former_keys)
  if (is.na(at)) key else names(former_keys)[at]
}

# The classes of the condition of message `key`: "quadrift_<key>", and for
# a renamed key its former name too.
key_classes <- function(key) {
  key <- current_key(key)
  paste0("quadrift_", c(key, if (key %in% names(former_keys)) former_keys[[key]]))
}

# Messages whose map has nothing to segment: a batch of maps reports them as
# skipped, not failed.
unusable_keys <- c("no_data", "unusable_bins", "unusable_no_contacts", "unusable_all_masked",
                   "unusable_few_bins")

# Message `key` as a warning of classes "quadrift_<key>" and
# "quadrift_warning", for warning().
warning_quadrift <- function(key, ...) {
  structure(class = c(key_classes(key), "quadrift_warning", "warning", "condition"),
            list(message = error_text(key, ...), call = NULL))
}

# A message of the table said once per file in a session: a genome read
# chromosome by chromosome says it once, not for every chromosome.
told <- new.env(parent = emptyenv())
inform_once <- function(key, file, ...) {
  id <- paste(key, normalizePath(file, mustWork = FALSE))
  if (exists(id, envir = told, inherits = FALSE)) return(invisible(FALSE))
  assign(id, TRUE, envir = told)
  message(structure(
    class = c(paste0("quadrift_", key), "quadrift_message", "message", "condition"),
    list(message = paste0(error_text(key, file, ...), "\n"), call = NULL)))
  invisible(TRUE)
}

# Raises message `key` as an error of classes "quadrift_<key>" and
# "quadrift_error", without the call (the message names the argument).
stop_quadrift <- function(key, ...) {
  cond <- structure(
    class = c(key_classes(key), if (key %in% unusable_keys) "quadrift_unusable",
              "quadrift_error", "error", "condition"),
    list(message = error_text(key, ...), call = NULL)
  )
  stop(cond)
}

# Who reads the messages: "r" (the R functions, the default) or "cli" (the
# command line, which sets it while it runs).
message_style <- function() getOption("quadrift.message_style", "r")

# Arguments in the templates are written {name}, or {name = value} for a
# setting. In R they read 'name' and name = value; on the command line as its
# options, --name and --name value (a TRUE flag alone), the map given as 'x'
# as "the map". Names without an option read as in R.
render_terms <- function(text, style = message_style()) {
  at <- gregexpr("\\{[A-Za-z_.][A-Za-z0-9_.]*( ?=[^{}]*)?\\}", text)
  terms <- regmatches(text, at)[[1]]
  if (!length(terms)) return(text)
  regmatches(text, at) <- list(vapply(terms, render_term, "", style = style, USE.NAMES = FALSE))
  text
}

render_term <- function(term, style) {
  inner <- substr(term, 2, nchar(term) - 1)
  name <- trimws(sub("=.*$", "", inner))
  setting <- grepl("=", inner, fixed = TRUE)
  value <- if (setting) trimws(sub("^[^=]*=", "", inner)) else ""
  option <- if (style == "cli") cli_option_name(name) else NA_character_
  if (is.na(option)) {
    if (style != "cli" && name %in% names(option_terms)) {
      return(sprintf("options(%s%s)", option_terms[[name]], if (setting) paste(" =", value) else ""))
    }
    if (!setting) return(sprintf("'%s'", name))
    return(if (nzchar(value)) paste(name, "=", value) else paste(name, "="))
  }
  if (!startsWith(option, "--") || !setting || !nzchar(value)) return(option)
  if (value == "TRUE") return(option)
  paste(option, gsub("^\"|\"$", "", value))
}

# Settings that R takes as options(): the name of the option.
option_terms <- c(max_memory = "quadrift.max_memory")

# The command-line option of an argument of the R functions, or NA.
cli_option_name <- function(name) {
  if (name == "x") return("the map")
  if (name %in% c("start", "end")) return("--region")
  options <- c(cli_valued, cli_flags, cli_optional)
  at <- match(name, options)
  if (is.na(at)) NA_character_ else paste0("--", names(options)[at])
}

# A short printable form of a bad argument value for messages.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(paste("an object of class", class(x)[1]))
  if (length(x) != 1) return(sprintf("a %s vector of length %s", typeof(x), format(length(x))))
  if (is.character(x)) return(sprintf("\"%s\"", x))
  format(x)
}

# Values in messages and outputs: a list of names cut after `max`, and
# positions in bp as plain whole numbers (no exponent, no padding).
name_list <- function(x, max = 30) {
  x <- as.character(x)
  more <- if (length(x) > max) sprintf(" and %d more", length(x) - max) else ""
  paste0(paste(utils::head(x, max), collapse = ", "), more)
}

plural <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1) "" else "s")

format_bp <- function(x) format(x, scientific = FALSE, big.mark = "", trim = TRUE)
