# The oracle is cooler's own dump of the fixture (made by
# fixtures/make-fixtures.py): its bins with their weights and every pixel
# with its raw and balanced value, printed to 6 significant digits.

fixture <- function(name) test_path("fixtures", name)

dump_of <- function(res) {
  list(bins = utils::read.delim(fixture(sprintf("hic.%d.bins.tsv", res)), stringsAsFactors = FALSE),
       pixels = utils::read.delim(fixture(sprintf("hic.%d.pixels.tsv", res)), stringsAsFactors = FALSE))
}
dumps <- list("10000" = dump_of(10000), "20000" = dump_of(20000))

# The bins and dense matrix (NA on masked bins when balanced) that cooler
# gives for a chromosome (or all, chrom = NULL) and region.
expected_map <- function(res, chrom = NULL, start = NULL, end = NULL, normalization = "raw", band = Inf) {
  d <- dumps[[as.character(res)]]
  b <- d$bins
  keep <- if (is.null(chrom)) rep(TRUE, nrow(b)) else b$chrom == chrom
  if (!is.null(start)) keep <- keep & b$end > start & b$start < end
  idx <- which(keep)
  key <- paste(b$chrom, b$start)
  p <- d$pixels
  i <- match(paste(p$chrom1, p$start1), key[idx])
  j <- match(paste(p$chrom2, p$start2), key[idx])
  ok <- !is.na(i) & !is.na(j) & abs(i - j) < band
  value <- if (normalization == "raw") p$count else p$balanced
  M <- matrix(0, length(idx), length(idx))
  M[cbind(i[ok], j[ok])] <- value[ok]
  M[cbind(j[ok], i[ok])] <- value[ok]
  if (normalization == "balanced") {
    masked <- is.na(b$weight[idx])
    M[masked, ] <- NA
    M[, masked] <- NA
  }
  list(bins = data.frame(chrom = b$chrom[idx], start = as.integer(b$start[idx]),
                         end = as.integer(b$end[idx]), stringsAsFactors = FALSE),
       matrix = M)
}

test_that("every format gives cooler's matrix and bins for each chromosome, region and resolution", {
  dir <- tempfile("quadrift-read-")
  dir.create(dir)
  rds <- file.path(dir, "map.rds")
  saveRDS(read_contacts(fixture("hic.cool"), normalization = "raw"), rds)
  mcool <- shipped_mcool()
  cases <- list(
    list(file = mcool, res = 10000, chrom = "chrA", norm = "balanced"),
    list(file = mcool, res = 10000, chrom = "chrB", start = 35000, end = 120000, norm = "raw"),
    list(file = mcool, res = 20000, chrom = "chrB", norm = "balanced"),
    list(file = mcool, res = 20000, chrom = "chrA", start = 30000, end = 95000, norm = "balanced"),
    list(file = mcool, res = 20000, norm = "balanced"),
    list(file = paste0(mcool, "::resolutions/20000"), res = 20000, chrom = "chrB", start = 0, end = 1,
         norm = "balanced"),
    list(file = fixture("hic.cool"), res = 10000, chrom = "chrB", start = 195000, end = 205000),
    list(file = fixture("hic.cool"), res = 10000),
    list(file = fixture("hic_10000.matrix"), res = 10000, chrom = "chrA"),
    list(file = fixture(file.path("hicpro", "x", "raw", "10000", "x_10000.matrix")), res = 10000, chrom = "chrB"),
    list(file = fixture("hic.10000.bg2.gz"), res = 10000),
    list(file = fixture("hic_10000.matrix"), res = 10000, chrom = "chrB", start = 10000, end = 60001),
    list(file = fixture("hic.pairs.txt"), res = 10000, chrom = "chrA"),
    list(file = fixture("hic.pairs.txt"), res = 10000),
    list(file = fixture("hic.topdom.txt"), res = 10000, chrom = "chrB"),
    list(file = fixture("hic.topdom.txt"), res = 10000, chrom = "chrA", start = 45000, end = 300000),
    list(file = rds, res = 10000, chrom = "chrB", start = 100000, end = 150000),
    list(file = fixture("hic.chrA.ij.txt"), res = 10000, whole = "chrA", coords = FALSE),
    list(file = fixture("hic.chrA.csv"), res = 10000, whole = "chrA", coords = FALSE)
  )
  for (case in cases) {
    norm <- if (is.null(case$norm)) "raw" else case$norm
    label <- paste(basename(case$file), case$chrom, case$start, case$end, case$res, norm)
    got <- read_contacts(case$file, chrom = case$chrom, start = case$start, end = case$end,
                         resolution = if (grepl("mcool$", case$file)) case$res,
                         normalization = if (!is.null(case$norm)) case$norm,
                         trust_rds = isTRUE(case$trust))
    want <- expected_map(case$res, if (is.null(case$whole)) case$chrom else case$whole,
                         case$start, case$end, norm)
    expect_s3_class(got, "quadrift_contacts")
    expect_equal(as.matrix(got), want$matrix, tolerance = 1e-5, label = label)
    expect_identical(got$normalization, norm, label = label)
    if (isFALSE(case$coords)) {
      expect_null(got$bins, label = label)
    } else {
      expect_identical(got$bins, want$bins, label = label)
      expect_identical(got$resolution, case$res, label = label)
    }
  }
})

