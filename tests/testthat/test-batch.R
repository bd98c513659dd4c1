# segment_maps(): many maps, any plan, failures kept apart, resume.

# Three count matrices that the domain model segments into several domains.
batch_fixture <- function() {
  counts <- example_map$counts
  list(one = counts[1:40, 1:40], two = counts[21:60, 21:60], three = counts)
}

# Everything but the timings, which differ from run to run.
without_times <- function(batch) {
  batch$status$seconds <- NULL
  batch
}

test_that("a multisession run with 2 workers gives the sequential result", {
  skip_if_not_installed("future")
  maps <- batch_fixture()
  set.seed(3)
  maps$grid <- simulate_blocks(24, breaks = c(8, 15), sd = 0.2)$Y
  sequential <- segment_maps(maps, model = "domains")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  parallel <- segment_maps(maps, model = "domains")
  expect_identical(without_times(parallel), without_times(sequential))
  expect_identical(names(parallel$results), names(maps))
  expect_true(all(sequential$status$domains > 1))

  # the grid model's size limit is the caller's, wherever the maps run
  old_opt <- options(quadrift.grid_max_bins = 20)
  on.exit(options(old_opt), add = TRUE)
  sized <- segment_maps(list(small = maps$grid[1:12, 1:12], large = maps$grid))
  expect_identical(sized$status$status, c("ok", "error"))
  expect_identical(sized$status$message[2],
                   error_text("grid_too_large", 24L, 24L, 20, 20, format(20^2 * 40 / 2^30, digits = 2)))
})

test_that("a bad map is reported with its message and leaves the others intact", {
  maps <- batch_fixture()
  with_na <- maps$two
  with_na[3, 5] <- NA
  bad <- c(maps[1], list(not_square = matrix(1, 3, 4), has_na = with_na), maps[3])
  res <- segment_maps(bad, model = "domains")
  alone <- segment_maps(maps[c(1, 3)], model = "domains")

  expect_identical(res$status$status, c("ok", "error", "error", "ok"))
  expect_identical(res$status$message[2:3],
                   c(error_text("not_square", "x", 3L, 4L), error_text("not_finite", "x", 1L, 3L, 5L)))
  expect_identical(res$results[c(1, 4)], alone$results)
  expect_null(res$results$not_square)
  expect_null(res$results$has_na)
  expect_identical(res$status$domains[c(1, 4)], alone$status$domains)
  expect_output(print(res), paste("not_square:", error_text("not_square", "x", 3L, 4L)), fixed = TRUE)
})

test_that("resume recomputes only the maps whose saved result is missing or stale", {
  maps <- batch_fixture()
  dir <- tempfile("resume-")
  first <- segment_maps(maps, resume = dir)
  files <- file.path(dir, paste0(names(maps), ".rds"))
  expect_true(all(file.exists(files)))
  # nothing half-written is left behind
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), basename(files))

  # an interrupted run: one result never got saved
  Sys.setFileTime(files, Sys.time() - 3600)
  before <- file.mtime(files)
  unlink(files[2])
  second <- segment_maps(maps, resume = dir)
  expect_identical(second$status$resumed, c(TRUE, FALSE, TRUE))
  expect_identical(file.mtime(files[-2]), before[-2])
  expect_true(file.exists(files[2]))
  expect_identical(second$results, first$results)
  expect_output(print(second), "2 maps read back from the resume directory")

  # other arguments do not reuse what was saved
  third <- segment_maps(maps, resume = dir, k = 2)
  expect_identical(third$status$status, rep("ok", 3))
  expect_identical(third$status$resumed, c(FALSE, FALSE, FALSE))
  # nor does other data under the same name
  changed <- maps
  changed$one[1, 1] <- changed$one[1, 1] + 1
  fourth <- segment_maps(changed, resume = dir, k = 2)
  expect_identical(fourth$status$resumed, c(FALSE, TRUE, TRUE))
})

test_that("names that are not safe in file names get distinct saved files", {
  m <- batch_fixture()[[3]]
  maps <- list(m, m, m)
  names(maps) <- c("chr1/a", "chr1_2Fa", "chr 1")
  dir <- tempfile("resume-")
  res <- segment_maps(maps, resume = dir)
  expect_length(list.files(dir), 3)
  expect_identical(segment_maps(maps, resume = dir)$status$resumed, rep(TRUE, 3))
})

test_that("bad arguments are refused with messages that name them", {
  m <- batch_fixture()[[3]]
  cases <- list(
    list(quote(segment_maps(list(m, m))), "batch_names"),
    list(quote(segment_maps(list(a = m, a = m))), "batch_names"),
    list(quote(segment_maps(m)), "batch_maps"),
    list(quote(segment_maps(list())), "batch_empty"),
    list(quote(segment_maps(list(a = m), "bic")), "batch_unnamed_args"),
    list(quote(segment_maps(list(a = m), chrom = "chr1")), "batch_chrom_list"),
    list(quote(segment_maps(list(a = m), threads = 0)), "not_size"),
    list(quote(segment_maps(list(a = m), resume = NA)), "batch_resume_name")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), class = paste0("quadrift_", case[[2]]), label = deparse(case[[1]]))
  }
  blocked <- tempfile()
  file.create(blocked)
  expect_error(segment_maps(list(a = m), resume = file.path(blocked, "sub")),
               error_text("batch_resume_dir", file.path(blocked, "sub")), fixed = TRUE)
})

