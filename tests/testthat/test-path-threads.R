# The path loop on several threads gives the bits of one thread, and the
# number of threads comes from the argument, the option or the environment.

# Grids of 16384 cells and more are split among the threads: sides around
# that size, odd and even, with removals and ties on the path. The strips
# are bands of whole columns; variables that tie must enter in the order of
# their indices whichever strips they lie in.
# The map whose correlations X'Y are small integers with the largest value
# at the given cells only (its second differences), so that these cells
# enter together at the first step.
tied_maxima <- function(n, cells) {
  set.seed(47)
  corr <- matrix(sample(0:5, n * n, TRUE), n)
  corr[cells] <- 9
  P <- matrix(0, n + 1, n + 1)
  P[1:n, 1:n] <- corr
  P[1:n, 1:n] - P[-1, 1:n] - P[1:n, -1] + P[-1, -1]
}

threaded_cases <- function() {
  set.seed(41)
  ties <- matrix(sample(0:2, 131^2, TRUE), 131)
  list(
    list(name = "noisy blocks 128", Y = noisy_blocks(128, 42), breaks = 128, active = 150),
    list(name = "random 131", Y = matrix(rnorm(131^2), 131), breaks = 131, active = 120),
    list(name = "small integers 131", Y = ties, breaks = 131, active = 120),
    # columns 11 and 71: on two threads the strips are columns 1-65 and 66-130
    list(name = "a tie across strips 130", Y = tied_maxima(130, rbind(c(6, 11), c(21, 71))),
         breaks = 130, active = 150),
    list(name = "break limit 160", Y = noisy_blocks(160, 43), breaks = 4, active = 1000)
  )
}

test_that("two threads give the path of one, bit for bit, in both routines", {
  drops <- 0
  for (case in threaded_cases()) {
    for (beta in c(TRUE, FALSE)) {
      one <- routine_path(case$Y, case$breaks, case$active, FALSE, beta)
      two <- routine_fit_path(case$Y, case$breaks, case$active, 2L, beta)
      label <- sprintf("%s, beta = %s", case$name, beta)
      expect_identical(names(two), c(names(one), "PathFull"), label = label)
      expect_true(identical(two[1:5], one, num.eq = FALSE), label = label)
      expect_true(identical(routine_fit_path(case$Y, case$breaks, case$active, 1L, beta), two,
                            num.eq = FALSE), label = label)
      expect_false(two$PathFull, label = label)
    }
    drops <- drops + sum(unlist(one$Actions) < 0)
  }
  expect_gt(drops, 0)
})

test_that("two threads give the path of the straightforward solver", {
  skip_without_harness()
  for (case in threaded_cases()[c(1, 2, 4)]) {
    if (case$name == "a tie across strips 130") {  # the case does what it is meant to
      expect_identical(routine_path(case$Y, 130, 1, FALSE, FALSE)$Actions, list(c(1306L, 9121L)))
    }
    want <- harness("harness_reference_path", case$Y, case$breaks, case$active, FALSE, TRUE)
    got <- routine_fit_path(case$Y, case$breaks, case$active, 2L)
    expect_true(identical(got[1:5], want, num.eq = FALSE), label = case$name)
  }
})

test_that("the passes give the path of one strip in any number of strips", {
  skip_without_harness()
  # The strips of the passes need not match the threads: 2 to 7 strips (and
  # as many as there are columns) on one thread and on two, each strip but
  # the last starting from the direction at its right edge.
  cases <- list(
    list(name = "noisy blocks 40", Y = noisy_blocks(40, 48), active = 120),
    list(name = "a tie across strips 130", Y = tied_maxima(130, rbind(c(6, 11), c(21, 71))),
         active = 60),
    list(name = "random 9", Y = matrix(rnorm(81), 9), active = 81)
  )
  for (case in cases) {
    one <- harness("harness_path_strips", case$Y, nrow(case$Y), case$active, 1L, 1L)
    expect_gt(sum(unlist(one$Actions) < 0), 0)  # with drops
    for (strips in c(2:7, nrow(case$Y))) {
      for (threads in 1:2) {
        got <- harness("harness_path_strips", case$Y, nrow(case$Y), case$active, strips, threads)
        expect_true(identical(got, one, num.eq = FALSE),
                    label = sprintf("%s, %d strips on %d thread(s)", case$name, strips, threads))
      }
    }
  }
})

test_that("quadrift() gives the same fit on one thread and on two", {
  Y <- noisy_blocks(130, 44)
  one <- quadrift(Y, max_breaks = 20, threads = 1)
  two <- quadrift(Y, max_breaks = 20, threads = 2)
  expect_true(any(unlist(one$Actions) < 0))
  one$call <- two$call <- NULL
  expect_true(identical(one, two, num.eq = FALSE))
})

# Evaluates code with neither the option nor the variable of the thread
# count set, and restores both afterwards.
with_no_thread_settings <- function(code) {
  old_option <- options(quadrift.threads = NULL)
  old_variable <- Sys.getenv("QUADRIFT_THREADS", unset = NA)
  on.exit({
    options(old_option)
    if (is.na(old_variable)) Sys.unsetenv("QUADRIFT_THREADS") else Sys.setenv(QUADRIFT_THREADS = old_variable)
  })
  Sys.unsetenv("QUADRIFT_THREADS")
  code
}

test_that("the number of threads comes from the argument, the option, the variable or the cores", {
  with_no_thread_settings({
    expect_identical(quadrift:::fit_threads(NULL),
                     max(1L, as.integer(parallelly::availableCores() %/% 2)))
    Sys.setenv(QUADRIFT_THREADS = "3")
    expect_identical(quadrift:::fit_threads(NULL), 3L)
    options(quadrift.threads = 2)
    expect_identical(quadrift:::fit_threads(NULL), 2L)
    expect_identical(quadrift:::fit_threads(1), 1L)
  })
})

test_that("bad thread counts are refused with a message naming their source", {
  with_no_thread_settings({
    Y <- matrix(rnorm(16), 4)
    cases <- list(
      list(threads = 0, shown = "0"), list(threads = -2, shown = "-2"),
      list(threads = 1.5, shown = "1.5"), list(threads = NA, shown = "NA"),
      list(threads = "2", shown = "\"2\""), list(threads = c(1, 2), shown = "a double vector of length 2"),
      list(threads = Inf, shown = "Inf")
    )
    for (case in cases) {
      expect_error(quadrift(Y, threads = case$threads),
                   error_text("bad_threads", "'threads'", case$shown), fixed = TRUE,
                   class = "quadrift_bad_threads")
    }
    options(quadrift.threads = 0)
    expect_error(quadrift(Y), error_text("bad_threads", "option 'quadrift.threads'", "0"),
                 fixed = TRUE)
    options(quadrift.threads = NULL)
    Sys.setenv(QUADRIFT_THREADS = "four")
    expect_error(quadrift(Y),
                 error_text("bad_threads", "environment variable QUADRIFT_THREADS", "\"four\""),
                 fixed = TRUE)
    expect_s3_class(quadrift(Y, threads = 1), "quadrift")  # the argument comes first
  })
})
