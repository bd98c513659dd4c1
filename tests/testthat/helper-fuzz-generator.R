# The fuzz generator: random calls of the package's entry points with hostile
# arguments: values of every R type, odd "dim" attributes, empty and
# non-finite data, extreme limits, wrong argument counts. Shared by the fast
# fixed-seed sample in test-fuzz.R and the full run in tools/fuzz.R, which
# sources this file after helper-shared.R (the routines' wrappers, the
# design oracle and the odd values that the other tests use too).
#
# A call passes when it returns a result that its target's check accepts, or
# signals one of the target's known errors (condition class and message).
# Anything else is a fault. A crash ends the R process, so the full run makes
# its calls in child processes and counts them there.
#
# Case i of a run with seed s is drawn after set.seed(s + i), so any case can
# be replayed on its own with fuzz_run_case(target_name, s + i).

## Generators; each returns list(value, kind), kind a short description

fuzz_pick <- function(x) x[[sample.int(length(x), 1)]]

fuzz_cells <- function(n) {
  x <- round(rnorm(n) * 10^sample(0:2, 1), sample(0:3, 1))
  if (n > 0 && runif(1) < 0.1) x[] <- x[1]  # constant data: every correlation ties
  if (n > 0 && runif(1) < 0.15) {
    at <- sample.int(n, min(n, sample.int(3, 1)))
    x[at] <- sample(c(NA, NaN, Inf, -Inf, 1e308, -1e308, 5e-324, 0), length(at), TRUE)
  }
  x
}

fuzz_as_type <- function(x, type) {
  finite <- ifelse(is.finite(x), x, 0)
  switch(type,
         double = x,
         integer = suppressWarnings(as.integer(ifelse(abs(finite) < 2^31, finite, 0))),
         logical = x > 0,
         complex = complex(real = x, imaginary = if (runif(1) < 0.5) 0 else finite),
         raw = as.raw(ifelse(abs(finite) < 255.5, round(abs(finite)), 255)))
}

fuzz_matrix <- function(nrow, ncol, types = c("double", "integer", "logical", "complex", "raw")) {
  type <- if (runif(1) < 0.6) types[1] else fuzz_pick(types)
  x <- fuzz_as_type(fuzz_cells(nrow * ncol), type)
  value <- matrix(x, nrow, ncol)
  kind <- sprintf("%s %dx%d", type, nrow, ncol)
  if (runif(1) < 0.1) {  # attributes the routines must ignore
    extra <- fuzz_pick(list(
      list(dimnames = list(NULL, if (ncol) paste0("c", seq_len(ncol)))),
      list(class = "foreign"),
      list(s4 = TRUE)))
    if (!is.null(extra$dimnames)) dimnames(value) <- extra$dimnames
    if (!is.null(extra$class)) class(value) <- extra$class
    if (isTRUE(extra$s4)) value <- asS4(value)
    kind <- paste(kind, "+", names(extra))
  }
  list(value = value, kind = kind)
}

# Matrices as R's own functions never make them, or too large to exist.
fuzz_odd_matrix <- function() {
  kind <- fuzz_pick(c("unchecked dim", "ALTREP 2^32 elements", "1-d array", "3-d array"))
  list(value = fuzz_oddities[[kind]](), kind = kind)
}

fuzz_side <- function() fuzz_pick(list(0L, 1L, 2L, 3L, 3L, 4L, 4L, 5L, 6L, sample(7:12, 1)))

fuzz_square <- function() {
  if (runif(1) < 0.05) return(fuzz_odd_matrix())
  n <- fuzz_side()
  if (runif(1) < 0.08) return(fuzz_matrix(n, n + 1L))  # one column too many
  fuzz_matrix(n, n)
}

fuzz_any_matrix <- function() {
  if (runif(1) < 0.05) return(fuzz_odd_matrix())
  if (runif(1) < 0.5) return(fuzz_square())
  fuzz_matrix(fuzz_side(), fuzz_side())
}

fuzz_altrep <- function() {
  n <- sample(8:10, 1)  # shorter vectors get a copy, not a wrapper
  type <- fuzz_pick(c("integer", "double"))
  list(value = altrep_matrix(c(n, n), type), kind = sprintf("ALTREP %s %dx%d", type, n, n))
}

