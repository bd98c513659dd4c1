#' Segment many maps: every chromosome of a genome, on any future backend
#'
#' Runs \code{\link{segmentation}} on each map of a list, or on each
#' chromosome of a contact file, one \pkg{future} per map.
#' Where the maps run is the choice of the \code{future::plan()} in force:
#' sequentially (the default), on the cores of this machine
#' (\code{plan(multisession)}), on other machines (\code{plan(cluster)}) or as
#' jobs of a scheduler (\code{future.batchtools}); \code{segment_maps} never
#' sets a plan. The results are the same, bit for bit, whatever the plan and
#' the number of workers. With \code{stability} (see
#' \code{\link{segmentation}}), each map's resamples draw on a random stream
#' of its own, set by the session's random numbers (\code{set.seed()} before
#' the call) and the map's name: its stabilities are the same whichever
#' other maps the batch holds and whichever a resume skipped.
#'
#' A map that fails (bad data, a model that refuses it) does not stop the
#' others: its status is \code{"error"} and its message is kept. So does a
#' map whose worker process dies while segmenting it (killed, or out of
#' memory): the other maps come back, and the plan's workers are started
#' anew for the rest (or, when they cannot be, the rest runs in this
#' session). A map with nothing to segment (no contacts, every bin masked,
#' fewer bins with data than a domain needs: a contig of one bin, an
#' unplaced scaffold without reads) is \code{"skipped"}, with the reason,
#' no domains, and is no failure. Warnings are
#' kept per map as well. With \code{resume}, every map that succeeds is saved
#' to its own file in that directory as soon as it is done, written to a
#' temporary file and renamed, so a file there is always complete; a later
#' call with the same \code{resume} directory, the same maps and the same
#' arguments reads those maps back instead of segmenting them again, and so
#' an interrupted genome run goes on where it stopped. Saved results made
#' with other arguments or other data are not reused (they are computed
#' again and overwritten), and maps that failed are tried again. On a
#' cluster the directory must be one that the workers can write to.
#' The files of a resume directory are data to check, never code to run: each
#' is read only if it passes the same check as RDS inputs (no promise,
#' function or environment; see \code{\link{read_contacts}}), and used only
#' if it holds this map's key (the MD5 digest of a map of a list, or the
#' file, its size and time for a file, and the arguments), a digest that
#' matches what it holds, and a segmentation of the map's size with breaks
#' inside it. A file that fails is not used: the map is segmented again, the
#' file replaced and the reason kept in \code{$warnings}. (A directory that
#' others can write to can still be given results made to pass these
#' checks: share it only with those you trust.)
#'
#' The grid model fits the dense matrix (about 40 bytes per cell): a map
#' with more than \code{getOption("quadrift.grid_max_bins", 8192)} bins is
#' refused by it with a message that points to the domain model, rather than
#' exhausting a worker's memory. The limit is read here, in the calling
#' session, and applies on every worker.
#'
#' On a file, each worker reads its own chromosomes, so the whole genome is
#' never in one process. A large chromosome is sent alone; small ones that
#' follow one another in the file (the contigs of a draft assembly) are sent
#' together, and their worker opens the file once and reads them in one
#' pass. The largest are sent first, so that the last to finish is a small
#' one. Without \code{band}, the domain model's maps are read only within
#' the band it fits (2 Mb by default): the pixels further out would not be
#' used.
#'
#' Progress is reported through \pkg{progressr}, one tick per map: wrap the
#' call in \code{progressr::with_progress()} to see it.
#'
#' @param maps a named list of maps, each a matrix or a contact map
#'   (\code{\link{contact_map}}); an unnamed list of contact maps is named by
#'   their chromosomes. Or the name of a contact file (see
#'   \code{\link{read_contacts}}), whose chromosomes \code{chrom} are read
#'   one by one on the workers.
#' @param ... arguments of \code{\link{segmentation}} (and, for a file, of
#'   \code{\link{read_contacts}}), the same for every map. They must be
#'   named.
#' @param chrom for a file, the chromosomes to segment; all by default.
#' @param resume \code{NULL}, or a directory where finished maps are saved
#'   and looked up (created if missing).
#' @param threads the number of threads of each map's fit. Keep it at 1 when
#'   the plan runs one worker per core, so that workers times threads does
#'   not exceed the cores.
#' @return An object of class \code{"quadrift_batch"}, a list with
#'   \item{results}{a named list with one element per map: its segmentation,
#'     or \code{NULL} when it failed;}
#'   \item{status}{a data frame with one row per map: \code{map},
#'     \code{bins}, \code{domains} (the number of domains: the domain
#'     model's, or a grid's diagonal blocks when its rows and columns share
#'     one partition, else \code{NA}), \code{blocks} (the number of blocks
#'     of the segmentation, as in its \code{blocks} table),
#'     \code{status} (\code{"ok"}, \code{"skipped"} or \code{"error"}),
#'     \code{message} (the error or the reason for skipping, or \code{NA}),
#'     \code{seconds} (the time of its reading and segmentation, where it
#'     ran; maps read together share the time of their read) and
#'     \code{resumed} (\code{TRUE} when
#'     it was read back from \code{resume});}
#'   \item{warnings}{a named list with the warnings of each map;}
#'   \item{args}{the arguments given to every map.}
#'   \code{as.data.frame()} gives the domains of all maps in one table.
#' @seealso \code{\link{segmentation}}, \code{\link{read_contacts}}
#' @examples
#' set.seed(1)
#' maps <- list(a = simulate_blocks(30, breaks = c(10, 20), sd = 0.2)$Y,
#'              b = simulate_blocks(24, breaks = 12, sd = 0.2)$Y,
#'              bad = matrix(1, 3, 4))
#' res <- segment_maps(maps)
#' res
#' res$results$a$row_breaks
#' \donttest{
#' # the same on two local worker processes
#' if (requireNamespace("future", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   res2 <- segment_maps(maps)
#'   future::plan(old)
#'   identical(res$results, res2$results)
#' }
#' }
#' @export
segment_maps <- function(maps, ..., chrom = NULL, resume = NULL, threads = 1) {
  args <- list(...)
  if (length(args) && (is.null(names(args)) || any(names(args) == ""))) {
    stop_quadrift("batch_unnamed_args")
  }
  check_size(threads, "threads")
  jobs <- batch_jobs(maps, chrom, args)
  dir <- resume_dir(resume)

  saved <- lapply(jobs, function(job) load_saved(dir, job, args))
  refused <- vapply(saved, is.character, NA)
  for (k in which(refused)) jobs[[k]]$notes <- saved[[k]]
  saved[refused] <- list(NULL)
  todo <- which(vapply(saved, is.null, NA))
  # one future per unit of work, the heaviest first (R/batch-read.R)
  units <- batch_units(jobs[todo])

  tick <- progressr::progressor(steps = length(jobs))
  if (length(todo) < length(jobs)) tick(amount = length(jobs) - length(todo))
  # options do not reach the workers: what they need of them goes with the jobs
  settings <- list(threads = threads, grid_max_bins = grid_max_bins(),
                   seed = if (!is.null(args$stability)) stability_base_seed())
  # a worker that dies loses only the maps of its unit (R/batch-futures.R)
  done <- lapply_surviving(units, unit_runner(), args = args, settings = settings, dir = dir, tick = tick,
                           lost = lost_unit)
  entries <- saved
  for (unit in done) entries[names(unit)] <- unit
  new_batch(entries, args)
}

