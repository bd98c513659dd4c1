# The chromosomes of a contact file through segment_maps(), on the future
# plan in force (the command line sets one for --workers): the files of
# every chromosome, one genome-wide BED of the domains and a status table,
# staged and renamed into place together.

segment_genome <- function(file, out_dir, prefix, chrom, read_args, model_args, plot, quiet) {
  args <- Filter(Negate(is.null), c(read_args, model_args))
  batch <- do.call(segment_maps, c(list(file, chrom = chrom), args))
  ok <- batch$status$status == "ok"
  outputs <- list()
  per_map <- list()
  for (name in batch$status$map[ok]) {
    seg <- batch$results[[name]]
    where <- file.path(out_dir, paste(prefix, name, sep = "."))
    o <- domain_outputs(seg, where)
    if (plot) o$png <- list(path = paste0(where, ".png"), render = plot_chromosome(file, name, read_args, seg))
    per_map[[name]] <- names(o)
    names(o) <- paste(name, names(o), sep = "/")
    outputs <- c(outputs, o)
  }
  genome <- genome_outputs(batch, file.path(out_dir, prefix))
  files <- stage_outputs(c(outputs, genome))
  results <- lapply(stats::setNames(nm = names(per_map)), function(name) {
    mine <- files[paste(name, per_map[[name]], sep = "/")]
    names(mine) <- per_map[[name]]
    list(segmentation = batch$results[[name]], files = mine)
  })
  attr(results, "batch") <- batch
  attr(results, "files") <- files[names(genome)]
  if (!quiet) report_genome(file, batch, files, files[names(genome)])
  if (!all(ok)) {
    bad <- batch$status[!ok, ]
    # a warning of its own class, which the command line turns into its exit status
    warning(structure(
      class = c("quadrift_cli_failed_maps", "warning", "condition"),
      list(message = error_text("cli_failed_maps", nrow(bad), nrow(batch$status),
                                paste(sprintf("%s (%s)", bad$map, bad$message), collapse = "; "),
                                files[["status"]]),
           call = NULL)))
  }
  invisible(results)
}

# A picture of one chromosome: its map is read again here, where the
# picture is drawn (the workers keep only the segmentations).
plot_chromosome <- function(file, chrom, read_args, seg) {
  force(file)
  force(chrom)
  force(read_args)
  force(seg)
  function() {
    map <- do.call(read_contacts, c(list(file, chrom = chrom), Filter(Negate(is.null), read_args)))
    plot(map, seg)
  }
}

# <prefix>.domains.bed: the domains of every chromosome that succeeded, by
# chromosome and start; <prefix>.status.tsv: one line per chromosome.
genome_outputs <- function(batch, where) {
  out <- list()
  ok <- Filter(Negate(is.null), batch$results)
  with_coords <- length(ok) > 0 && all(vapply(ok, function(seg) !is.null(seg$bins) &&
                                                has_diagonal_partition(seg), NA))
  if (with_coords) {
    d <- as.data.frame(batch)
    d <- d[d$kind == "domain", , drop = FALSE]
    header_seg <- ok[[1]]
    header_seg$chrom <- names(batch$results)
    header_seg$file <- ok[[1]]$file
    out$domains_bed <- list(path = paste0(where, ".domains.bed"),
                            bytes = text_bytes(output_header(header_seg), bed_domains(d)))
  }
  out$status <- list(path = paste0(where, ".status.tsv"), bytes = text_bytes(NULL, status_lines(batch$status)))
  out
}

status_lines <- function(st) {
  clean <- function(x) ifelse(is.na(x), "", gsub("[\t\r\n]+", " ", x))
  c(paste("chrom", "bins", "domains", "status", "seconds", "message", sep = "\t"),
    tab_lines(st$map, ifelse(is.na(st$bins), "NA", st$bins), ifelse(is.na(st$domains), "NA", st$domains),
              st$status, sprintf("%.3f", st$seconds), clean(st$message)))
}

report_genome <- function(file, batch, files, genome_files) {
  st <- batch$status
  cat(sprintf("input: %s, %d chromosome%s, %d bins\n", file, nrow(st), if (nrow(st) == 1) "" else "s",
              sum(st$bins, na.rm = TRUE)))
  print(batch)
  cat(sprintf("written: %d files in %s\n", length(files), dirname(genome_files[[1]])))
  cat(sprintf("  %s\n", basename(genome_files)), sep = "")
}

# The number of workers of --workers: a whole number >= 1.
cli_workers <- function(text) {
  value <- suppressWarnings(as.numeric(text))
  if (is.na(value) || value < 1 || value != floor(value) || !is.finite(value)) {
    stop_quadrift("not_size", "--workers", describe_value(text))
  }
  as.integer(value)
}

# Runs `expr` on `workers` local worker processes (the command line's
# --workers), restoring the plan in force afterwards.
with_workers <- function(workers, expr) {
  if (is.null(workers)) return(expr)
  if (!requireNamespace("future", quietly = TRUE)) stop_quadrift("cli_no_future")
  old <- future::plan(future::multisession, workers = workers)
  on.exit(future::plan(old), add = TRUE)
  expr
}
