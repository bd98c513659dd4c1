library(testthat)
library(quadrift)

test_check("quadrift")
