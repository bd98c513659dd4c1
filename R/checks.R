# Small argument checks shared by the exported functions.

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) stop_quadrift("not_flag", arg)
  invisible(x)
}

# A limit: one whole number >= 0; Inf stands for "no limit".
check_count <- function(x, arg) {
  ok <- is.numeric(x) && length(x) == 1 && !is.na(x) && x >= 0 && x == floor(x)
  if (!ok) stop_quadrift("not_count", arg, describe_value(x))
  invisible(x)
}

# A size: one finite whole number >= 1.
check_size <- function(x, arg) {
  ok <- is.numeric(x) && length(x) == 1 && is.finite(x) && x >= 1 && x == floor(x)
  if (!ok) stop_quadrift("not_size", arg, describe_value(x))
  invisible(x)
}

check_number <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) stop_quadrift("not_number", arg, describe_value(x))
  invisible(x)
}

# One of `choices`, matched as match.arg() does: the whole vector (a default
# left as it stands) means its first element, and a unique abbreviation
# ("lam") its full name.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1])
  at <- if (is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)) pmatch(x, choices) else NA
  if (is.na(at)) stop_quadrift("not_choice", arg, paste0("\"", choices, "\"", collapse = ", "))
  choices[at]
}

# Refuses the arguments that reached a method's `...`, naming them, so that a
# misspelt or foreign argument (coef(fit, lambda = 2)) is not silently
# ignored. `method` is the name the user called.
check_dots_empty <- function(method, ...) {
  if (...length() == 0) return(invisible())
  given <- as.list(substitute(list(...)))[-1]
  labels <- names(given)
  if (is.null(labels)) labels <- character(length(given))
  shown <- ifelse(nzchar(labels), paste0("'", labels, "'"),
                  vapply(given, describe_argument, ""))
  stop_quadrift("unknown_arguments", if (length(shown) > 1) "s" else "", method,
                paste(shown, collapse = ", "))
}

# An unnamed argument as the user wrote it, short; values that reached the
# call unevaluated (through do.call) are described rather than deparsed.
describe_argument <- function(expr) {
  text <- if (is.language(expr)) deparse(expr, width.cutoff = 60L, nlines = 1L) else describe_value(expr)
  sprintf("an unnamed argument (%s)", text)
}

check_fit <- function(x, arg = "fit") {
  if (!inherits(x, "quadrift")) stop_quadrift("not_quadrift", arg)
  invisible(x)
}

# The number of steps of a fit, failing when the limits stopped the path
# before its first step. A path without a step because there was nothing to
# fit (all-zero data) is not a failure: its step 0 is the answer.
require_steps <- function(fit) {
  K <- length(fit$Lambda)
  if (K == 0 && !identical(fit$stopped_by, "exact fit")) {
    stop_quadrift("no_steps", format(fit$max_breaks), format(fit$max_active))
  }
  K
}

# A step of the path, 1 to K. A path without a step (all-zero data) has only
# its start, step 0: no change point, one block.
check_step <- function(step, fit) {
  K <- require_steps(fit)
  ok <- is.numeric(step) && length(step) == 1 && !is.na(step) && step == floor(step) &&
    step >= min(1, K) && step <= K
  if (!ok) {
    if (K == 0) stop_quadrift("step_zero")
    stop_quadrift("step_range", K)
  }
  as.integer(step)
}

# Values whose costs (sums of squares over both triangles, with room for the
# rescaling of each diagonal) stay finite: larger ones overflow double
# precision half-way through a fit.
check_squares_finite <- function(x, arg) {
  if (!is.finite(16 * sum(x^2))) stop_quadrift("squares_overflow", arg)
  invisible(x)
}

check_segmentation <- function(seg, arg = "seg") {
  if (!inherits(seg, "quadrift_segmentation")) stop_quadrift("not_segmentation", arg)
}

# The multiplier of a criterion's penalty, for both models.
check_penalty <- function(penalty) {
  if (!(is.numeric(penalty) && length(penalty) == 1 && is.finite(penalty) && penalty > 0)) {
    stop_quadrift("bad_penalty", describe_value(penalty))
  }
  invisible(penalty)
}

# Evaluates the promises of a call's arguments now (see read_contacts()).
force_arguments <- function(...) invisible(list(...))