# One job per map: what a worker needs to get the map and segment it.
# `size` (bins, or NA) only orders the work.
batch_jobs <- function(maps, chrom, args) {
  if (is.character(maps)) {
    if (length(maps) != 1 || is.na(maps) || maps == "") stop_quadrift("batch_maps", describe_value(maps))
    return(file_jobs(maps, chrom, args))
  }
  if (!is.null(chrom)) stop_quadrift("batch_chrom_list")
  if (inherits(maps, "quadrift_contacts") || is.matrix(maps) || !is.list(maps)) {
    stop_quadrift("batch_maps", describe_value(maps))
  }
  if (length(maps) == 0) stop_quadrift("batch_empty")
  keys <- names(maps)
  if (is.null(keys)) keys <- vapply(maps, map_chrom, "")
  if (anyNA(keys) || any(keys == "") || anyDuplicated(keys)) {
    stop_quadrift("batch_names", paste0("\"", keys, "\"", collapse = ", "))
  }
  jobs <- Map(function(key, map) {
    list(name = key, map = map, size = map_size(map))
  }, keys, maps)
  names(jobs) <- keys
  jobs
}

# One job per chromosome of a contact file. The workers read their own
# chromosome, so the whole genome is never in one process.
file_jobs <- function(file, chrom, args) {
  reader <- reader_args(args)
  # messages from here name the file as the caller did
  listed <- with_contacts(file, reader, function(src) {
    check_file_options(src, reader, args)
    table <- chroms_table(src)
    if (!is.null(src$chroms)) {
      table$first <- src$chroms$first
      table$last <- src$chroms$last
      if (!is.null(src$row_pixels)) table$pixels <- src$row_pixels(table$first, table$last)
    }
    table
  })
  whole_file <- length(listed$chrom) == 1 && is.na(listed$chrom)
  if (is.null(chrom)) {
    chrom <- listed$chrom
  } else {
    if (!is.character(chrom) || length(chrom) == 0 || anyNA(chrom) || anyDuplicated(chrom)) {
      stop_quadrift("batch_chrom", describe_value(chrom))
    }
    unknown <- setdiff(chrom, listed$chrom)
    if (length(unknown)) {
      stop_quadrift("batch_unknown_chrom", file, paste(unknown, collapse = ", "),
                    paste(listed$chrom, collapse = ", "))
    }
    # in the file's order, as its outputs and chrom.sizes list them
    chrom <- listed$chrom[listed$chrom %in% chrom]
  }
  if (!whole_file) check_chrom_names(listed$chrom, file, written = chrom)
  file <- absolute_uri(file)
  path <- split_cooler_uri(file)$path
  stamp <- list(file = file, size = file.size(path), mtime = as.numeric(file.mtime(path)))
  jobs <- lapply(chrom, function(ch) {
    whole <- is.na(ch)  # a file without coordinates: one map, the whole file
    row <- match(ch, listed$chrom)
    # first, last and pixels (where the file tells) only plan the reading
    list(name = if (whole) basename(path) else ch, file = file, chrom = if (whole) NULL else ch,
         size = as.numeric(listed$bins[row]), input = c(stamp, chrom = ch),
         first = listed$first[row], last = listed$last[row], pixels = listed$pixels[row])
  })
  names(jobs) <- vapply(jobs, function(job) job$name, "")
  jobs
}

