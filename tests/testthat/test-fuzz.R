# A fast fixed-seed sample of the fuzz of the entry points; tools/fuzz.R makes
# the full run. A failing case is replayed with fuzz_run_case(target, seed).

test_that("hostile calls return well-formed results or known errors", {
  reference <- fit_reference()
  outcomes <- fuzz_run(calls = 200, seed = 7000)
  faults <- outcomes[!is.na(outcomes$problem), c("target", "seed", "arguments", "outcome", "problem")]
  expect(nrow(faults) == 0,
         paste(c("faulty calls:", utils::capture.output(print(faults))), collapse = "\n"))

  # The sample reaches real fits and every refusal it is meant to exercise:
  # each error of the native routines, each check of the data and the limits
  # in quadrift(), each refusal of an input file in segment_file().
  ok <- table(factor(outcomes$target[outcomes$outcome == "ok"], names(fuzz_targets)))
  expect_true(all(ok[c("Xprod", "doLARS2D")] >= 50))
  expect_true(all(ok[c("quadrift", "segment_file", "read_contacts")] >= 5))
  meant <- list(
    # (overflowing block sums need whole matrices of huge values; the sample
    # rarely draws one, and test-path-routine.R covers that refusal)
    `Xprod,doLARS2D` = native_errors[!grepl("overflow", native_errors$pattern), ],
    quadrift = quadrift_errors[quadrift_errors$class %in% paste0("quadrift_", c(
      "bad_input", "empty", "not_square", "not_finite", "too_large", "triplet_columns",
      "triplet_index", "triplet_value", "symmetric_triplets_only", "not_count", "not_flag")), ],
    segment_file = quadrift_errors[quadrift_errors$class %in% paste0("quadrift_", c(
      "read_file_name", "read_missing_file", "read_unreadable", "read_empty_file", "read_ragged",
      "read_non_numeric", "read_rds_type", "not_square", "not_finite")), ])
  for (target in names(meant)) {
    errors <- outcomes[outcomes$target %in% strsplit(target, ",")[[1]] & outcomes$outcome != "ok", ]
    expected <- meant[[target]]
    hit <- vapply(seq_len(nrow(expected)), function(i) {
      any(errors$outcome == expected$class[i] & grepl(expected$pattern[i], errors$message))
    }, NA)
    expect(all(hit), paste(target, "never raised:", paste(expected$class[!hit], collapse = ", ")))
  }

  # Nothing the calls did is left over for the next one.
  expect_identical(fit_reference(), reference)
})