test_that("the banded reader gives the full reader's band, chunk by chunk", {
  mcool <- shipped_mcool()
  for (chunk in c(7, 2^20)) {
    old <- options(quadrift.cooler_chunk = chunk)
    on.exit(options(old), add = TRUE)
    for (band in c(1, 3, 12)) {
      for (chrom in list(NULL, "chrA")) {
        got <- read_contacts(mcool, chrom, resolution = 10000, band = band)
        full <- as.matrix(read_contacts(mcool, chrom, resolution = 10000))
        full[abs(row(full) - col(full)) >= band & !is.na(full)] <- 0
        expect_identical(as.matrix(got), full)
        expect_identical(got$band, band)
        expect_lt(max(abs(diff(t(Matrix::which(got$matrix != 0, arr.ind = TRUE))))), band)
      }
    }
  }
})

test_that("contact_chroms lists the chromosomes with their lengths and bins", {
  expect_identical(contact_chroms(shipped_mcool(), resolution = 20000),
                   data.frame(chrom = c("chrA", "chrB"), length = c(300000L, 205000L), bins = c(15, 11),
                              stringsAsFactors = FALSE))
  expect_identical(contact_chroms(fixture("hic_10000.matrix"))$bins, c(30, 21))
  expect_identical(contact_chroms(fixture("hic.chrA.csv"))$chrom, NA_character_)
})

test_that("unbalanced files read raw by default; balanced files read balanced", {
  expect_identical(read_contacts(fixture("hic.cool"), "chrA")$normalization, "raw")
  expect_identical(read_contacts(shipped_mcool(), "chrA", resolution = 10000)$normalization, "balanced")
})

test_that("a .hic file reads as strawr gives its records", {
  skip_if_not_installed("strawr")
  hic <- system.file("extdata", "test.hic", package = "strawr")
  skip_if(hic == "", "strawr ships no example file")
  res <- 2500000
  m <- read_contacts(hic, "2", start = 10e6, end = 60e6, resolution = res, normalization = "raw")
  rec <- strawr::straw("NONE", hic, "2:10000000:59999999", "2:10000000:59999999", "BP", res)
  want <- matrix(0, 20, 20)
  want[cbind(rec$x / res - 3, rec$y / res - 3)] <- rec$counts
  want[cbind(rec$y / res - 3, rec$x / res - 3)] <- rec$counts
  expect_identical(as.matrix(m), want)
  expect_identical(m$bins$start, as.integer((4:23) * res))
  expect_identical(contact_chroms(hic)$chrom[1:2], c("1", "10"))
  kr <- read_contacts(hic, "2", resolution = res)
  expect_identical(kr$normalization, "balanced")
  expect_false(isTRUE(all.equal(as.matrix(kr)[5:24, 5:24], want)))
})

test_that("the reader errors name the file and say what it holds", {
  dir <- tempfile("quadrift-read-")
  dir.create(dir)
  mcool <- shipped_mcool()
  cool <- fixture("hic.cool")
  lonely <- file.path(dir, "lonely.matrix")
  file.copy(fixture("hic_10000.matrix"), lonely)
  dup <- file.path(dir, "dup.txt")
  writeLines(c("chrA\t0\t10\tchrA\t10\t20\t3", "chrA\t10\t20\tchrA\t0\t10\t4"), dup)
  shape <- file.path(dir, "shape.txt")
  writeLines(c("chrA\t0\t10\t1\t2", "chrA\t10\t20\t2\t1", "chrA\t20\t30\t0\t0"), shape)
  rds <- file.path(dir, "m.rds")
  saveRDS(function(x) x, rds)
  cases <- list(
    list(quote(read_contacts(mcool, "chrZ", resolution = 10000)), "read_unknown_chrom", mcool, "chrZ", "chrA, chrB"),
    list(quote(read_contacts(mcool, "chrA", resolution = 5000)), "read_no_resolution", mcool, "5000", "10000, 20000"),
    list(quote(read_contacts(mcool, "chrA")), "read_choose_resolution", mcool, "10000, 20000"),
    list(quote(read_contacts(cool, "chrA", resolution = 20000)), "read_no_resolution", cool, "20000", "10000"),
    list(quote(read_contacts(cool, "chrA", start = 100, end = 300001)), "read_region_outside", cool,
         "chrA", "100", "300001", "chrA", "300000"),
    list(quote(read_contacts(cool, "chrB", start = 5000, end = 5000)), "read_region_outside", cool,
         "chrB", "5000", "5000", "chrB", "205000"),
    list(quote(read_contacts(cool, start = 0, end = 10)), "read_region_without_chrom", cool),
    list(quote(read_contacts(cool, normalization = "balanced")), "read_not_balanced", cool),
    list(quote(read_contacts(mcool, resolution = 10000, normalization = "KR")), "read_unknown_normalization",
         mcool, "KR", "balanced, raw, weight, none"),
    list(quote(read_contacts(fixture("hic.chrA.csv"), "chrA")), "read_no_coordinates",
         fixture("hic.chrA.csv"), "chrA"),
    list(quote(read_contacts(lonely, format = "hicpro")), "read_hicpro_bed", lonely,
         sprintf("'%s'", file.path(dir, "lonely_abs.bed"))),
    list(quote(read_contacts(dup)), "read_duplicate", dup, 1L, 2L),
    list(quote(read_contacts(shape, format = "topdom")), "read_topdom_shape", shape, 3L, 6L, 5L),
    list(quote(read_contacts(rds)), "read_rds_untrusted", rds, "it holds a function, which reading could run",
         format(getRversion())),
    list(quote(read_contacts(file.path(dir, "none.cool"))), "read_missing_file", file.path(dir, "none.cool")),
    list(quote(read_contacts(mcool, resolution = 10000, band = 0)), "bad_band", "0")
  )
  if (quadrift:::rds_is_safe_here()) cases <- Filter(function(k) k[[2]] != "read_rds_untrusted", cases)
  for (case in cases) do.call(expect_quadrift_error, c(case[1], case[-1]))
})

