# Progress of long fits: the library's count of stored grid points reaches
# the reporter from the calling thread and never passes the grid's size;
# varkelt(trace = TRUE) and cv.varkelt(trace = TRUE) end with a full bar and
# change no result; a reporter that fails stops the fit with its own error
# and leaves the library as it was; progressr carries the progress of folds
# on future workers.

pr_data <- function(n, p) {
  set.seed(5)
  x <- matrix(rnorm(n * p), n)
  list(x = x, y = drop(x[, 1:6] %*% rep(0.3, 6)) + rnorm(n), group = rep(seq_len(p / 5), each = 5))
}
pr <- pr_data(300, 400)
# A grid long enough (some tenths of a second) for the library to report.
pr_long <- pr_data(800, 3000)
pr_fit <- function(..., d = pr) varkelt(d$x, d$y, d$group, gamma = c(3, 2), nlambda = 40, ...)
pr_long_fit <- function() pr_fit(lambda.min = 0.1, tol = 1e-7, d = pr_long)

# Runs `fit` until the reporter has been called (a fast fit may end before
# the first poll that reports).
pr_until_reported <- function(seen, fit) {
  for (i in 1:30) {
    fit()
    if (length(seen())) break
  }
}

test_that("the reporter sees rising counts of stored grid points, at most the grid's size", {
  seen <- numeric(0)
  .Call("vkprogress_call", function(done) seen <<- c(seen, done), PACKAGE = "varkelt")
  on.exit(.Call("vkprogress_call", NULL, PACKAGE = "varkelt"))
  total <- 40 * 3
  pr_until_reported(function() seen, function() {
    .Call("vkprogress_call", function(done) seen <<- c(seen, done), PACKAGE = "varkelt")
    pr_long_fit()
  })
  expect_gt(length(seen), 0)
  expect_true(all(diff(seen) > 0))
  expect_true(all(seen >= 1 & seen <= total))
})

test_that("a failing reporter stops the fit with its own error, and the next fit is as before", {
  reference <- pr_long_fit()
  failed <- NULL
  for (i in 1:30) {
    .Call("vkprogress_call", function(done) stop("the reporter failed at ", done),
          PACKAGE = "varkelt")
    failed <- tryCatch({
      pr_long_fit()
      NULL
    }, error = identity)
    if (!is.null(failed)) break
  }
  .Call("vkprogress_call", NULL, PACKAGE = "varkelt")
  expect_match(conditionMessage(failed), "the reporter failed at [0-9]+")
  expect_identical(pr_long_fit()[c("beta", "lambda", "df", "aic")],
                   reference[c("beta", "lambda", "df", "aic")])
})

test_that("trace = TRUE (and glmnet's trace.it = 1) show a bar that ends full and change nothing", {
  plain <- pr_fit()
  shown <- utils::capture.output(traced <- pr_fit(trace = TRUE))
  expect_match(tail(strsplit(paste(shown, collapse = "\r"), "\r")[[1]], 1), "100%")
  expect_identical(traced$beta, plain$beta)
  utils::capture.output(glmnet_named <- pr_fit(trace.it = 1))
  expect_identical(glmnet_named$beta, plain$beta)
  expect_error(pr_fit(trace = "yes"), "'trace' must be TRUE or FALSE")
  cv_shown <- utils::capture.output(cv <- cv.varkelt(pr$x, pr$y, pr$group, nlambda = 20,
                                                     lambda.min = 0.2, nfolds = 3, seed = 1,
                                                     trace = TRUE))
  expect_match(tail(strsplit(paste(cv_shown, collapse = "\r"), "\r")[[1]], 1), "100%")
})

test_that("folds on future workers report their progress through progressr", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")), "future workers run outside valgrind")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  run <- function(...) cv.varkelt(pr$x, pr$y, pr$group, nlambda = 20, lambda.min = 0.2, nfolds = 3,
                                  seed = 2, ...)
  shown <- utils::capture.output(traced <- run(parallel = TRUE, trace = TRUE), type = "message")
  expect_match(paste(shown, collapse = "\n"), "100%")
  expect_false(any(grepl("no longer listening|more progress updates", shown)))
  future::plan(future::sequential)
  plain <- run()
  expect_identical(traced[c("cve", "cvse", "selected")], plain[c("cve", "cvse", "selected")])
})
