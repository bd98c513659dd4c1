# The resume directory of segment_maps(): one saved result per map, checked
# before it is used.

# The resume directory as an absolute path (workers may run elsewhere), or
# NULL.
resume_dir <- function(resume) {
  if (is.null(resume)) return(NULL)
  if (!is.character(resume) || length(resume) != 1 || is.na(resume) || resume == "") {
    stop_quadrift("batch_resume_name", describe_value(resume))
  }
  if (!dir.exists(resume)) dir.create(resume, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(resume) || file.access(resume, 2) != 0) stop_quadrift("batch_resume_dir", resume)
  normalizePath(resume)
}

# The file of a map in the resume directory, named as its outputs are
# (see file_part()).
saved_file <- function(dir, name) file.path(dir, paste0(file_part(name), ".rds"))

# What must match for a saved result to stand for this run: the map's name,
# its data (the MD5 digest of a map of a list; the file, its size and time
# and the chromosome for a file) and the arguments.
saved_key <- function(job, args) {
  input <- if (is.null(job$file)) md5_of_object(job$map) else job$input
  list(format = 2L, name = job$name, input = input, args = args)
}

# A saved entry for `job`, NULL when there is none, or a refusal (a string:
# why the file there is not used; the map is then segmented again and the
# file replaced). A resume directory may be shared: its files are data to
# check, never code to run or results to take on trust. The file must pass
# the RDS check, hold the key of this job and a digest of key and entry that
# matches them, and a segmentation of the job's size whose breaks lie
# inside the map.
load_saved <- function(dir, job, args) {
  if (is.null(dir)) return(NULL)
  path <- saved_file(dir, job$name)
  if (!file.exists(path)) return(NULL)
  refuse <- function(why) error_text("batch_resume_refused", path, why)
  if (!rds_is_safe_here()) {
    why <- rds_unsafe_reason(path)
    if (nzchar(why)) return(refuse(why))
  }
  saved <- tryCatch(readRDS(path), error = function(e) NULL)
  if (!is.list(saved) || !setequal(names(saved), c("key", "entry", "digest"))) {
    return(refuse("it is not a saved result"))
  }
  # made with other data or arguments: a stale result, not a forged one
  if (!identical(saved$key, saved_key(job, args))) return(NULL)
  if (!identical(saved$digest, md5_of_object(saved[c("key", "entry")]))) {
    return(refuse("its digest does not match its content"))
  }
  if (!saved_entry_fits(saved$entry, job)) return(refuse("its result does not fit the map"))
  entry <- saved$entry
  entry$resumed <- TRUE
  entry
}

# Whether a saved entry can stand for `job`: a segmentation of the job's
# size, with whole, increasing breaks inside it, and the fields of an entry.
saved_entry_fits <- function(entry, job) {
  seg <- entry$segmentation
  if (!identical(entry$status, "ok") || !inherits(seg, "quadrift_segmentation")) return(FALSE)
  if (!is.character(entry$warnings) || !is.numeric(entry$seconds) || length(entry$seconds) != 1 ||
      length(entry$bins) != 1) return(FALSE)
  n <- seg$dim
  if (!is.integer(n) || length(n) != 2 || anyNA(n) || any(n < 1)) return(FALSE)
  size <- if (is.null(job$map)) c(job$size, job$size) else dim(job$map)
  if (length(size) != 2 || any(!is.na(size) & size != n)) return(FALSE)
  inside <- function(b, m) is.integer(b) && !anyNA(b) && all(b >= 2 & b <= m) && !is.unsorted(b, strictly = TRUE)
  if (!inside(seg$row_breaks, n[1]) || !inside(seg$col_breaks, n[2])) return(FALSE)
  d <- seg$domains_table
  is.null(d) || (is.data.frame(d) && all(c("start", "end") %in% names(d)) &&
                   all(d$start >= 1 & d$end <= n[1] & d$start <= d$end))
}

# Writes next to the final name, then renames: a reader never sees half a
# file, and an interrupted write leaves only a temporary file behind.
save_entry <- function(dir, job, args, entry) {
  path <- saved_file(dir, job$name)
  staged <- tempfile(paste0(".", basename(path), "-"), dir, ".tmp")
  on.exit(unlink(staged), add = TRUE)
  saved <- list(key = saved_key(job, args), entry = entry)
  saved$digest <- md5_of_object(saved)
  saveRDS(saved, staged)
  if (!file.rename(staged, path)) stop_quadrift("batch_resume_dir", dir)
  invisible(path)
}
