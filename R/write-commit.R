# Every output file goes through stage_outputs(): each is written into a
# staging directory inside its target directory, checked (its size, or for
# a PNG its closing chunk, since R's connections and devices can drop a
# failed write silently), flushed to disk with fsync, and only when all are
# complete renamed into place. An output that existed before is kept as a
# hard link until all renames succeed, so a failure restores it byte for
# byte. A staging directory is listed in the file that
# $QUADRIFT_STAGING_REGISTRY names, so that the command's shell wrapper can
# remove it when a signal kills R before R can.

# Writes the outputs (a named list of list(path, bytes) or list(path,
# render), render(file) drawing a PNG into file) all or nothing. With
# `inside`, every output must be a file of that directory (checked on the
# names, then on the normalised paths). Returns the final paths.
stage_outputs <- function(outputs, inside = NULL) {
  final <- vapply(outputs, function(o) o$path, "")
  if (!is.null(inside)) check_inside(final, inside, normalized = FALSE)
  dirs <- unique(dirname(final))
  for (d in dirs) {
    if (!dir.exists(d)) dir.create(d, recursive = TRUE, showWarnings = FALSE)
    if (!dir.exists(d) || file.access(d, 2) != 0) stop_quadrift("write_out_dir", d)
  }
  final <- file.path(normalizePath(dirname(final)), basename(final))
  names(final) <- names(outputs)
  if (!is.null(inside)) check_inside(final, inside, normalized = TRUE)
  twice <- final[duplicated(final)]
  if (length(twice)) stop_quadrift("write_failed", twice[1], "two outputs have this name")
  staging <- vapply(dirs, function(d) staging_dir(normalizePath(d)), "")
  on.exit(unlink(staging, recursive = TRUE), add = TRUE)
  where <- staging[match(dirname(final), normalizePath(dirs))]
  staged <- file.path(where, paste0("new-", basename(final)))
  for (k in seq_along(outputs)) write_checked(outputs[[k]], staged[k], final[k])
  for (d in unique(where)) sync_or_fail(d, final[where == d][1])
  commit_staged(staged, final, where)
  final
}

# Every path in `paths` names a file directly inside `dir`.
check_inside <- function(paths, dir, normalized) {
  home <- if (normalized) normalizePath(dir) else dirname(file.path(dir, "x"))
  outside <- paths[dirname(paths) != home | basename(paths) %in% c("", ".", "..")]
  if (length(outside)) stop_quadrift("write_outside", outside[1], dir)
}

# A fresh hidden directory inside `dir`, recorded for the shell wrapper.
staging_dir <- function(dir) {
  finish_abandoned(dir)
  path <- tempfile(".quadrift-staging-", tmpdir = dir)
  if (!dir.create(path, showWarnings = FALSE)) stop_quadrift("write_out_dir", dir)
  register_staging(path)
  # whose it is, for a later run to tell an abandoned one from a live one
  writeLines(sprintf("%s %d", Sys.info()[["nodename"]], Sys.getpid()), file.path(path, "owner"))
  path
}

# The staging directories in `dir` of processes of this machine that have
# ended (R and the command's shell both killed at once): a commit one had
# begun is completed, one it was undoing is undone, as the shell would have
# done, and the directory goes. Those of live processes, or of other
# machines, are left alone.
finish_abandoned <- function(dir) {
  for (path in list.files(dir, "^\\.quadrift-staging-", all.files = TRUE, full.names = TRUE)) {
    owner <- tryCatch(strsplit(readLines(file.path(path, "owner"), 1, warn = FALSE), " ")[[1]],
                      error = function(e) character())
    pid <- suppressWarnings(as.integer(owner[2]))
    if (length(owner) != 2 || owner[1] != Sys.info()[["nodename"]] || is.na(pid) || process_alive(pid)) next
    files <- list.files(path, all.files = TRUE, no.. = TRUE)
    take <- function(kind) sub(paste0("^", kind, "-"), "", files[startsWith(files, paste0(kind, "-"))])
    if ("committing" %in% files) {
      for (f in take("new")) file.rename(file.path(path, paste0("new-", f)), file.path(dir, f))
    } else if ("rolling-back" %in% files) {
      for (f in take("old")) file.rename(file.path(path, paste0("old-", f)), file.path(dir, f))
      unlink(file.path(dir, take("none")))
    }
    unlink(path, recursive = TRUE)
  }
}

