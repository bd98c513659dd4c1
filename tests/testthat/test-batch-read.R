# A genome read in units: small contigs gathered and read in one pass over
# the pixel table, each within the band its model needs, on any number of
# workers. The oracle is cooler's dump of the fixture (fixtures/make-contigs.py).

contigs_file <- function() normalizePath(test_path("fixtures", "contigs.cool"))

# cooler's dump as one dense matrix of raw counts per contig
dumped_contigs <- function() {
  px <- utils::read.delim(test_path("fixtures", "contigs.pixels.tsv"), stringsAsFactors = FALSE)
  px <- px[px$chrom1 == px$chrom2, ]
  chroms <- contact_chroms(contigs_file())
  out <- lapply(seq_len(nrow(chroms)), function(k) {
    n <- chroms$bins[k]
    M <- matrix(0, n, n)
    mine <- px[px$chrom1 == chroms$chrom[k], ]
    ij <- cbind(mine$start1 / 1e5 + 1, mine$start2 / 1e5 + 1)
    M[ij] <- mine$count
    M[ij[, 2:1, drop = FALSE]] <- mine$count
    M
  })
  names(out) <- chroms$chrom
  out
}

without_times <- function(batch) {
  batch$status$seconds <- NULL
  batch
}

test_that("small contigs read together give cooler's values, empty and one-bin contigs included", {
  f <- contigs_file()
  expected <- dumped_contigs()
  expect_true(any(vapply(expected, function(M) all(M == 0), NA)))
  old <- options(quadrift.unit_pixels = 4500, quadrift.cooler_chunk = 50)
  on.exit(options(old), add = TRUE)
  units <- quadrift:::batch_units(quadrift:::file_jobs(f, NULL, list()))
  names_of <- function(unit) vapply(unit, function(job) job$name, "")
  # every contig once, in units of consecutive contigs, the heaviest first
  expect_setequal(unlist(lapply(units, names_of)), names(expected))
  expect_gt(max(lengths(units)), 3)
  weights <- vapply(units, function(unit) sum(vapply(unit, quadrift:::job_weight, 0)), 0)
  expect_identical(order(-weights), seq_along(units))
  for (unit in units) {
    whole <- quadrift:::unit_maps(unit, list(band = Inf))
    banded <- quadrift:::unit_maps(unit, list())
    for (k in seq_along(unit)) {
      name <- unit[[k]]$name
      expect_equal(as.matrix(whole[[k]]), expected[[name]], ignore_attr = TRUE, label = name)
      expect_identical(whole[[k]], read_contacts(f, name), label = name)
      # by default only the band the domain model fits: 2 Mb, 20 bins
      n <- nrow(expected[[name]])
      band <- min(20, max(n, 2))
      near <- expected[[name]]
      near[abs(row(near) - col(near)) >= band] <- 0
      expect_identical(banded[[k]]$band, band, label = name)
      expect_equal(as.matrix(banded[[k]]), near, ignore_attr = TRUE, label = name)
    }
  }
})

test_that("a file gives the same results on 1 and 2 workers, as each contig read whole and segmented alone", {
  skip_if_not_installed("future")
  f <- contigs_file()
  old <- options(quadrift.unit_pixels = 4500)
  on.exit(options(old), add = TRUE)
  sequential <- suppressMessages(segment_maps(f))
  ok <- sequential$status$status == "ok"
  expect_gt(sum(ok), 10)
  expect_gt(sum(!ok), 3)
  for (ch in sequential$status$map[ok]) {
    expect_identical(sequential$results[[ch]], segmentation(read_contacts(f, ch)), label = ch)
  }
  cluster <- quadrift:::start_workers(2)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  plan <- future::plan(future::cluster, workers = cluster)
  on.exit(future::plan(plan), add = TRUE, after = FALSE)
  parallel <- suppressMessages(segment_maps(f))
  expect_identical(without_times(parallel), without_times(sequential))
})

test_that("without a terminal, the command line writes a progress line every few seconds", {
  mcool <- shipped_mcool()
  dir <- tempfile("cli-lines-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  old <- options(quadrift.progress_lines = 0)
  on.exit(options(old), add = TRUE)
  status <- NULL
  lines <- capture.output(
    invisible(capture.output(status <- quadrift:::cli_progress_main(
      c(mcool, "--resolution", "10000", "--band", "8", "--out-dir", dir), terminal = FALSE))),
    type = "message")
  expect_identical(status, 0L, label = paste(lines, collapse = "\n"))
  expect_match(lines, "^quadrift-segment: [12] of 2 done \\([0-9]+%\\), last chr[AB], [0-9]+ s")
  expect_match(lines[length(lines)], "2 of 2 done (100%)", fixed = TRUE)
  expect_match(lines[length(lines)], ", finished$")
})

test_that("rows stored out of order (fixtures/make-unsorted.py) give the same maps, alone or read together", {
  sorted <- normalizePath(test_path("fixtures", "hic.cool"))
  unsorted <- normalizePath(test_path("fixtures", "hic.unsorted.cool"))
  old <- options(quadrift.unit_pixels = 1e6, quadrift.cooler_chunk = 40)
  on.exit(options(old), add = TRUE)
  units <- quadrift:::batch_units(quadrift:::file_jobs(unsorted, NULL, list(normalization = "raw")))
  expect_length(units, 1)
  for (band in list(Inf, 5)) {
    together <- quadrift:::unit_maps(units[[1]], list(normalization = "raw", band = band))
    for (k in 1:2) {
      ch <- c("chrA", "chrB")[k]
      expected <- read_contacts(sorted, ch, normalization = "raw", band = band)$matrix
      expect_identical(read_contacts(unsorted, ch, normalization = "raw", band = band)$matrix, expected)
      expect_identical(together[[k]]$matrix, expected)
      expect_true(methods::validObject(together[[k]]$matrix))
    }
  }
})