# Values that are not numeric matrices, or only look like one.
fuzz_oddities <- list(
  `NULL` = function() NULL,
  character = function() c("1", "2"),
  `character matrix` = function() matrix(as.character(1:4), 2),
  list = function() list(1, "a"),
  `list matrix` = function() matrix(list(1, 2, 3, 4), 2),
  `data frame` = function() data.frame(a = c(1, 2), b = c(3, 4)),
  factor = function() factor(c("a", "b", "a")),
  `factor matrix` = function() structure(factor(c("a", "b", "a", "c")), dim = c(2L, 2L)),
  `function` = function() function(x) x,
  builtin = function() sum,
  environment = function() new.env(),
  symbol = function() quote(x),
  call = function() quote(f(x)),
  expression = function() expression(1 + 2),
  `external pointer` = function() new("externalptr"),
  `S4 dgCMatrix` = function() Matrix::Matrix(diag(3), sparse = TRUE),
  `S4 dgeMatrix` = function() Matrix::Matrix(matrix(c(1, 2, 3, 5), 2), sparse = FALSE),
  `double vector` = function() rnorm(4),
  `complex vector` = function() c(1 + 2i, 3 + 0i),
  `raw vector` = function() as.raw(1:4),
  `zero-length` = function() fuzz_pick(list(numeric(0), integer(0), logical(0), raw(0))),
  `NA` = function() fuzz_pick(list(NA, NA_integer_, NA_real_, NA_complex_, NA_character_)),
  `1-d array` = function() array(as.double(1:4), 4),
  `3-d array` = function() array(as.double(1:8), fuzz_pick(list(c(2, 2, 2), c(1, 4, 2), c(4, 2, 1)))),
  `unchecked dim` = function() with_unchecked_dim(
    as.double(1:6), fuzz_pick(list(c(-1L, -6L), c(NA, 6L), c(6L, NA), c(3L, 3L), c(1000L, 1000L),
                                   c(0L, 6L), c(-2L, -3L), c(.Machine$integer.max, 2L)))),
  ALTREP = function() fuzz_altrep()$value,
  `ALTREP 2^32 elements` = function() {
    altrep_matrix(fuzz_pick(list(c(65536L, 65536L), c(4L, 1073741824L))))
  }
)

fuzz_oddity <- function() {
  kind <- sample(names(fuzz_oddities), 1)
  list(value = fuzz_oddities[[kind]](), kind = kind)
}

# Counts for maxBreaks and maxActive: typical, extreme, non-finite, other types.
fuzz_limit_values <- list(
  0, 1, 2, 3, 5, 10, 2.9, 1e6, 2^31 - 1, 2^31, 2^32 - 1, 2^32, 2^32 + 3, 2^53, 2^63, 1e300,
  -1, -0.5, -2^31, -1e300, NA, NaN, Inf, -Inf, NA_real_,
  3L, 0L, -1L, .Machine$integer.max, NA_integer_, TRUE, FALSE, 4 + 0i, 4 + 1i, as.raw(3))

fuzz_limit <- function() {
  if (runif(1) < 0.15) return(fuzz_pick(list(
    list(value = c(2, 3), kind = "limit of length 2"),
    list(value = numeric(0), kind = "limit of length 0"),
    list(value = matrix(3, 1, 1), kind = "limit 1x1 matrix"))))
  value <- if (runif(1) < 0.5) sample(0:10, 1) + 0 else fuzz_pick(fuzz_limit_values)
  list(value = value, kind = paste("limit", deparse(value)))
}

fuzz_flag_values <- list(TRUE, FALSE, NA, 0, 1, 0.5, NaN, 2L, 0L, as.raw(0), as.raw(1), 0i, 1i)

fuzz_flag <- function() {
  value <- if (runif(1) < 0.7) runif(1) < 0.5 else fuzz_pick(fuzz_flag_values)
  list(value = value, kind = paste("flag", deparse(value)))
}

## Targets

# A target is a function to call, one generator per argument (the plausible
# value for that position), a check of a returned value (a character vector
# of problems, empty when the value is well-formed) and the errors it may
# signal (a table of condition class and message pattern).
fuzz_target <- function(call, arguments, check, errors) {
  list(call = call, arguments = arguments, check = check, errors = errors)
}

