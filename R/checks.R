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

check_number <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) stop_quadrift("not_number", arg, describe_value(x))
  invisible(x)
}

# One of `choices`; the whole vector (a default left as it stands) means
# its first element, as with match.arg().
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !(x %in% choices)) {
    stop_quadrift("not_choice", arg, paste0("\"", choices, "\"", collapse = ", "))
  }
  x
}

check_fit <- function(x, arg = "fit") {
  if (!inherits(x, "quadrift")) stop_quadrift("not_quadrift", arg)
  invisible(x)
}

# The number of steps of a fit, failing when there is none.
require_steps <- function(fit) {
  K <- length(fit$Lambda)
  if (K == 0) stop_quadrift("no_steps", format(fit$max_breaks), format(fit$max_active))
  K
}

check_step <- function(step, fit) {
  K <- require_steps(fit)
  ok <- is.numeric(step) && length(step) == 1 && !is.na(step) && step == floor(step) &&
    step >= 1 && step <= K
  if (!ok) stop_quadrift("step_range", K)
  as.integer(step)
}
