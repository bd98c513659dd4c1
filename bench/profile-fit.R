# One path fit for bench/profile.sh: Rscript profile-fit.R <n> <max active>.
args <- as.numeric(commandArgs(TRUE))
n <- args[1]
set.seed(1)
blocks <- 20
cuts <- c(1, sort(sample(2:n, blocks - 1)))
index <- findInterval(seq_len(n), cuts)
Y <- matrix(rnorm(blocks^2), blocks)[index, index] + 0.5 * matrix(rnorm(n * n), n)
library(quadrift)
invisible(.Call("quadrift_doLARS2D", Y, n, as.integer(args[2]), FALSE, TRUE, PACKAGE = "quadrift"))