test_that("progress ticks once per map, resumed maps included", {
  maps <- batch_fixture()
  dir <- tempfile("resume-")
  segment_maps(maps[1], resume = dir)
  ticks <- 0
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  progressr::with_progress(
    withCallingHandlers(segment_maps(maps, resume = dir),
                        progression = function(p) if (identical(p$type, "update")) ticks <<- ticks + p$amount),
    handlers = progressr::handler_void()
  )
  expect_equal(ticks, length(maps))
})

test_that("a file is segmented chromosome by chromosome, as read_contacts() reads them", {
  f <- shipped_mcool()
  res <- segment_maps(f, resolution = 10000, band = 12)
  expect_identical(res$status$map, contact_chroms(f, resolution = 10000)$chrom)
  for (ch in res$status$map) {
    direct <- segmentation(read_contacts(f, ch, resolution = 10000, band = 12), band = 12)
    expect_identical(res$results[[ch]], direct)
  }
  # one chromosome, chosen by name, through a cooler URI
  one <- segment_maps(paste0(f, "::/resolutions/10000"), chrom = "chrB", band = 12)
  expect_identical(one$results$chrB, res$results$chrB)
  expect_error(segment_maps(f, resolution = 10000, chrom = c("chrB", "chrZ")),
               error_text("batch_unknown_chrom", f, "chrZ", "chrA, chrB"), fixed = TRUE)
})

test_that("the genome-wide table is in the file's order of chromosomes, then by start", {
  f <- shipped_mcool()
  res <- segment_maps(f, resolution = 10000, band = 12)
  # listed out of order, as a user may give them
  res2 <- segment_maps(f, chrom = c("chrB", "chrA"), resolution = 10000, band = 12)
  genome <- as.data.frame(res)
  expect_identical(as.data.frame(res2), genome)
  expect_identical(unique(genome$chrom), contact_chroms(f, resolution = 10000)$chrom)
  expect_identical(res2$status$map, res$status$map)
  for (ch in unique(genome$chrom)) {
    part <- genome[genome$chrom == ch, names(genome) != "map"]
    rownames(part) <- NULL
    expect_identical(part, domains(res$results[[ch]]))
  }
  b <- as.data.frame(res, what = "boundaries")
  expect_identical(nrow(b), sum(vapply(res$results, function(s) nrow(boundaries(s)), 0L)))
})

test_that("a planted or forged resume file is never run or trusted: the map is segmented again", {
  maps <- batch_fixture()[1:2]
  dir <- tempfile("resume-")
  first <- segment_maps(maps, resume = dir)
  path <- file.path(dir, "one.rds")
  good <- readRDS(path)
  forged_breaks <- good
  forged_breaks$entry$segmentation$row_breaks <- c(2L, 3L, 999L)
  # a forger who also recomputes the digest
  redigested <- forged_breaks
  redigested$digest <- quadrift:::md5_of_object(redigested[c("key", "entry")])
  marker <- file.path(dir, "ran")
  cases <- list(
    promise = list(plant = function() write_promise_rds(path, marker),
                   why = "it holds a promise (code run when the value is used), which reading could run"),
    digest = list(plant = function() saveRDS(forged_breaks, path), why = "its digest does not match its content"),
    breaks = list(plant = function() saveRDS(redigested, path), why = "its result does not fit the map"),
    other = list(plant = function() saveRDS(list(a = 1), path), why = "it is not a saved result")
  )
  if (quadrift:::rds_is_safe_here()) cases$promise <- NULL
  for (name in names(cases)) {
    cases[[name]]$plant()
    res <- segment_maps(maps, resume = dir)
    expect_false(file.exists(marker))
    expect_identical(res$status$resumed, c(FALSE, TRUE), label = name)
    expect_identical(res$results, first$results, label = name)
    expect_identical(res$warnings$one, quadrift:::error_text("batch_resume_refused", normalizePath(path),
                                                             cases[[name]]$why), label = name)
    # the file was replaced by a sound one
    expect_identical(segment_maps(maps, resume = dir)$status$resumed, c(TRUE, TRUE), label = name)
  }
})

test_that("a worker killed while it segments a map fails that map only; the others come back", {
  skip_on_os("windows")
  maps <- batch_fixture()
  set.seed(5)
  # 50 bins: sent to a worker second, while the others still wait
  maps$victim <- example_map$counts[1:50, 1:50]
  # the workers kill themselves when they are given the 50-bin map
  startup <- quote(setHook(packageEvent("quadrift", "onLoad"), function(...) {
    suppressMessages(trace("segment_one", quote(if (nrow(map) == 50) tools::pskill(Sys.getpid(), 9L)),
                           where = asNamespace("quadrift"), print = FALSE))
  }))
  alone <- segment_maps(maps[names(maps) != "victim"], model = "domains")
  clusters <- list()
  on.exit(for (cl in clusters) try(parallel::stopCluster(cl), silent = TRUE), add = TRUE)
  plans <- list(
    # a dead worker of multisession is started anew
    multisession = function() future::plan(future::multisession, workers = 2, rscript_startup = startup,
                                           rscript_libs = .libPaths()),
    # a cluster of fixed nodes cannot be: the rest runs in this session
    cluster = function() {
      cl <- parallelly::makeClusterPSOCK(2, rscript_startup = startup, rscript_libs = .libPaths())
      clusters[[length(clusters) + 1]] <<- cl
      future::plan(future::cluster, workers = cl)
    }
  )
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (plan in names(plans)) {
    plans[[plan]]()
    res <- segment_maps(maps, model = "domains")
    expect_identical(res$status$status, c("ok", "ok", "ok", "error"), label = plan)
    expect_match(res$status$message[4], error_text("batch_worker_died", ""), fixed = TRUE, label = plan)
    expect_identical(res$results[names(alone$results)], alone$results, label = plan)
    expect_null(res$results$victim)
  }
})
