# Fixtures of the tests of the user interface (test-input-checks.R,
# test-fit.R, test-predict.R, test-formula.R, test-crossval-runs.R,
# test-print-plot.R, and the sweep limit of test-messages.R): a linear
# problem of seven named columns in three groups (one column correlated with
# another and offset, one far from zero), the same columns with a 0/1
# response, and MASS::birthwt with its factors.

ui_fixture <- function(n = 80, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 7), n, dimnames = list(NULL, paste0("c", 1:7)))
  x[, 2] <- x[, 2] + 0.5 * x[, 1] + 3
  x[, 6] <- 10 + 2 * x[, 6]
  group <- c("u", "u", "v", "v", "v", "w", "w")
  y <- 2 + x[, 1] - x[, 2] + 0.8 * x[, 5] + rnorm(n)
  list(x = x, y = y, group = group, n = n)
}

ui_binary_fixture <- function(n = 150, seed = 2) {
  d <- ui_fixture(n, seed)
  eta <- 0.3 + 1.2 * d$x[, 1] - 0.8 * d$x[, 4]
  d$y <- as.numeric(runif(n) < plogis(eta))
  d
}

ui_birthwt <- function() {
  skip_if_not_installed("MASS")
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  data$ftv <- factor(pmin(data$ftv, 2))
  data
}
