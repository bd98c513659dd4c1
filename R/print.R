# What the print methods share.

# Prints the first rows of a data frame and says how many are left out.
print_head <- function(df, max_rows, what) {
  print(utils::head(df, max_rows), row.names = FALSE)
  if (nrow(df) > max_rows) {
    cat(sprintf("... %d more %s (print with max_rows = Inf to see all)\n", nrow(df) - max_rows, what))
  }
}
