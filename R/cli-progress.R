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