# Errors of the two native routines. R checks the argument count of a
# registered routine itself; the last row is R's own error for a coercion
# warning raised while options(warn = 2) is in force.
native_errors <- data.frame(
  class = c("Rcpp::not_compatible", "Rcpp::not_compatible", "Rcpp::not_a_matrix",
            "std::invalid_argument", "std::invalid_argument", "std::invalid_argument",
            "std::invalid_argument", "std::length_error", "simpleError", "simpleError"),
  pattern = c("^not compatible with requested type$",
              "^expecting a single value$",
              "^not a matrix$",
              "^matrix \"dim\" (-?[0-9]+|NA) x (-?[0-9]+|NA) does not match its length [0-9]+$",
              "^Y must be a square matrix, not [0-9]+ x [0-9]+$",
              "^Y must not contain NA, NaN or infinite values$",
              "^Y is too large in magnitude: the block sums of its values overflow$",
              "^matrix has [0-9]+ x [0-9]+ elements, more than 32-bit indices can address$",
              "^Incorrect number of arguments \\([0-9]+\\), expecting [0-9]+ for 'quadrift_(Xprod|doLARS2D)'$",
              "^\\(converted from warning\\) imaginary parts discarded in coercion$"),
  stringsAsFactors = FALSE)

# The second: segment_file(transform = "log1p") of data below -1, whose NaN
# the fit then refuses.
fuzz_known_warnings <- "^(imaginary parts discarded in coercion|NaNs produced)$"

# The matrix as the routines read it: R's coercion to double, attributes kept
# only for "dim".
fuzz_as_double_matrix <- function(x) {
  d <- dim(x)
  x <- if (is.complex(x)) Re(x) else as.double(unclass(x))
  matrix(x, d[1], d[2])
}

check_xprod <- function(result, args, output) {
  B <- fuzz_as_double_matrix(args[[1]])
  m <- length(B)
  problems <- character()
  if (!is.double(result)) return("result is not a double vector")
  if (!identical(names(attributes(result)), "dim")) problems <- c(problems, "attributes other than dim")
  if (!identical(dim(result), c(m, 1L))) return(c(problems, "dim is not c(length(B), 1)"))
  expected <- as.vector(ordered_xprod(B))
  finite <- is.finite(expected)
  if (!identical(is.na(result[, 1]), is.na(expected)) ||
      !identical(result[is.infinite(expected), 1], expected[is.infinite(expected)]) ||
      !isTRUE(all.equal(result[finite, 1], expected[finite]))) {
    problems <- c(problems, "values differ from running sums")
  }
  if (length(output)) problems <- c(problems, "printed output")
  problems
}

fuzz_truthy <- function(x) {
  v <- as.logical(x)
  is.na(v) || v
}

path_names <- c("Beta", "Lambda", "RowBreaks", "ColBreaks", "Actions")

# Structure of a path result, and the bookkeeping it records: replaying the
# actions step by step must give the active set that the breakpoints name,
# in the same order, and each row of Beta may be nonzero only there.
check_path <- function(result, args, output) {
  if (!is.list(result) || !identical(names(result), path_names)) return("not the five named elements")
  if (!identical(names(attributes(result)), "names")) return("attributes other than names")
  n <- ncol(args[[1]])
  with_beta <- fuzz_truthy(args[[5]])
  verbose <- fuzz_truthy(args[[4]])
  problems <- character()
  beta <- result$Beta
  if (!is(beta, "dgCMatrix")) return("Beta is not a dgCMatrix")
  valid <- tryCatch({
    validObject(beta, complete = TRUE)
    NULL
  }, error = conditionMessage)
  if (!is.null(valid)) return(paste("invalid Beta:", valid))
  steps <- length(result$Lambda)
  if (!is.double(result$Lambda) || !is.null(attributes(result$Lambda))) problems <- c(problems, "Lambda")
  for (name in c("RowBreaks", "ColBreaks", "Actions")) {
    part <- result[[name]]
    type <- if (name == "Actions") "integer" else "double"
    if (!is.list(part) || !is.null(attributes(part)) || length(part) != steps ||
        !all(vapply(part, function(v) typeof(v) == type && is.null(attributes(v)), NA))) {
      problems <- c(problems, paste(name, "is not a plain list of", type, "per step"))
    }
  }
  if (length(problems)) return(problems)
  expected_dim <- if (with_beta) c(steps, n * n) else c(0L, 0L)
  if (!identical(dim(beta), as.integer(expected_dim))) problems <- c(problems, "dim of Beta")
  active <- integer()
  for (k in seq_len(steps)) {
    for (a in result$Actions[[k]]) {
      if (a > 0 && a <= n * n && !(a %in% active)) active <- c(active, a)
      else if (a < 0 && (-a) %in% active) active <- active[active != -a]
      else return(c(problems, sprintf("step %d: action %d impossible", k, a)))
    }
    named <- (result$RowBreaks[[k]] - 1) + n * (result$ColBreaks[[k]] - 1) + 1
    if (!identical(as.double(active), named)) {
      return(c(problems, sprintf("step %d: breakpoints do not match the actions", k)))
    }
    if (with_beta && !all(which(beta[k, ] != 0) %in% active)) {
      return(c(problems, sprintf("step %d: Beta nonzero outside the active set", k)))
    }
  }
  lines <- sum(lengths(result$Actions))
  if (verbose) {
    if (length(output) != lines ||
        !all(grepl("^Step [0-9]+:\t variable [0-9]+ \t(added|deleted)$", output))) {
      problems <- c(problems, "verbose lines do not match the actions")
    }
  } else if (length(output)) {
    problems <- c(problems, "printed output without verbose")
  }
  problems
}

