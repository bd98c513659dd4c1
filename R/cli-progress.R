# Progress of the command line: on a terminal, a bar on stderr that moves
# with the maps of a file and the steps of a long path fit; --quiet, or an
# stderr that is not a terminal (a log file, a pipe), shows none.
cli_progress_main <- function(args, terminal = isatty(stderr())) {
  if (!terminal || "--quiet" %in% args) return(cli_main(args))
  progressr::with_progress(
    cli_main(args),
    handlers = progressr::handler_txtprogressbar(file = stderr(), enable = TRUE),
    enable = TRUE, delay_stdout = FALSE, delay_conditions = character(0)
  )
}

# The command's entry (inst/scripts/quadrift-segment.R, run by the shell
# exec/quadrift-segment): returns the exit status. R watches its shell: when
# the shell is gone (killed, even with SIGKILL), R is interrupted, and
# removes the shell's work directory itself, which no one else would.
cli_entry <- function(args) {
  shell <- suppressWarnings(as.integer(Sys.getenv("QUADRIFT_PARENT_PID")))
  if (!is.na(shell) && shell > 1) .Call("quadrift_watch_parent", shell, PACKAGE = "quadrift")
  tryCatch(cli_progress_main(args), interrupt = function(i) {
    if (isTRUE(.Call("quadrift_parent_gone", PACKAGE = "quadrift"))) {
      remove_work_dir(Sys.getenv("QUADRIFT_WORK_DIR"))
      cat("quadrift-segment: stopped because its shell ended; no output was left half-written\n",
          file = stderr())
    }
    130L
  })
}

# The shell's work directory (its staging registry and R's TMPDIR), once R
# knows that the shell will not remove it. An interrupt never comes in the
# middle of a commit (see commit_staged()), and stage_outputs() removed its
# staging directory on the way out.
remove_work_dir <- function(work) {
  if (nzchar(work) && grepl("^quadrift-", basename(work)) && file.exists(file.path(work, "staging-registry"))) {
    unlink(work, recursive = TRUE)
  }
}
