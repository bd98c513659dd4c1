# The R side of the command exec/quadrift-segment, which runs this file
# (never an expression of `Rscript -e`: R writes one to a temporary file
# first, and when it cannot, it exits 0 without running it).
quit(save = "no", status = quadrift:::cli_entry(commandArgs(trailingOnly = TRUE)))
