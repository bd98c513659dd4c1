# segment_maps() as jobs of a real (one-node) Slurm cluster, started here by
# tools/slurm-local.sh with the template the package ships.

slurm_script <- function() {
  roots <- c(Sys.getenv("QUADRIFT_SOURCE_DIR"), testthat::test_path("..", ".."))
  paths <- file.path(roots[roots != ""], "tools", "slurm-local.sh")
  paths <- paths[file.exists(paths)]
  if (length(paths)) normalizePath(paths[1]) else ""
}

test_that("segment_maps on batchtools_slurm gives what a sequential run gives", {
  skip_on_os(c("windows", "mac"))
  skip_if_not(identical(unname(Sys.info()[["effective_user"]]), "root"),
              "a one-node Slurm needs root (slurmd starts jobs as their user)")
  for (tool in c("munged", "slurmctld", "slurmd", "sbatch")) {
    skip_if(Sys.which(tool) == "" && !file.exists(file.path("/usr/sbin", tool)),
            sprintf("%s is not installed (tools/install-deps.sh installs slurm-wlm and munge)", tool))
  }
  skip_if_not_installed("future.batchtools")
  script <- slurm_script()
  skip_if(script == "", "tools/slurm-local.sh is not found (set QUADRIFT_SOURCE_DIR to the source tree)")

  # A cluster of its own, whatever else runs on the machine.
  state <- tempfile("slurm-")
  dir.create(state)
  old_env <- Sys.getenv(c("QUADRIFT_SLURM_DIR", "SLURM_CONF"), unset = NA)
  Sys.setenv(QUADRIFT_SLURM_DIR = state, SLURM_CONF = file.path(state, "slurm.conf"))
  on.exit({
    system2("bash", c(script, "stop"), stdout = FALSE, stderr = FALSE)
    for (v in names(old_env)) if (is.na(old_env[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old_env[v]))
    unlink(state, recursive = TRUE)
  }, add = TRUE)
  out <- suppressWarnings(system2("bash", c(script, "start"), stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"), label = paste(out, collapse = "\n"))

  counts <- example_map$counts
  maps <- list(chrA = counts[1:36, 1:36], chrB = counts[25:60, 25:60], chrC = matrix(1, 4, 5))
  sequential <- segment_maps(maps, model = "domains")

  old_opts <- options(future.cache.path = file.path(state, "registries"))
  old_plan <- future::plan(future.batchtools::batchtools_slurm,
                           template = system.file("batchtools", "slurm.tmpl", package = "quadrift"),
                           resources = list(walltime = 300, memory = 500, ncpus = 1))
  on.exit({ future::plan(old_plan); options(old_opts) }, add = TRUE, after = FALSE)
  on_slurm <- segment_maps(maps, model = "domains")

  expect_identical(on_slurm$results, sequential$results)
  keep <- setdiff(names(sequential$status), "seconds")
  expect_identical(on_slurm$status[keep], sequential$status[keep])
  expect_identical(on_slurm$status$status, c("ok", "ok", "error"))
  # one job per map went through the scheduler
  log <- readLines(file.path(state, "slurmctld.log"))
  expect_length(grep("_job_complete: JobId=[0-9]+ done", log), length(maps))
})
