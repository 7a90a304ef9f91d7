# The column checks of a dense penalized block (vkcolumns_call), against R's
# own sums: the means colMeans() gives (weighted: sum(w x) / sum(w)), the
# zero and constant flags on the rows asked for, and each group's cross
# product of its centred columns scaled by the powers of two it reports.

cc_checks <- function(x, column, sizes, rows = integer(0), centre = TRUE, weight = double(0))
  .Call("vkcolumns_call", x, as.integer(column), as.integer(rows), as.integer(sizes), centre,
        as.double(weight), PACKAGE = "varkelt")

cc_data <- local({
  set.seed(30)
  x <- matrix(rnorm(1500 * 11), 1500)  # a group of four spans two tiles of rows
  x[, 2] <- 0                       # zero everywhere
  x[, 5] <- 3.5                     # constant
  x[1:500, 7] <- 0                  # zero on the first 500 rows only
  x[501:1500, 8] <- -1              # constant on rows 501..1500 only
  x[, 9] <- x[, 9] * 1e-305         # 2^shift beyond a double: scaled value by value
  x[, 10] <- x[, 10] * 1e200
  list(x = x, rows = 501:1500, weight = runif(1500))
})

test_that("the column checks give R's means, flags and scaled cross products", {
  d <- cc_data
  column <- c(11, 1:10)
  sizes <- c(4, 1, 3, 3)            # a group of four (one pass), and remainders
  cases <- list(
    list(label = "all rows", rows = NULL, centre = TRUE, weight = NULL),
    list(label = "no centring", rows = NULL, centre = FALSE, weight = NULL),
    list(label = "rows", rows = d$rows, centre = TRUE, weight = NULL),
    list(label = "weights", rows = NULL, centre = TRUE, weight = d$weight),
    list(label = "rows and weights", rows = d$rows, centre = FALSE, weight = d$weight[d$rows]))
  for (case in cases) {
    rows <- if (is.null(case$rows)) seq_len(nrow(d$x)) else case$rows
    X <- d$x[rows, column, drop = FALSE]
    w <- if (is.null(case$weight)) rep(1, length(rows)) else case$weight
    out <- cc_checks(d$x, column, sizes, if (is.null(case$rows)) integer(0) else rows,
                     case$centre, if (is.null(case$weight)) double(0) else w)
    if (is.null(case$weight))
      expect_identical(out$mean, colMeans(X), label = case$label)
    else
      expect_equal(out$mean, colSums(w * X) / sum(w), tolerance = 1e-14, label = case$label)
    expect_identical(out$zero, colSums(X != 0) == 0, label = case$label)
    expect_identical(out$constant, apply(X, 2, function(v) all(v == v[1])), label = case$label)
    centred <- if (case$centre) sweep(X, 2, out$mean) else X
    largest <- apply(abs(centred), 2, max)
    # Each column's largest magnitude lands in [1/2, 1) (0 stays 0).
    scaled <- largest * 2^out$shift
    expect_true(all(scaled == 0 | (scaled >= 0.5 & scaled < 1)), label = case$label)
    last <- cumsum(sizes)
    for (g in seq_along(sizes)) {
      at <- (last[g] - sizes[g] + 1):last[g]
      # 2^shift of a tiny column is no double: scale in two halves.
      S <- centred[, at, drop = FALSE]
      S <- sweep(sweep(S, 2, 2^ceiling(out$shift[at] / 2), "*"), 2, 2^floor(out$shift[at] / 2), "*")
      expect_equal(out$cross[[g]], crossprod(S * sqrt(w)), tolerance = 1e-13,
                   label = paste(case$label, "group", g))
      expect_true(isSymmetric(out$cross[[g]]), label = paste(case$label, "group", g))
    }
  }
})

test_that("the column checks are the same bits at every thread count", {
  set.seed(31)
  x <- matrix(rnorm(3000 * 120), 3000)
  sizes <- rep(c(1L, 4L, 7L), 10)
  w <- runif(3000)
  runs <- lapply(c(1, 2, 5), function(t) withr::with_envvar(
    c(VARKELT_THREADS = t), cc_checks(x, 120:1, sizes, weight = w)))
  expect_identical(runs[[2]], runs[[1]])
  expect_identical(runs[[3]], runs[[1]])
})

test_that("malformed column checks stop with the entry's message", {
  x <- cc_data$x
  expect_error(cc_checks(x, 12, 1), "column out of range")
  expect_error(cc_checks(x, 1, 1, rows = 1501L), "row out of range")
  expect_error(cc_checks(x, 1:2, 1), "malformed arguments")
  expect_error(cc_checks(x, 1, 1, weight = c(1, 2)), "malformed arguments")
})