## The R-level fit function

# Sparse matrices of the Matrix package, in the storage classes that users
# hand over, now and then not square, empty or not finite.
fuzz_sparse <- function() {
  n <- fuzz_pick(list(0L, 1L, 2L, 3L, 4L, 5L, 6L))
  m <- if (runif(1) < 0.1) n + 1L else n
  dense <- matrix(fuzz_cells(n * m), n, m)
  dense[abs(dense) < 0.5 & !is.na(dense)] <- 0
  form <- fuzz_pick(c("dgCMatrix", "dgTMatrix", "dgRMatrix", "dsCMatrix", "lgCMatrix",
                      "dtCMatrix", "ddiMatrix", "dgeMatrix"))
  value <- switch(form,
    dgCMatrix = Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE),
    dgTMatrix = methods::as(Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE), "TsparseMatrix"),
    dgRMatrix = methods::as(Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE), "RsparseMatrix"),
    dsCMatrix = if (n == m) Matrix::forceSymmetric(Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE)) else
      Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE),
    lgCMatrix = Matrix::Matrix(dense > 0, sparse = TRUE, doDiag = FALSE),
    dtCMatrix = if (n == m) Matrix::tril(Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE)) else
      Matrix::Matrix(dense, sparse = TRUE, doDiag = FALSE),
    ddiMatrix = Matrix::Diagonal(n, if (n) fuzz_cells(n) else numeric()),
    dgeMatrix = Matrix::Matrix(dense, sparse = FALSE, doDiag = FALSE))
  list(value = value, kind = sprintf("%s %dx%d", class(value)[1], nrow(value), ncol(value)))
}

# (row, col, value) triplets, 1-based, and the ways such a table goes wrong.
fuzz_triplets <- function() {
  n <- sample(1:6, 1)
  cells <- sample.int(n * n, sample.int(n * n, 1))
  df <- data.frame(row = (cells - 1) %% n + 1, col = (cells - 1) %/% n + 1,
                   value = fuzz_cells(length(cells)))
  if (runif(1) < 0.3) df$row <- as.integer(df$row)
  flaw <- if (runif(1) < 0.5) "none" else fuzz_pick(c(
    "two columns", "four columns", "zero rows", "fractional index", "zero index",
    "negative index", "NA index", "character index", "factor index", "character value",
    "factor value", "list value", "duplicate cell", "index 2^16", "index 1e9", "index Inf"))
  at <- sample.int(nrow(df), 1)
  switch(flaw,
    none = NULL,
    `two columns` = df <- df[1:2],
    `four columns` = df$extra <- 1,
    `zero rows` = df <- df[0, ],
    `fractional index` = df$row[at] <- df$row[at] + 0.5,
    `zero index` = df$col[at] <- 0,
    `negative index` = df$row[at] <- -1,
    `NA index` = df$col[at] <- NA,
    `character index` = df$row <- as.character(df$row),
    `factor index` = df$col <- factor(df$col),
    `character value` = df$value <- as.character(df$value),
    `factor value` = df$value <- factor(df$value),
    `list value` = df$value <- as.list(df$value),
    `duplicate cell` = df <- df[c(seq_len(nrow(df)), at), ],
    `index 2^16` = df$row[at] <- 2^16,
    `index 1e9` = df$col[at] <- 1e9,
    `index Inf` = df$col[at] <- Inf)
  list(value = df, kind = sprintf("triplets n=%d, %d rows, %s", n, nrow(df), flaw))
}