process_alive <- function(pid) isTRUE(tools::pskill(pid, 0L)) || dir.exists(file.path("/proc", pid))

# The file that $QUADRIFT_STAGING_REGISTRY names lists every staging
# directory, and "+" and its path once its commit is whole, so that the
# command's shell can finish or undo a commit that a signal cut short and
# say what was written.
register_staging <- function(path, committed = FALSE) {
  registry <- Sys.getenv("QUADRIFT_STAGING_REGISTRY")
  if (nzchar(registry)) cat(if (committed) "+", path, "\n", file = registry, sep = "", append = TRUE)
}

write_checked <- function(output, file, final) {
  failed <- function(why) stop_quadrift("write_failed", final, why)
  if (!is.null(output$bytes)) {
    con <- file(file, "wb")
    ok <- tryCatch({
      writeBin(output$bytes, con)
      TRUE
    }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w),
    finally = suppressWarnings(close(con)))  # a failed close shows in the size below
    if (!isTRUE(ok)) failed(ok)
    size <- file.size(file)
    if (is.na(size) || size != length(output$bytes)) {
      failed(sprintf("%s of %d bytes reached the disk (is it full?)", format(size), length(output$bytes)))
    }
  } else {
    size <- if (is.null(output$size)) c(900, 860) else output$size
    grDevices::png(file, width = size[1], height = size[2], res = 120)
    device <- grDevices::dev.cur()
    tryCatch(output$render(), finally = grDevices::dev.off(device))
    if (!png_complete(file)) failed("the picture is incomplete (is the disk full?)")
  }
  sync_or_fail(file, final)
}

png_complete <- function(file) {
  size <- file.size(file)
  if (is.na(size) || size < 20) return(FALSE)
  con <- file(file, "rb")
  on.exit(close(con))
  start <- readBin(con, "raw", 8)
  seek(con, size - 8)
  end <- readBin(con, "raw", 8)
  identical(start, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))) &&
    identical(end, as.raw(c(0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82)))
}

sync_or_fail <- function(path, final) {
  why <- native_fsync(path)
  if (nzchar(why)) stop_quadrift("write_failed", final, why)
}

# Renames the staged files into place, all or none. The staging directory
# `where` journals the commit, so that the command's shell (exec/) can
# complete it after R is killed: an output that existed is first linked
# there as old-<name> (none-<name> marks one that did not), then the file
# "committing" is made, then new-<name> is renamed to each final name. When
# a rename fails, "committing" becomes "rolling-back" and the old files are
# put back. Backups go only once the commit is whole and on disk. Signals
# that would end R (TERM, HUP, INT, QUIT) wait until then.
commit_staged <- function(staged, final, where) {
  native_hold_signals(TRUE)
  on.exit(native_hold_signals(FALSE), add = TRUE)
  backup <- file.path(where, paste0("old-", basename(final)))
  had <- file.exists(final)
  for (k in which(had)) {
    if (!suppressWarnings(file.link(final[k], backup[k])) && !file.copy(final[k], backup[k])) {
      stop_quadrift("write_failed", final[k], "it could not be kept aside before being replaced")
    }
  }
  file.create(file.path(where[!had], paste0("none-", basename(final[!had]))))
  journals <- unique(where)
  for (d in journals) {
    if (!file.create(file.path(d, "committing"))) stop_quadrift("write_failed", final[where == d][1],
                                                                "its commit could not be started")
    sync_or_fail(d, final[where == d][1])
  }
  for (k in seq_along(staged)) {
    if (!suppressWarnings(file.rename(staged[k], final[k]))) {
      file.rename(file.path(journals, "committing"), file.path(journals, "rolling-back"))
      for (m in seq_len(k - 1)) {
        if (had[m]) file.rename(backup[m], final[m]) else unlink(final[m])
      }
      stop_quadrift("write_failed", final[k], "it could not be renamed into place")
    }
  }
  for (d in unique(dirname(final))) sync_or_fail(d, final[dirname(final) == d][1])
  unlink(journals, recursive = TRUE)
  for (d in journals) register_staging(d, committed = TRUE)
  invisible(final)
}
