# The reading side of a batch on a contact file: the work is cut into units,
# each one future. A large chromosome is a unit of its own; small ones that
# follow one another in the file are gathered into one unit, whose worker
# opens the file once and reads all of them in one pass over the pixel table
# (a genome assembly can have thousands of contigs). Units run heaviest
# first, so that the last to finish is a light one.

# Pixels of data per unit: a chromosome with more is a unit of its own;
# lighter ones are gathered until a unit holds about this many. Each map
# also counts for `unit_map_weight` pixels, its cost beyond its data.
unit_pixels <- function() getOption("quadrift.unit_pixels", 250000)
unit_map_weight <- 1000

# The units of `jobs` (in the batch's order), heaviest first: a list of
# lists of jobs.
batch_units <- function(jobs) {
  if (length(jobs) == 0) return(list())
  weight <- vapply(jobs, job_weight, 0)
  limit <- unit_pixels()
  groups <- integer(length(jobs))
  group <- 0L
  held <- Inf
  for (k in seq_along(jobs)) {
    follows <- k > 1 && !is.null(jobs[[k]]$first) && !is.null(jobs[[k - 1]]$last) &&
      jobs[[k]]$first == jobs[[k - 1]]$last + 1
    if (!follows || weight[k] >= limit || held + weight[k] > limit) {
      group <- group + 1L
      held <- 0
    }
    held <- held + weight[k]
    groups[k] <- group
  }
  members <- split(seq_along(jobs), groups)
  total <- vapply(members, function(m) sum(weight[m]), 0)
  lapply(members[order(-total)], function(m) jobs[m])
}

# What a job is expected to cost, in pixels: those stored in its rows where
# the file's index tells (cooler), else its bins times a typical band; the
# maps of a list are never gathered.
job_weight <- function(job) {
  if (is.null(job$file)) return(Inf)
  data <- if (!is.null(job$pixels)) job$pixels else if (is.na(job$size)) Inf else job$size * 100
  data + unit_map_weight
}

# f(src) on the open source of `file` with the reader's arguments of a
# batch, closed afterwards; the arguments are checked as read_contacts()
# checks them.
with_contacts <- function(file, reader, f) {
  trust_rds <- if (is.null(reader$trust_rds)) FALSE else reader$trust_rds
  check_flag(trust_rds, "trust_rds")
  format <- if (is.null(reader$format)) "auto" else reader$format
  src <- open_contacts(file, format, reader$resolution, trust_rds, reader$bins, reader$chrom)
  on.exit(src$close(), add = TRUE)
  f(src)
}

# The arguments of a batch that go to the reader of a file: its options,
# and the band (read no further than the model looks).
reader_args <- function(args) {
  args[intersect(names(args), setdiff(names(formals(read_contacts)), c("file", "chrom", "start", "end")))]
}

# The maps of a unit: those of a list as they are; those of a file read in
# one pass, each within the band its model needs.
unit_maps <- function(unit, args) {
  if (is.null(unit[[1]]$file)) return(lapply(unit, function(job) job$map))
  reader <- reader_args(args)
  with_contacts(unit[[1]]$file, reader, function(src) {
    if (is.null(unit[[1]]$chrom)) {
      first <- 1
      last <- src$n
    } else {
      chroms <- vapply(unit, function(job) job$chrom, "")
      k <- match(chroms, src$chroms$chrom)
      if (anyNA(k)) {
        stop_quadrift("read_unknown_chrom", src$file, chroms[is.na(k)][1], name_list(src$chroms$chrom))
      }
      first <- src$chroms$first[k]
      last <- src$chroms$last[k]
    }
    normalization <- source_normalization(src, reader$normalization)
    bins <- unit_bins(src, first, last)
    band <- unlist(Map(function(b, lo, hi) read_band(args, src, b, hi - lo + 1), bins, first, last))
    read_ranges(src, first, last, normalization, band, bins)
  })
}

# The bins of each range, read in one piece when the ranges follow one
# another (NULLs for a source without coordinates).
unit_bins <- function(src, first, last) {
  if (length(first) == 1 || !all(first[-1] == last[-length(last)] + 1)) return(Map(src$bins, first, last))
  all <- src$bins(first[1], last[length(last)])
  if (is.null(all)) return(vector("list", length(first)))
  # each range's rows, as a data frame of its own (cheaper than `[`)
  lapply(seq_along(first), function(k) {
    rows <- (first[k]:last[k]) - first[1] + 1
    structure(lapply(all, `[`, rows), class = "data.frame", row.names = c(NA_integer_, -length(rows)))
  })
}

# The band to read for a map of n bins: the batch's own; else, for the
# domain model, the band it will fit (it looks no further than that);
# every pixel for the grid model.
read_band <- function(args, src, bins, n) {
  if (!is.null(args$band)) return(check_read_band(args$band))
  if (identical(args$model, "grid")) return(Inf)
  resolution <- if (is.null(bins)) src$resolution else bins_resolution(bins)
  as.numeric(domain_sizes(NULL, args$max_size, n, if (is.null(resolution)) NA_real_ else resolution)$band)
}