# What can be checked of the options against an open file before any
# chromosome is read: the normalisation is one the file has, and a band
# given fits in the memory limit on the largest chromosome (its pixels
# unknown yet: the whole band is counted).
check_file_options <- function(src, reader, args) {
  source_normalization(src, reader$normalization)
  if (!is.null(args$band) && !identical(args$model, "grid")) {
    n <- if (is.null(src$chroms)) src$n else max(src$chroms$last - src$chroms$first + 1)
    domain_sizes(args$band, args$max_size, n, src$resolution, min_size = args$min_size)
  }
  invisible()
}

# The file name with its directory made absolute (workers may start
# elsewhere), keeping a cooler URI's group.
absolute_uri <- function(file) {
  uri <- split_cooler_uri(file)
  if (!file.exists(uri$path)) stop_quadrift("read_missing_file", uri$path)
  path <- normalizePath(uri$path)
  if (is.null(uri$group)) path else paste0(path, "::", uri$group)
}

# The arguments for segmentation(): all but the reader's own options.
model_args <- function(args, from_file) {
  if (!from_file) return(args)
  args[setdiff(names(args), setdiff(names(reader_args(args)), "band"))]
}

map_chrom <- function(map) {
  if (inherits(map, "quadrift_contacts") && length(map$chrom) == 1) map$chrom else NA_character_
}

map_size <- function(map) {
  d <- dim(map)
  if (length(d) == 2) as.numeric(d[1]) else NA_real_
}

# What future_lapply() sends to the workers: a plain function that finds
# run_unit() there. Sent itself, a function of the package's namespace
# costs about 0.1 s more per future on a cluster (measured with 41 units of
# 250 contigs on 6 workers: 9.0 s against 4.3 s).
unit_runner <- function() {
  runner <- function(unit, ...) get("run_unit", envir = asNamespace("quadrift"))(unit, ...)
  environment(runner) <- globalenv()
  runner
}

