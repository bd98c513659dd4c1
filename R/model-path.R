# segmentation(method = "path"): the grid of one step of the lasso path,
# refitted by block means (R/path-refit.R), at the step that select_step()
# chooses or at the one given.

# The grid of a step of the path; a matrix or a contact map is fitted first.
segment_path <- function(input, k, criterion, step, threads = NULL) {
  if (!is.null(k)) stop_quadrift("refine_option", "k")
  criterion <- check_choice(criterion, c("bic", "ebic", "slope"), "criterion")
  fit <- input$fit
  if (is.null(fit)) {
    data <- if (is.null(input$contacts)) input$Y else {
      m <- input$contacts
      m$matrix <- contact_matrix(input)
      m
    }
    fit <- quadrift(data, threads = threads)
  }
  selection <- select_step(fit, criterion)
  step <- if (is.null(step)) selection$step else check_step(step, fit)
  grid <- step_grid(fit, step)
  curve <- selection$curve
  curve$size <- curve$row_breaks + 1L
  list(step = step, rows = grid$rows, cols = grid$cols, blocks = grid$blocks, rss = grid$rss,
       curve = curve, criterion = criterion, sigma2 = NA_real_,
       shared = identical(grid$rows, grid$cols))
}

# The contact map's matrix for a fit by the path: masked bins are zero.
contact_matrix <- function(input) {
  Y <- input$Y
  Y[is.na(Y)] <- 0
  Y
}