fuzz_data <- function() {
  draw <- runif(1)
  if (draw < 0.55) return(fuzz_square())
  if (draw < 0.7) return(fuzz_triplets())
  if (draw < 0.82) return(fuzz_sparse())
  if (draw < 0.92) return(fuzz_any_matrix())
  fuzz_oddity()
}

# A limit of the fit function: also NULL (the default) and Inf (no limit).
fuzz_fit_limit <- function() {
  if (runif(1) < 0.25) return(fuzz_pick(list(list(value = NULL, kind = "limit NULL"),
                                              list(value = Inf, kind = "limit Inf"))))
  fuzz_limit()
}

# A flag of the fit function: TRUE or FALSE, now and then anything else.
fuzz_fit_flag <- function() {
  if (runif(1) < 0.1) return(fuzz_flag())
  value <- runif(1) < 0.5
  list(value = value, kind = paste("flag", value))
}

# The transform of segment_file(): mostly one of its choices.
fuzz_transform <- function() {
  if (runif(1) < 0.1) return(fuzz_flag())
  value <- fuzz_pick(c("none", "log1p", "log"))
  list(value = value, kind = paste("transform", value))
}

# Mostly FALSE: TRUE is refused for anything but triplets.
fuzz_symmetric <- function() {
  if (runif(1) < 0.8) list(value = FALSE, kind = "symmetric FALSE") else fuzz_fit_flag()
}

# A pattern for each message of the R layer, from its sprintf() template.
template_pattern <- function(template) {
  # arguments as R names them (see render_terms()); a name given by a field
  # is filled in first
  template <- gsub("\\{(%s)\\}", "'\\1'", template)
  template <- gsub("\\{(%s = %[sd])\\}", "\\1", template)
  template <- quadrift:::render_terms(template, "r")
  literal <- gsub("([][{}()*+?.\\\\^$|])", "\\\\\\1", template)
  paste0("^", gsub("%d", "-?[0-9]+", gsub("%s", ".*", literal, fixed = TRUE), fixed = TRUE), "$")
}

quadrift_errors <- rbind(
  data.frame(class = paste0("quadrift_", names(quadrift:::error_templates)),
             pattern = vapply(quadrift:::error_templates, template_pattern, ""),
             stringsAsFactors = FALSE, row.names = NULL),
  # R's own errors for a call with the wrong arguments
  data.frame(class = "simpleError",
             pattern = c("^argument \"Y\" is missing, with no default$",
                         "^unused arguments? \\(.*\\)$",
                         "^formal argument \"quiet\" matched by multiple actual arguments$",
                         "^\\(converted from warning\\) NaNs produced$"),
             stringsAsFactors = FALSE))

# R's own error for a call with an unused argument whose value is a long
# vector (R deparses the value for its "unused argument" message): accepted
# only from a call with more arguments than its target takes.
wrong_call_errors <- data.frame(class = "simpleError",
                                pattern = "^long vectors not supported yet: .*\\.h:[0-9]+$",
                                stringsAsFactors = FALSE)

fit_names <- c(path_names, "lambda_end", "n", "Y", "max_breaks", "max_active", "stopped_by",
               "contacts", "first_drop", "call")

# The data as the fit must read them: a dense double matrix without names,
# triplets placed (and mirrored) in an n x n matrix of zeros.
fuzz_expected_data <- function(Y, symmetric) {
  if (!is.data.frame(Y)) return(unname(matrix(as.double(as.matrix(Y)), nrow(Y), ncol(Y))))
  i <- Y[[1]]
  j <- Y[[2]]
  x <- as.double(Y[[3]])
  n <- max(i, j)
  M <- matrix(0, n, n)
  M[cbind(i, j)] <- x
  if (isTRUE(symmetric)) M[cbind(j, i)] <- x
  M
}

