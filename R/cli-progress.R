# Progress of the command line, on stderr: on a terminal, a bar that moves
# with the maps of a file and the steps of a long path fit; elsewhere (a log
# file, a pipe, a batch job's output) a line every few seconds, which a log
# can keep. --quiet shows none.
cli_progress_main <- function(args, terminal = isatty(stderr())) {
  if ("--quiet" %in% args) return(cli_main(args))
  handler <- if (terminal) progressr::handler_txtprogressbar(file = stderr(), enable = TRUE) else
    progress_lines()
  progressr::with_progress(
    cli_main(args), handlers = handler, enable = TRUE, delay_stdout = FALSE,
    delay_conditions = character(0)
  )
}

# A progressr handler that writes one line per update, at most one every
# `interval` seconds (and one at the end): how far the work is, the last map
# done and the time since the start.
progress_lines <- function(interval = getOption("quadrift.progress_lines", 5), file = stderr()) {
  started <- NULL
  say <- function(config, state, final = FALSE) {
    if (is.null(started)) started <<- proc.time()[["elapsed"]]
    done <- state$step
    total <- config$max_steps
    last <- if (length(state$message) && nzchar(state$message)) sprintf(", last %s", state$message) else ""
    cat(sprintf("quadrift-segment: %s of %s done (%d%%)%s, %.0f s%s\n", format(done, big.mark = ","),
                format(total, big.mark = ","), as.integer(floor(100 * done / max(total, 1))), last,
                proc.time()[["elapsed"]] - started, if (final) ", finished" else ""),
        file = file)
  }
  reporter <- list(
    initiate = function(config, state, progression, ...) started <<- proc.time()[["elapsed"]],
    update = function(config, state, progression, ...) if (state$step > 0) say(config, state),
    finish = function(config, state, progression, ...) say(config, state, final = TRUE)
  )
  progressr::make_progression_handler("quadrift_lines", reporter, enable = TRUE, interval = interval,
                                      intrusiveness = 0, target = "terminal")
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
