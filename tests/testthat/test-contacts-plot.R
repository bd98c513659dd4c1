# Pictures of contact maps: axis labels by the span, titles, outlines cut at
# the band, the triangle view and the command's --plot.

test_that("axis labels are in bp, kb or Mb by the span, with the decimals the ticks need", {
  cases <- list(
    list(span = c(0, 120), unit = "bp", labels = c("0", "20", "40", "60", "80", "100", "120")),
    list(span = c(0, 300000), unit = "kb", labels = c("0", "50", "100", "150", "200", "250", "300")),
    list(span = c(1200000, 1450000), unit = "kb", labels = c("1,200", "1,250", "1,300", "1,350", "1,400", "1,450")),
    list(span = c(0, 1531932), unit = "kb", labels = c("0", "500", "1,000", "1,500")),
    list(span = c(0, 2.3e8), unit = "Mb", labels = c("0", "50", "100", "150", "200")),
    list(span = c(3.0e6, 3.9e6), unit = "kb", labels = c("3,000", "3,200", "3,400", "3,600", "3,800")),
    list(span = c(1e6, 3.5e6), unit = "Mb", labels = c("1.0", "1.5", "2.0", "2.5", "3.0", "3.5")))
  for (case in cases) {
    unit <- quadrift:::bp_unit(diff(case$span))
    expect_identical(names(unit), case$unit, label = paste(case$span, collapse = "-"))
    ticks <- quadrift:::axis_ticks(case$span, list(unit = unit))
    expect_identical(ticks$labels, case$labels, label = paste(case$span, collapse = "-"))
  }
  # the colour key: one style, no scientific notation
  expect_identical(quadrift:::number_labels(c(1e-4, 0.001, 0.1, 1, 20, 5e5)),
                   c("0.0001", "0.001", "0.1", "1", "20", "500000"))
})

test_that("titles name the chromosome, or the region read, without long decimals", {
  f <- shipped_mcool()
  whole <- read_contacts(f, "chrA", resolution = 10000)
  expect_identical(quadrift:::map_title(whole, 1), "chrA, 10 kb bins, balanced")
  part <- read_contacts(f, "chrB", start = 35000, end = 120000, resolution = 10000, normalization = "raw")
  expect_identical(quadrift:::map_title(part, 1), "chrB:30-120 kb, 10 kb bins, raw")
  bins <- data.frame(chrom = "chrS", start = (0:59) * 4, end = (1:60) * 4)
  tiny <- contact_map(example_map$counts, bins = bins)
  expect_identical(quadrift:::map_title(tiny, 3), "chrS:0-240 bp, 4 bp bins, raw (drawn at 3 x 3 bins)")
})

test_that("domain outlines stay inside the band that was read", {
  map <- contact_map(example_map$counts)
  seg <- segmentation(map, band = 6)
  d <- seg$domains_table[seg$domains_table$kind == "domain", ]
  expect_true(any(d$end - d$start + 1 > 6))
  outlines <- quadrift:::domain_outlines(seg, 6)
  expect_length(outlines, nrow(d))
  for (k in seq_along(outlines)) {
    o <- outlines[[k]]
    expect_true(all(abs(o$x - o$y) <= 6), label = k)
    # the corners of the square on the diagonal are kept
    expect_true(all(c(d$start[k] - 1, d$end[k]) %in% o$x[o$x == o$y]), label = k)
  }
})

test_that("the square and triangle views draw, and the command lists every picture it writes", {
  f <- shipped_mcool()
  m <- read_contacts(f, "chrA", resolution = 10000, band = 8)
  seg <- segmentation(m, band = 8)
  png_file <- tempfile(fileext = ".png")
  for (type in c("square", "triangle")) {
    grDevices::png(png_file)
    expect_identical(plot(m, seg, type = type, zlim = c(0.01, 1)), m)
    grDevices::dev.off()
  }
  grid <- segmentation(read_contacts(f, "chrA", resolution = 10000), model = "grid")
  grDevices::png(png_file)
  expect_identical(plot(m, grid, type = "triangle"), m)
  grDevices::dev.off()
  expect_quadrift_error(plot(m, zlim = c(1, 0)), "plot_zlim", describe_value(c(1, 0)))
  expect_quadrift_error(plot(m, type = "round"), "not_choice", "type", "\"square\", \"triangle\"")

  expect_identical(quadrift:::parse_cli_args(c("x.cool", "--plot"))$plot, TRUE)
  expect_identical(quadrift:::parse_cli_args(c("--plot", "triangle", "x.cool"))$plot, "triangle")
  expect_identical(quadrift:::parse_cli_args(c("--plot", "x.cool"))[c("plot", "file")], list(plot = TRUE, file = "x.cool"))
  expect_identical(quadrift:::parse_cli_args(c("--plot=square", "x.cool"))$plot, "square")
  out <- new_dir()
  printed <- capture.output(status <- quadrift:::cli_main(c(f, "--resolution", "10000", "--band", "8",
                                                            "--plot", "triangle", "--out-dir", out)))
  expect_identical(status, 0L)
  pictures <- c("hic.chrA.png", "hic.chrB.png")
  expect_true(all(file.exists(file.path(out, pictures))))
  expect_true(all(paste0("  ", pictures) %in% printed))
})