# A fit: the native path (see check_path) and the fields the R layer adds.
check_fit_object <- function(result, args, output) {
  if (!inherits(result, "quadrift") || !identical(class(result), "quadrift")) return("not of class quadrift")
  if (!identical(names(result), fit_names)) return("not the fields of a fit")
  arg <- function(i, default) if (length(args) >= i) args[[i]] else default
  beta <- arg(5, TRUE)
  problems <- check_path(structure(unclass(result)[path_names], class = NULL),
                         list(result$Y, NULL, NULL, arg(4, FALSE), beta), output)
  if (length(problems)) return(problems)
  n <- result$n
  expected <- fuzz_expected_data(args[[1]], arg(6, FALSE))
  if (!identical(result$Y, expected)) problems <- c(problems, "Y differs from the data given")
  if (!identical(n, nrow(expected))) problems <- c(problems, "n is not the side of the data")
  defaults <- list(max_breaks = min(n, max(10, ceiling(n / 4))))
  defaults$max_active <- min(n^2, 10 * (if (is.null(arg(2, NULL))) defaults$max_breaks else args[[2]]))
  for (k in 2:3) {
    name <- c("", "max_breaks", "max_active")[k]
    given <- if (is.null(arg(k, NULL))) defaults[[name]] else args[[k]]
    if (!isTRUE(result[[name]] == given)) problems <- c(problems, paste(name, "is not the limit given"))
  }
  if (!result$stopped_by %in% c("max_breaks", "max_active", "all active", "exact fit", "path size")) {
    problems <- c(problems, "stopped_by")
  }
  steps <- length(result$Lambda)
  # (cells near the largest double overflow the correlations to Inf)
  if (beta && steps > 0 && all(is.finite(result$Lambda))) {
    lambda <- c(result$Lambda, result$lambda_end)
    if (!is.finite(result$lambda_end) || any(lambda < 0) ||
        any(diff(lambda) > 1e-9 * max(lambda))) problems <- c(problems, "penalty levels do not fall")
  } else if (!beta && !identical(result$lambda_end, NA_real_)) {
    problems <- c(problems, "lambda_end without a coefficient path")
  }
  if (!is.call(result$call)) problems <- c(problems, "call is not a call")
  problems
}

## The function behind the command line

# The content of an input file: text lines with an extension, an object for
# an RDS file, or a directory or nothing at all in place of the file.
fuzz_file <- function() {
  n <- sample(0:5, 1)
  cells <- matrix(format(fuzz_cells(n * n)), n, n)
  sep <- fuzz_pick(c(",", "\t", " "))
  ext <- switch(sep, `,` = fuzz_pick(c(".csv", ".txt")), `\t` = fuzz_pick(c(".tsv", ".txt")), ".txt")
  lines <- if (n) apply(cells, 1, paste, collapse = sep) else character()
  flaw <- if (runif(1) < 0.35) "none" else fuzz_pick(c(
    "empty", "blank lines only", "ragged", "non-numeric", "non-square", "header only",
    "dangling separator", "binary", "directory", "missing", "rds list", "rds matrix",
    "rds triplets", "rds corrupt"))
  if (n == 0 && flaw == "none") flaw <- "empty"
  at <- if (n) sample.int(n, 1) else 1
  content <- switch(flaw,
    none = lines,
    empty = character(),
    `blank lines only` = c("", "  ", ""),
    ragged = replace(lines, at, paste0(lines[at], sep, "1")),
    `non-numeric` = replace(lines, at, sub("^[^,\t ]*", "abc", lines[at])),
    `non-square` = c(lines, lines[at]),
    `header only` = paste(paste0("c", seq_len(max(n, 1))), collapse = sep),
    `dangling separator` = replace(lines, at, paste0(lines[at], sep)),
    binary = rawToChar(as.raw(sample(c(1:9, 11:255), 40, TRUE))),
    lines)
  if (startsWith(flaw, "rds")) {
    ext <- ".rds"
    content <- switch(flaw,
      `rds list` = list(1, "a"),
      `rds matrix` = fuzz_square()$value,
      `rds triplets` = fuzz_triplets()$value,
      `rds corrupt` = "not RDS")
  }
  list(value = list(flaw = flaw, ext = ext, content = content),
       kind = sprintf("file %s n=%d %s", ext, n, flaw))
}

