# A fast fixed-seed sample of the fuzz of the entry points; tools/fuzz.R makes
# the full run. A failing case is replayed with fuzz_run_case(target, seed).

test_that("hostile calls return well-formed results or known errors", {
  reference <- fit_reference()
  outcomes <- fuzz_run(calls = 200, seed = 7000)
  faults <- outcomes[!is.na(outcomes$problem), c("target", "seed", "arguments", "outcome", "problem")]
  expect(nrow(faults) == 0,
         paste(c("faulty calls:", utils::capture.output(print(faults))), collapse = "\n"))

  # The sample reaches real fits and every refusal it is meant to exercise.
  ok <- table(outcomes$target[outcomes$outcome == "ok"])
  expect_true(all(ok[names(fuzz_targets)] >= 50))
  errors <- outcomes[outcomes$outcome != "ok", ]
  hit <- vapply(seq_len(nrow(native_errors)), function(i) {
    any(errors$outcome == native_errors$class[i] & grepl(native_errors$pattern[i], errors$message))
  }, NA)
  expect(all(hit), paste("never raised:", paste(native_errors$pattern[!hit], collapse = ", ")))

  # Nothing the calls did is left over for the next one.
  expect_identical(fit_reference(), reference)
})
