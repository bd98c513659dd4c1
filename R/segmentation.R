#' Segment a matrix or a contact map
#'
#' The one entry point to the models of the package: the grid of the lasso
#' path (\code{method = "path"}), the grid model refined exactly
#' (\code{model = "grid"}, the default for plain matrices) and the domain
#' model for Hi-C maps (\code{model = "domains"}, the default for contact
#' maps and for fits of them).
#'
#' @section The grid model:
#' The rows are cut into consecutive segments and so are the columns (with
#' \code{shared = TRUE}, one partition cuts both), and the matrix is taken as
#' constant on every block, at the block's mean. The partition minimises the
#' Bayesian information criterion of this Gaussian block model with the
#' noise variance \eqn{\sigma^2} fixed,
#' \deqn{\mathrm{RSS} / \sigma^2 + D \log N,}{RSS / sigma2 + D log N,}
#' where \eqn{N} is the number of valid cells and \eqn{D} the number of
#' blocks. For a symmetric matrix with a shared partition of \eqn{k}
#' segments every pair of cells counts once: \eqn{\mathrm{RSS}/2}{RSS / 2}
#' over \eqn{N/2} cells and \eqn{D = k(k+1)/2}{D = k (k + 1) / 2} levels.
#' \eqn{\sigma^2} is estimated within blocks: half the mean squared
#' difference of adjacent cells of the same block, first on the start grid,
#' then on each new grid until the partition repeats.
#'
#' The refinement alternates exact dynamic programmes: with the column
#' partition fixed, the best row partition into \eqn{k} segments for every
#' \eqn{k} at once (\eqn{O(k n^2)} after tabulating the segment costs from
#' 2-D prefix sums, kept in long double), of which the \eqn{k} of least
#' criterion is kept; then the columns for the rows; until nothing changes.
#' Each step is exact for the other axis fixed, the criterion never
#' increases, and the result is a local optimum of the pair. With a shared
#' partition \eqn{P}, a step finds exactly the partition \eqn{Q} of least
#' \eqn{\sum_{s \in Q, t \in P} \mathrm{RSS}(s \times t) + \mathrm{RSS}(t \times s)}{sum of RSS(s x t) + RSS(t x s) over s in Q, t in P},
#' which replaces \eqn{P} only when its own grid \eqn{Q \times Q}{Q x Q}
#' scores better.
#'
#' The start is the grid of the path's selected step (or of \code{step})
#' for a quadrift fit, cut further into segments of about 10 bins (at most
#' 200 per axis): a step sees a break only through the other axis's
#' segments, and the path's coarse grid can hide the breaks it lacks (two
#' domains of similar level inside one of its segments look alike). For a
#' plain matrix the path is not computed and the start is the equal
#' segments alone; the bench found the same answers as from the path's grid
#' at a fraction of the cost (see \code{bench/README.md}).
#'
#' Masked bins (of a contact map) and \code{NA} cells carry no data: they
#' count in no cost, mean or variance; a row or column with no valid cell is
#' treated as masked. A segment never starts on a masked bin: a run of
#' masked bins belongs to the segment before it, which then ends on the run
#' (a break at a masked run makes one of the two segments touch it; where
#' in the run the break falls changes no cost). Only the first segment
#' starts on a masked bin, when bin 1 is one.
#'
#' With \code{k}, every axis gets exactly \code{k} segments (the
#' criterion is not used). A constant matrix gives one block.
#'
#' The grid model holds the dense matrix with its prefix sums, about 40
#' bytes per cell: a matrix or contact map with more than
#' \code{getOption("quadrift.grid_max_bins", 8192)} bins is refused before
#' anything is allocated, with a message that points to the domain model.
#'
#' @section Boundary stability:
#' With \code{stability = R}, the map is drawn again \eqn{R} times at half
#' its depth, and each of these resamples is segmented with the same
#' settings; the stability of a boundary is the share of resamples that have
#' a boundary within one bin of it. A boundary of stability 0.9 or more came
#' back in at least 90\% of the half-depth maps; \code{bench/README.md}
#' shows how often such boundaries reappear in an independent half of the
#' same data. The stabilities are a \code{stability} column of
#' \code{\link{boundaries}} and \code{\link{domains}} (a segment's is the
#' lower of its two edges').
#'
#' A resample keeps every count of the map with probability 1/2 (binomial
#' thinning), so it is what a library of half the size would have given. A
#' map of raw counts (normalisation \code{"raw"} or \code{"none"}, whole
#' numbers) is thinned and then balanced and transformed as the map was; a
#' balanced cooler file keeps its counts and weights (see
#' \code{\link{contact_map}}), so its counts are thinned and the file's
#' weights applied again. Values whose counts are unknown (a plain matrix,
#' a balanced map without its weights, a quadrift fit) are refused: their
#' noise has no model from which a half-depth map could be drawn without
#' putting back the very boundaries being measured.
#'
#' The resamples run through \code{future.apply::future_lapply()} on the
#' \code{future::plan()} in force, each on its own random stream
#' (\code{future.seed = TRUE}) drawn from the session's: after
#' \code{set.seed()}, the stabilities are the same, bit for bit, on any plan
#' and number of workers. Progress is reported through \pkg{progressr}, one
#' tick per resample.
#'
#' @param x a quadrift fit (\code{\link{quadrift}}), a numeric matrix (dense
#'   or of the Matrix package; \code{NA} cells count as missing in the grid
#'   model) or a contact map (\code{\link{contact_map}}).
#' @param model \code{"grid"} or \code{"domains"}; by default \code{"domains"}
#'   for a contact map or a fit of one, \code{"grid"} otherwise.
#' @param method \code{"refine"} (the default) fits the model;
#'   \code{"path"} gives the grid of a step of the lasso path, refitted by
#'   block means, as \code{\link{select_step}} chooses it (or \code{step}).
#' @param shared whether rows and columns share one partition; by default
#'   when the matrix is symmetric.
#' @param k \code{NULL} (the criterion chooses), or a fixed number of
#'   segments per axis (grid model) or of domains (domain model).
#' @param criterion \code{"bic"}; with \code{method = "path"} also
#'   \code{"ebic"} or \code{"slope"} (see \code{\link{select_step}}).
#' @param band,max_size,min_size,normalize,transform options of the domain
#'   model (see \code{\link{domains}} and \code{\link{transform_contacts}}).
#'   The grid model refuses \code{band}, \code{max_size}, \code{min_size}
#'   and \code{normalize} (other than \code{"none"}); it fits the values as
#'   they are, or for a contact map given as it is, transformed by
#'   \code{transform}.
#' @param penalty a number > 0 that multiplies the penalty of the criterion
#'   (the \eqn{\log N} terms of the BIC, of the grid and of the domain
#'   model): above 1 fewer segments or domains, below 1 more. Not used with
#'   \code{k}, nor by \code{method = "path"} (see
#'   \code{\link{select_step}}).
#' @param step the step of the path: the grid shown by \code{method =
#'   "path"}, or the start of the refinement of a fit. By default the step
#'   that \code{select_step()} chooses.
#' @param threads the number of threads of the lasso path that
#'   \code{method = "path"} fits and of the grid model's partitions (see
#'   \code{\link{quadrift}}; \code{NULL} takes its default; the same result
#'   for any number); the domain model runs on one.
#' @param levels the nested levels of domains the domain model fits: a
#'   number \eqn{L} (levels 1 to \eqn{L}), or consecutive whole numbers
#'   that include 1, such as \code{0:2}. Level 1 is the layout the
#'   criterion chooses; levels above 1 split domains, levels below 1 merge
#'   them, and every level's boundaries are boundaries of each finer level
#'   (see \code{\link{domains}}).
#' @param stability \code{NULL} (the default), or a number of resamples
#'   \eqn{R}: the stability of every boundary is measured on \eqn{R} maps
#'   of half the depth drawn from the counts of a contact map (see the
#'   section).
#' @param ... nothing else: any further argument is an error.
#' @return An object of class \code{"quadrift_segmentation"}, a list with
#'   \item{stability, resamples}{with \code{stability}: the stability of
#'     each boundary, in the order of \code{\link{boundaries}}, and the
#'     number of resamples;}
#'   \item{model, method}{as used;}
#'   \item{step}{the step of the path used, or \code{NA};}
#'   \item{dim, n}{the dimensions of the matrix, and its number of rows;}
#'   \item{shared}{whether rows and columns share the partition;}
#'   \item{row_breaks, col_breaks}{the first index of every segment after the
#'     first, in rows and columns;}
#'   \item{blocks}{a data frame with one row per block (row segments varying
#'     fastest): \code{row_start}, \code{row_end}, \code{col_start},
#'     \code{col_end} (1-based, inclusive), \code{cells} (the valid cells)
#'     and \code{mean};}
#'   \item{rss}{the residual sum of squares of the block means;}
#'   \item{curve}{the criterion against the number of segments: a data
#'     frame with \code{size}, \code{rss} and \code{value}, for the grid
#'     model also \code{axis} (the axis partitioned with the other held at
#'     its final partition; \code{"shared"} for a shared one), for
#'     \code{method = "path"} one row per step with the columns of
#'     \code{\link{select_step}}'s curve;}
#'   \item{criterion, sigma2}{the criterion and the noise variance it used;}
#'   \item{masked}{one flag per bin (row) for a contact map, else \code{NULL};}
#'   \item{bins, resolution, chrom, normalization, file}{the coordinates of a
#'     contact map (\code{NULL} or \code{NA} otherwise);}
#'   \item{domains_table, background, transform, normalize, band, max_size}{the
#'     domain model's table and options (\code{NULL} or \code{NA} for the
#'     grid); \code{balanced}, whether the domain model balanced the map
#'     first (see \code{\link{transform_contacts}});}
#'   \item{levels, domain_levels, penalty, boundary_score}{for the domain
#'     model: the levels fitted, the segments of every level (when there are
#'     several; see \code{\link{domains}}), the penalty per domain the
#'     chosen layout is optimal for, and the score of every inner bin edge
#'     (see \code{\link{boundary_score}}).}
#' @seealso \code{\link{quadrift}}, \code{\link{select_step}},
#'   \code{\link{plot.quadrift_segmentation}}
#' @examples
#' # a Hi-C contact map: the domain model
#' f <- system.file("extdata", "hic.mcool", package = "quadrift")
#' m <- read_contacts(f, "chrA", resolution = 10000)
#' seg <- segmentation(m, band = 8)
#' seg
#' domains(seg)
#' plot(m, seg, type = "triangle")
#' # any matrix: the grid model
#' set.seed(3)
#' sim <- simulate_blocks(40, breaks = c(9, 17, 30), sd = 0.3)
#' seg <- segmentation(sim$Y)
#' seg
#' seg$row_breaks
#' # a fixed number of segments, and the path's own grid
#' segmentation(sim$Y, k = 3)$row_breaks
#' fit <- quadrift(sim$Y)
#' segmentation(fit, method = "path")$row_breaks
#' # how often each boundary of a map of counts comes back at half depth
#' set.seed(1)
#' seg <- segmentation(contact_map(example_map$counts), stability = 20)
#' boundaries(seg)
#' @export
segmentation <- function(x, model = c("grid", "domains"), method = c("refine", "path"),
                         shared = NULL, k = NULL, criterion = "bic", band = NULL,
                         max_size = NULL, normalize = NULL, transform = NULL, step = NULL,
                         threads = NULL, ..., stability = NULL, levels = 1, min_size = NULL,
                         penalty = 1) {
  check_dots_empty("segmentation", ...)
  if (!is.null(stability)) check_size(stability, "stability")
  # what every resample is segmented with: every argument as given but the
  # levels (stabilities are those of level 1, which the other levels leave
  # as it is)
  settings <- mget(setdiff(names(formals(segmentation)), c("x", "...", "stability", "levels")))
  # refuse before the first fit an input that cannot be resampled
  counts <- if (!is.null(stability)) map_counts(x)
  is_map <- inherits(x, "quadrift_contacts") ||
    (inherits(x, "quadrift") && inherits(x$contacts, "quadrift_contacts"))
  model <- if (identical(model, c("grid", "domains"))) if (is_map) "domains" else "grid" else
    check_choice(model, c("grid", "domains"), "model")
  if (model == "grid") check_grid_size(x)
  # The domain model reads a contact map's sparse band: never make it dense.
  input <- if (model == "domains" && inherits(x, "quadrift_contacts")) sparse_input(x) else
    segmentation_input(x)
  method <- check_choice(method, c("refine", "path"), "method")
  if (!is.null(k)) k <- as.integer(check_size(k, "k"))
  if (!is.null(threads)) check_size(threads, "threads")
  levels <- domain_levels_arg(levels)
  check_penalty(penalty)
  if (method == "path" && penalty != 1) stop_quadrift("refine_option", "penalty")
  if (model == "domains") {
    seg <- segment_domains(input, method = method, shared = shared, k = k,
                           criterion = criterion, band = band, max_size = max_size,
                           normalize = normalize, transform = transform, step = step,
                           levels = levels, min_size = min_size, penalty = penalty)
  } else {
    if (!identical(levels, 1L)) stop_quadrift("domain_option", "levels")
    for (arg in c("band", "max_size", "min_size")) {
      if (!is.null(get(arg))) stop_quadrift("domain_option", arg)
    }
    if (!is.null(normalize) && !identical(normalize, "none")) {
      stop_quadrift("domain_option", "normalize")
    }
    if (!is.null(transform) && !identical(transform, "none")) {
      if (is.null(input$contacts) || !is.null(input$fit)) stop_quadrift("grid_transform")
      transformed <- transform_contacts(input$contacts, transform)
      input <- segmentation_input(transformed)
      transform <- attr(transformed, "transform")$name
    }
    seg <- if (method == "path") {
      segment_path(input, k, criterion, step, threads)
    } else {
      segment_grid(input, shared, k, criterion, step, penalty, threads)
    }
    seg$transform <- if (is.null(transform)) "none" else transform
  }
  seg <- finish_segmentation(seg, input, model, method)
  if (!is.null(stability)) {
    if (is.null(seg$domains_table) && !identical(seg$row_breaks, seg$col_breaks)) {
      stop_quadrift("unshared_breaks", "x")
    }
    seg$stability <- stability_of(boundaries(seg)$bin, x, counts, resample_segmenter(settings),
                                  as.integer(stability))
    seg$resamples <- as.integer(stability)
  }
  seg
}

