# Local worker processes for the command line's --workers. They are started
# all at once (parallelly's parallel setup, not one after the other), and
# each makes itself ready as it starts: it loads the package and reads and
# segments the bundled example, so that the first chromosome it is sent
# does not pay for loading hdf5r and Matrix and for their first calls. The
# cost is paid once per worker, by all of them at the same time.
start_workers <- function(workers) {
  parallelly::makeClusterPSOCK(workers, setup_strategy = "parallel", rscript_libs = .libPaths(),
                               rscript_startup = "asNamespace('quadrift')$warm_worker()")
}

# What a worker does as it starts (see start_workers()).
warm_worker <- function() {
  loadNamespace("future")
  example <- system.file("extdata", "hic.mcool", package = "quadrift")
  if (nzchar(example)) {
    try(segmentation(read_contacts(example, "chrB", resolution = 20000, band = 4), band = 4), silent = TRUE)
  }
  invisible(NULL)
}