# Runs on a worker: reads the maps of a unit (from its file, once), then
# segments each; returns their entries, named by map.
run_unit <- function(unit, args, settings, dir, tick) {
  start <- proc.time()[["elapsed"]]
  read_warnings <- character()
  maps <- tryCatch(
    withCallingHandlers(unit_maps(unit, args), warning = function(w) {
      read_warnings <<- c(read_warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) rep(list(e), length(unit))
  )
  # the time of a unit's read is shared among its maps
  read_share <- (proc.time()[["elapsed"]] - start) / length(unit)
  entries <- Map(function(job, map) {
    run_job(job, map, args, settings, dir, read_share, read_warnings)
  }, unit, maps)
  names(entries) <- vapply(unit, function(job) job$name, "")
  tick(amount = length(unit), message = unit[[length(unit)]]$name)
  entries
}

# Runs on a worker: segments the map of a job (or takes the error that
# reading it gave) and returns its entry; an error becomes the entry's
# status. `read_seconds` and `warnings`: its share of the time and the
# warnings of reading its unit.
run_job <- function(job, map, args, settings, dir, read_seconds = 0, warnings = character()) {
  # why a saved result was not used, if one was refused
  warnings <- c(as.character(job$notes), warnings)
  bins <- job$size
  start <- proc.time()[["elapsed"]]
  seg <- tryCatch(
    withCallingHandlers({
      if (inherits(map, "error")) stop(map)
      bins <- map_size(map)
      segment_one(map, model_args(args, !is.null(job$file)), settings, job$name)
    }, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) e
  )
  seconds <- proc.time()[["elapsed"]] - start + read_seconds
  failed <- inherits(seg, "error")
  status <- if (!failed) "ok" else if (inherits(seg, "quadrift_unusable")) "skipped" else "error"
  entry <- list(segmentation = if (failed) NULL else seg, status = status,
                message = if (failed) conditionMessage(seg) else NA_character_,
                bins = bins, seconds = seconds, warnings = warnings, resumed = FALSE)
  if (status != "error" && !is.null(dir)) save_entry(dir, job, args, entry)
  entry
}

# The segmentation of one map with the arguments of the batch, its path (if
# any) on the batch's threads per worker. The resamples of a stability draw
# on a stream of the map's own, so that a map's stabilities do not depend on
# the other maps of the batch or on those a resume skipped.
segment_one <- function(map, args, settings, name = NULL) {
  if (!is.null(settings$seed)) set.seed(stability_map_seed(settings$seed, name))
  args$threads <- settings$threads
  # the grid model's size limit of the calling session (see grid_max_bins())
  old <- options(quadrift.grid_max_bins = settings$grid_max_bins)
  on.exit(options(old), add = TRUE)
  do.call(segmentation, c(list(map), args))
}

new_batch <- function(entries, args) {
  keys <- names(entries)
  results <- lapply(entries, function(e) e$segmentation)
  names(results) <- keys
  states <- vapply(entries, function(e) e$status, "")
  status <- data.frame(
    map = keys,
    bins = vapply(entries, function(e) as.integer(e$bins), 0L),
    domains = ifelse(states == "skipped", 0L, vapply(results, count_domains, 0L)),
    blocks = ifelse(states == "skipped", 0L, vapply(results, count_blocks, 0L)),
    status = states,
    message = vapply(entries, function(e) e$message, ""),
    seconds = vapply(entries, function(e) e$seconds, 0),
    resumed = vapply(entries, function(e) e$resumed, NA),
    stringsAsFactors = FALSE, row.names = NULL
  )
  warnings <- lapply(entries, function(e) e$warnings)
  names(warnings) <- keys
  structure(list(results = results, status = status, warnings = warnings, args = args),
            class = "quadrift_batch")
}

# The domains a map's files list: the domain model's, or a grid's diagonal
# blocks when its rows and columns share one partition (NA otherwise).
count_domains <- function(seg) {
  if (is.null(seg)) return(NA_integer_)
  if (!is.null(seg$domains_table)) return(sum(seg$domains_table$kind == "domain"))
  if (identical(as.integer(seg$row_breaks), as.integer(seg$col_breaks))) length(seg$row_breaks) + 1L else
    NA_integer_
}

count_blocks <- function(seg) if (is.null(seg)) NA_integer_ else nrow(seg$blocks)

#' @export
print.quadrift_batch <- function(x, ...) {
  check_dots_empty("print", ...)
  st <- x$status
  print_batch_status(st, "map")
  n_warn <- sum(lengths(x$warnings) > 0)
  if (n_warn) cat(sprintf("%d map%s gave warnings: see $warnings\n", n_warn, if (n_warn == 1) "" else "s"))
  if (any(st$resumed)) cat(sprintf("%d map%s read back from the resume directory\n", sum(st$resumed),
                                   if (sum(st$resumed) == 1) "" else "s"))
  invisible(x)
}

#' @export
summary.quadrift_batch <- function(object, ...) {
  check_dots_empty("summary", ...)
  st <- object$status
  ok <- st$status == "ok"
  failed <- st$status == "error"
  structure(list(maps = nrow(st), ok = sum(ok), skipped = sum(st$status == "skipped"),
                 failed = sum(failed), resumed = sum(st$resumed),
                 bins = sum(st$bins, na.rm = TRUE), domains = sum(st$domains[ok]),
                 seconds = sum(st$seconds[!st$resumed], na.rm = TRUE),
                 failures = st[failed, c("map", "message")]),
            class = "summary.quadrift_batch")
}

#' @export
print.summary.quadrift_batch <- function(x, ...) {
  check_dots_empty("print", ...)
  cat(sprintf("%d maps, %d bins: %d ok (%d read back), %d skipped, %d failed\n", x$maps, x$bins, x$ok,
              x$resumed, x$skipped, x$failed))
  if (!is.na(x$domains)) cat(sprintf("%d domains in all\n", x$domains))
  cat(sprintf("%.2f s of segmentation in this run (summed over the maps)\n", x$seconds))
  if (x$failed) {
    cat("failed:\n")
    cat(sprintf("  %s: %s\n", x$failures$map, x$failures$message), sep = "")
  }
  invisible(x)
}

#' The domains of every map of a batch in one table
#'
#' @param x a batch made by \code{\link{segment_maps}}.
#' @param row.names,optional ignored.
#' @param what \code{"domains"} (the default): the domains and gaps of every
#'   map that succeeded, as \code{\link{domains}} gives them; or
#'   \code{"boundaries"}, as \code{\link{boundaries}} gives them.
#' @param ... ignored.
#' @return A data frame with a first column \code{map}, then the columns of
#'   \code{domains()} (or \code{boundaries()}). When every map has
#'   coordinates the rows are sorted by chromosome, in the order the batch
#'   meets them (for a file, the file's own order, as its
#'   \file{chrom.sizes} lists them and \code{bedtools -sorted -g} expects),
#'   then by start; otherwise by map, in the batch's order, and start. The
#'   status of the maps is in \code{x$status}.
#' @seealso \code{\link{segment_maps}}
#' @examples
#' counts <- example_map$counts
#' res <- segment_maps(list(left = counts[1:30, 1:30], right = counts[31:60, 31:60]),
#'                     model = "domains")
#' as.data.frame(res)
#' @export
as.data.frame.quadrift_batch <- function(x, row.names = NULL, optional = FALSE,
                                         what = c("domains", "boundaries"), ...) {
  check_dots_empty("as.data.frame", ...)
  what <- check_choice(what, c("domains", "boundaries"), "what")
  accessor <- if (what == "domains") domains else boundaries
  ok <- Filter(Negate(is.null), x$results)
  parts <- Map(function(key, seg) {
    table <- accessor(seg, level = NULL)  # every level fitted
    data.frame(map = rep(key, nrow(table)), table, stringsAsFactors = FALSE)
  }, names(ok), ok)
  if (length(parts) == 0) return(data.frame(map = character()))
  out <- do.call(rbind, unname(parts))
  position <- if (what == "domains") if ("bin_start" %in% names(out)) out$bin_start else out$start else out$bin
  with_coords <- all(vapply(ok, function(seg) !is.null(seg$bins), NA))
  # chromosomes in the order the batch met them (a file's own order)
  key <- if (with_coords) match(out$chrom, unique(out$chrom)) else match(out$map, names(x$results))
  out <- out[order(key, if (with_coords) out$start else position, method = "radix"), , drop = FALSE]
  rownames(out) <- NULL
  out
}
