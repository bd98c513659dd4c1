# Transitions of the active set: additions take a variable index, deletions
# a position; order of entry is kept and never re-sorted.

active_set_states <- function(p, operations) harness("harness_active_set", p, operations)

set_state <- function(indices, beta, is_active) {
  list(nActive = as.double(length(indices)), betaActive = as.double(beta),
       indices = as.integer(indices), isActive = as.integer(is_active))
}

# The invariants of a set that has seen at least one addition.
expect_consistent_set <- function(state, p, info) {
  expect_identical(state$nActive, as.double(length(state$indices)), info = info)
  expect_length(state$betaActive, length(state$indices))
  expect_length(state$isActive, p)
  expect_identical(which(state$isActive == 1) - 1L, sort(state$indices), info = info)
  expect_true(all(state$isActive %in% 0:1), info = info)
}

test_that("additions append at the end with coefficient 0, deletions close the gap in order", {
  skip_without_harness()
  three <- c("add 3", "add 0", "add 4", "set 0 10", "set 1 11", "set 2 12")
  cases <- list(
    list(ops = "add 3",
         final = set_state(3, 0, c(0, 0, 0, 1, 0))),
    list(ops = c(three, "del 1"),
         final = set_state(c(3, 4), c(10, 12), c(0, 0, 0, 1, 1))),
    list(ops = c(three, "del 2"),
         final = set_state(c(3, 0), c(10, 11), c(1, 0, 0, 1, 0))),
    list(ops = c(three, "del 0"),
         final = set_state(c(0, 4), c(11, 12), c(1, 0, 0, 0, 1))),
    list(ops = c("add 2", "set 0 5", "del 0"),
         final = set_state(integer(0), numeric(0), integer(5))),
    list(ops = c("add 2", "set 0 5", "del 0", "add 4"),
         final = set_state(4, 0, c(0, 0, 0, 0, 1))),
    # A variable that left comes back at the end, with coefficient 0.
    list(ops = c("add 1", "add 2", "add 3", "set 0 7", "set 1 8", "set 2 9", "del 0", "add 1"),
         final = set_state(c(2, 3, 1), c(8, 9, 0), c(0, 1, 1, 1, 0))))
  for (case in cases) {
    info <- paste(case$ops, collapse = ", ")
    states <- active_set_states(5, case$ops)
    expect_identical(states[[length(states)]], case$final, info = info)
    for (state in states[-1]) expect_consistent_set(state, 5, info)
  }
})