segment_file_errors <- quadrift_errors

# Writes the input, runs segment_file() into a new directory and removes
# both again. A failed call must leave the output directory empty: when it
# does not, that is reported as an error of its own class.
segment_file_call <- function(input = NULL, transform = NULL, plot = FALSE, ...) {
  if (!is.list(input) || !identical(names(input), c("flaw", "ext", "content"))) {
    input <- list(flaw = "argument", ext = "", content = input)  # a hostile value as the file name
  }
  file <- tempfile("fuzz-input-", fileext = input$ext)
  out_dir <- tempfile("fuzz-out-")
  # only the paths made here: a hostile value in place of the file name can
  # be a 2^32-element vector, which c() would expand
  on.exit(unlink(c(file, out_dir), recursive = TRUE))
  if (input$flaw == "argument") return(segment_file_outputs(input$content, out_dir, transform, plot, ...))
  else if (input$flaw == "directory") dir.create(file)
  else if (input$flaw == "rds corrupt") writeLines(input$content, file)
  else if (input$ext == ".rds") saveRDS(input$content, file)
  else if (input$flaw != "missing") writeLines(input$content, file, useBytes = TRUE)
  segment_file_outputs(file, out_dir, transform, plot, ...)
}

segment_file_outputs <- function(file, out_dir, transform, plot, ...) {
  tryCatch({
    res <- quadrift::segment_file(file, out_dir, transform = transform, plot = plot, ..., quiet = TRUE)[[1]]
    res$outputs <- lapply(res$files, function(f) if (file.exists(f)) readBin(f, "raw", file.size(f)))
    res$left <- list.files(out_dir, all.files = TRUE, no.. = TRUE)
    res
  }, error = function(e) {
    left <- list.files(out_dir, all.files = TRUE, no.. = TRUE)
    if (length(left)) {
      stop(structure(class = c("fuzz_partial_output", "error", "condition"),
                     list(message = paste("left behind:", paste(left, collapse = ", ")), call = NULL)))
    }
    stop(e)
  })
}

check_segment_file <- function(result, args, output) {
  if (!identical(names(result), c("segmentation", "files", "outputs", "left"))) {
    return("not the fields of a segment_file() result")
  }
  problems <- character()
  if (!identical(sort(result$left), sort(basename(result$files)))) {
    problems <- c(problems, "the output directory holds other files than the outputs")
  }
  breaks <- utils::read.csv(text = rawToChar(result$outputs$breaks))
  seg <- result$segmentation
  if (!identical(names(breaks), c("axis", "position")) ||
      !identical(as.numeric(breaks$position), as.numeric(c(seg$row_breaks, seg$col_breaks)))) {
    problems <- c(problems, "breakpoints file differs from the segmentation")
  }
  blocks <- utils::read.delim(text = rawToChar(result$outputs$blocks), comment.char = "#")
  if (!identical(nrow(blocks), nrow(seg$blocks))) problems <- c(problems, "blocks file differs from the segmentation")
  problems
}

# The table of targets. Another entry point (an R-level fit function, a
# command line) joins the fuzz with one more entry here.
fuzz_targets <- list(
  Xprod = fuzz_target(function(...) routine_xprod(...),
                      list(B = fuzz_any_matrix),
                      check_xprod, native_errors),
  doLARS2D = fuzz_target(function(...) routine_path(...),
                         list(Y = fuzz_square, maxBreaks = fuzz_limit, maxActive = fuzz_limit,
                              verbose = fuzz_flag, computeBeta = fuzz_flag),
                         check_path, native_errors),
  quadrift = fuzz_target(function(...) quadrift::quadrift(...),
                         list(Y = fuzz_data, max_breaks = fuzz_fit_limit, max_active = fuzz_fit_limit,
                              verbose = fuzz_fit_flag, beta = fuzz_fit_flag, symmetric = fuzz_symmetric),
                         check_fit_object, quadrift_errors),
  segment_file = fuzz_target(segment_file_call,
                             list(file = fuzz_file, transform = fuzz_transform, plot = fuzz_fit_flag),
                             check_segment_file, segment_file_errors)
)

# The readers on the crafted files and fixtures of helper-crafted.R, mutated.
fuzz_targets$read_contacts <- fuzz_target(fuzz_read_corpus, list(input = fuzz_corpus_file),
                                          check_corpus_map, quadrift_errors)