test_that("a promise in an RDS file is never run without trust", {
  skip_if(quadrift:::rds_is_safe_here(), "this R refuses promises in RDS files itself")
  dir <- tempfile("quadrift-rds-")
  dir.create(dir)
  marker <- file.path(dir, "ran")
  evil <- write_promise_rds(file.path(dir, "evil.rds"), marker)
  hidden <- new.env()
  delayedAssign("counts", file.create(marker), assign.env = hidden)
  in_env <- file.path(dir, "env.rds")
  saveRDS(hidden, in_env)
  cases <- list(list(evil, "it holds a promise (code run when the value is used), which reading could run"),
                list(in_env, "it holds an environment, which reading could run"))
  for (case in cases) {
    for (reader in list(read_contacts, quadrift:::read_matrix_file)) {
      expect_quadrift_error(reader(case[[1]]), "read_rds_untrusted", case[[1]], case[[2]], format(getRversion()))
    }
  }
  expect_false(file.exists(marker))
  # the file is a real exploit: trusted, reading it runs the code
  expect_error(read_contacts(evil, trust_rds = TRUE), class = "quadrift_read_rds_type")
  expect_true(file.exists(marker))
})

test_that("RDS files of data pass the check, in every compression", {
  dir <- tempfile("quadrift-rds-")
  dir.create(dir)
  map <- read_contacts(shipped_mcool(), "chrB", resolution = 20000)
  objects <- list(matrix = diag(3) * 2, sparse = Matrix::Matrix(diag(3), sparse = TRUE),
                  triplets = data.frame(i = 1:3, j = 1:3, x = c(1.5, 2, 3)), map = map,
                  sequence = matrix(as.numeric(1:16), 4))
  for (name in names(objects)) {
    for (compress in list(TRUE, FALSE, "bzip2", "xz")) {
      f <- file.path(dir, paste0(name, ".rds"))
      saveRDS(objects[[name]], f, compress = compress)
      expect_identical(quadrift:::rds_unsafe_reason(f), "", label = paste(name, compress))
    }
  }
  expect_identical(as.matrix(read_contacts(f <- file.path(dir, "map.rds"))), as.matrix(map))
  saveRDS(diag(2), f, ascii = TRUE)
  expect_match(quadrift:::rds_unsafe_reason(f), "not an RDS file in the XDR format")
  saveRDS(diag(3), f, compress = FALSE)
  writeBin(readBin(f, "raw", 40), f)
  expect_match(quadrift:::rds_unsafe_reason(f), "cannot be parsed")
})

test_that("a dense text matrix of tiny values must be symmetric to be read as a map", {
  # isSymmetric()'s tolerance turns absolute for tiny values, where every
  # matrix used to pass
  M <- matrix(c(1, 2, 3, 4), 2) * 1e-20
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  utils::write.table(M, path, sep = ",", row.names = FALSE, col.names = FALSE)
  expect_quadrift_error(read_contacts(path, chrom = "chrA", resolution = 10000), "read_not_symmetric", path)
  utils::write.table(M + t(M), path, sep = ",", row.names = FALSE, col.names = FALSE)
  expect_s3_class(read_contacts(path, chrom = "chrA", resolution = 10000), "quadrift_contacts")
})

test_that("a call reads its arguments before its file, and leaves no link behind", {
  # an argument that opens the same file once closed this call's handles
  f <- fixture("hic.cool")
  expect_identical(read_contacts(f, contact_chroms(f)$chrom[2]), read_contacts(f, "chrB"))
  # fread takes a name with a newline as data, so it reads such a file
  # through a temporary link, which goes once the file is read
  dir <- tempfile("quadrift-read-")
  dir.create(dir)
  path <- file.path(dir, "map\nname.txt")
  write.table(diag(4) + 1, path, row.names = FALSE, col.names = FALSE)
  links <- function() list.files(tempdir(), "^quadrift-input-")
  before <- links()
  expect_identical(unname(as.matrix(read_contacts(path))), diag(4) + 1)
  expect_identical(links(), before)
})