# What a resample of the stability is segmented by: segmentation() with the
# settings of the call, giving the boundaries. Made here, so that it carries
# the settings alone to the workers.
resample_segmenter <- function(settings) {
  force(settings)
  function(map) boundaries(do.call(segmentation, c(list(map), settings)))$bin
}

# What the models need of any input: the data as a dense double matrix
# (masked bins NA), the mask of the bins, the coordinates, and the fit when
# there is one.
segmentation_input <- function(x) {
  fit <- NULL
  contacts <- NULL
  if (inherits(x, "quadrift")) {
    fit <- x
    Y <- x$Y
    contacts <- x$contacts
    # a fit keeps its map without the matrix: its data, masked bins zero,
    # are that matrix
    if (!is.null(contacts)) {
      contacts$matrix <- if (map_symmetric(contacts)) as_symmetric_sparse(Y, "x") else as_general_sparse(Y, "x")
    }
  } else if (inherits(x, "quadrift_contacts")) {
    contacts <- x
    Y <- as.matrix(x)
  } else if (is.matrix(x) || inherits(x, "Matrix")) {
    Y <- if (inherits(x, "Matrix")) as.matrix(x) else x
    if (!(is.numeric(Y) || is.logical(Y))) stop_quadrift("bad_input", "x")
    storage.mode(Y) <- "double"
    # dropping other attributes copies the matrix: only when there are some
    if (!identical(names(attributes(Y)), "dim")) attributes(Y) <- list(dim = dim(Y))
  } else {
    stop_quadrift("not_segmentation_input", describe_value(x))
  }
  if (nrow(Y) == 0 || ncol(Y) == 0) stop_quadrift("empty", "x")
  # one pass, without the whole-matrix temporaries of is.infinite() and
  # is.na() (integer cells are never infinite)
  scan_cells <- function(Y) if (is.double(Y)) native_cell_scan(Y) else list(infinite = 0, present = !all(is.na(Y)))
  cells <- scan_cells(Y)
  if (cells$infinite > 0) {
    stop_quadrift("infinite_cells", "x", cells$infinite, cells$first[1], cells$first[2])
  }
  masked <- if (is.null(contacts)) NULL else contacts$masked
  if (!is.null(masked)) {
    Y[masked, ] <- NA
    Y[, masked] <- NA
    cells <- scan_cells(Y)
  }
  if (!cells$present) stop_quadrift("no_data", "x")
  list(Y = Y, fit = fit, contacts = contacts, masked = masked, dim = dim(Y))
}