## Cases and outcomes

# The arguments of one call: mostly each position's plausible value, else any
# hostile value; now and then a wrong number of arguments; now and then under
# options(warn = 2), so that a coercion warning becomes an R error half-way
# through the conversion of the arguments.
fuzz_case <- function(target, seed) {
  set.seed(seed)
  arity <- length(target$arguments)
  count <- if (runif(1) < 0.05) sample(setdiff(0:(arity + 2), arity), 1) else arity
  hostile <- list(fuzz_oddity, fuzz_oddity, fuzz_any_matrix, fuzz_altrep, fuzz_limit, fuzz_flag)
  drawn <- lapply(seq_len(count), function(i) {
    plausible <- i <= arity && runif(1) < 0.88
    if (plausible) target$arguments[[i]]() else fuzz_pick(hostile)()
  })
  list(args = lapply(drawn, `[[`, "value"),
       kinds = vapply(drawn, `[[`, "", "kind"),
       warn = if (runif(1) < 0.15) 2 else 0)
}

fuzz_matches <- function(condition, errors) {
  any(class(condition)[1] == errors$class &
        vapply(errors$pattern, grepl, NA, conditionMessage(condition)))
}

# Runs one case: returns a one-row data frame with the outcome ("ok" or the
# first class of the condition) and, when the case failed, the problem.
# Atomic arguments (short enough to copy) must be unchanged by the call: the
# routines read R's memory in place and must never write to it.
fuzz_run_case <- function(target_name, seed, time_limit = 60) {
  target <- fuzz_targets[[target_name]]
  case <- fuzz_case(target, seed)
  copies <- lapply(case$args, function(a) {
    if (is.atomic(a) && length(a) <= 1e5) unserialize(serialize(a, NULL))
  })
  warnings <- character()
  old <- options(warn = case$warn)
  setTimeLimit(elapsed = time_limit, transient = TRUE)
  call <- function() do.call(target$call, case$args, quote = TRUE)
  if (case$warn < 2) {  # under warn = 2 a warning must reach R's conversion into an error
    plain_call <- call
    call <- function() withCallingHandlers(plain_call(), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  }
  errors <- target$errors
  if (length(case$args) > length(target$arguments)) errors <- rbind(errors, wrong_call_errors)
  output <- character()
  outcome <- tryCatch({
    output <- utils::capture.output(result <- call())
    list(class = "ok", message = "", problems = target$check(result, case$args, output))
  }, error = function(e) {
    list(class = class(e)[1], message = conditionMessage(e),
         problems = if (!fuzz_matches(e, errors)) "unknown error")
  }, interrupt = function(i) {
    list(class = "interrupt", message = "time limit", problems = "no result within the time limit")
  })
  setTimeLimit()
  options(old)
  unchanged <- vapply(seq_along(copies), function(i) {
    is.null(copies[[i]]) || identical(copies[[i]], case$args[[i]])
  }, NA)
  problems <- c(outcome$problems, if (!all(unchanged)) "an argument was modified",
                if (!all(grepl(fuzz_known_warnings, warnings))) "unknown warning")
  data.frame(target = target_name, seed = seed, arguments = paste(case$kinds, collapse = "; "),
             warn = case$warn, outcome = outcome$class, message = outcome$message,
             problem = if (length(problems)) paste(problems, collapse = "; ") else NA_character_,
             stringsAsFactors = FALSE)
}

# Cases seed + 1, ..., seed + calls of every target, in process.
fuzz_run <- function(calls, seed, targets = names(fuzz_targets)) {
  rows <- lapply(targets, function(t) {
    do.call(rbind, lapply(seed + seq_len(calls), function(s) fuzz_run_case(t, s)))
  })
  do.call(rbind, rows)
}

# Outcome counts per target: "ok", then each condition class.
fuzz_summary <- function(outcomes) {
  table(outcomes$target, factor(outcomes$outcome,
                                unique(c("ok", sort(unique(outcomes$outcome))))))
}

# One fixed fit, to compare before and after a run of hostile calls.
fit_reference_args <- list(matrix(c(4, 1, 1, 3, 0, 1, 2, 2, 5), 3), 3, 9, FALSE, TRUE)

fit_reference <- function() do.call(routine_path, fit_reference_args)