# A contact map as the domain model takes it: the sparse map alone, which a
# chromosome-sized map needs (its dense matrix would not fit in memory).
sparse_input <- function(x) {
  list(Y = NULL, fit = NULL, contacts = x, masked = x$masked, dim = dim(x))
}

# The fields every segmentation carries, whatever the model.
finish_segmentation <- function(seg, input, model, method) {
  dims <- input$dim
  contacts <- input$contacts
  field <- function(name, default) if (is.null(seg[[name]])) default else seg[[name]]
  out <- list(
    model = model, method = method, step = field("step", NA_integer_),
    dim = as.integer(dims), n = as.integer(dims[1]), shared = field("shared", NA),
    row_breaks = as.integer(seg$rows[-1]), col_breaks = as.integer(seg$cols[-1]),
    blocks = seg$blocks, rss = field("rss", NA_real_),
    domains_table = seg$domains_table, background = field("background", NA_real_),
    curve = seg$curve, criterion = field("criterion", NA_character_),
    sigma2 = field("sigma2", NA_real_), masked = field("masked", input$masked),
    bins = contacts$bins, resolution = if (is.null(contacts)) NA_real_ else contacts$resolution,
    chrom = if (is.null(contacts)) NA_character_ else contacts$chrom,
    normalization = if (is.null(contacts)) NA_character_ else contacts$normalization,
    file = if (is.null(contacts)) NA_character_ else contacts$file,
    chrom_lengths = contacts$chrom_lengths,
    transform = field("transform", "none"), normalize = field("normalize", "none"),
    band = field("band", NA_real_), max_size = field("max_size", NA_real_)
  )
  extra <- setdiff(names(seg), c(names(out), "rows", "cols"))
  out[extra] <- seg[extra]
  structure(out, class = "quadrift_segmentation")
}
