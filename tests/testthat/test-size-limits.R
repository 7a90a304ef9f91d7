# dfmax and gmax: the path stops after the first lambda at which some fit
# of the grid has more nonzero penalized coefficients (or selected groups)
# than the limit, on every storage and chain order; the counts are redone
# here from the returned coefficients, and checked against grpreg's stops.

limits_fixture <- function(n = 120, seed = 7) {
  set.seed(seed)
  x <- matrix(rnorm(n * 24), n, dimnames = list(NULL, paste0("v", 1:24)))
  eta <- x[, 1] - x[, 4] + 0.8 * x[, 7] + 0.6 * x[, 10] - 0.5 * x[, 13] + 0.4 * x[, 16]
  list(x = x, group = rep(1:8, each = 3), y = eta + rnorm(n),
       yb = as.double(runif(n) < plogis(eta)), yp = rpois(n, exp(0.3 * eta)))
}

# Per lambda, the most nonzero penalized coefficients and selected groups
# over the concavity columns, from the fit's coefficients.
limits_counts <- function(fit) {
  penalized <- !(fit$xnames %in% fit$unpenalized)
  beta <- fit$beta[-1, , , drop = FALSE][penalized, , , drop = FALSE]
  labels <- fit$group[penalized]
  size <- apply(beta != 0, 2:3, sum)
  groups <- apply(beta, 2:3, function(b) length(unique(labels[b != 0])))
  list(size = apply(size, 1, max), groups = apply(groups, 1, max))
}

test_that("the path ends at the first lambda past dfmax or gmax, on every storage and order", {
  d <- limits_fixture()
  sparse <- Matrix::Matrix(d$x * (abs(d$x) > 0.3), sparse = TRUE)
  unpenalized <- replace(d$group, 1:3, 0)
  cases <- list(
    list(name = "l2, dfmax", args = list(dfmax = 9)),
    list(name = "l2, gmax, warm along lambda", args = list(gmax = 3, warm = "lambda")),
    list(name = "l1 SCAD, dfmax", args = list(dfmax = 5, norm = "l1", penalty = "scad")),
    list(name = "group 0 not counted", args = list(dfmax = 6, group = unpenalized)),
    list(name = "gmax 0", args = list(gmax = 0)),
    list(name = "both limits", args = list(dfmax = 12, gmax = 3, gamma = c(3, 8))),
    list(name = "cross products", args = list(dfmax = 7), gram = TRUE),
    list(name = "cross products along lambda", args = list(gmax = 2, warm = "lambda"), gram = TRUE),
    list(name = "sparse x", args = list(dfmax = 6, norm = "l1", x = sparse)),
    list(name = "sparse x along lambda", args = list(gmax = 3, norm = "l1", x = sparse,
                                                     warm = "lambda")),
    list(name = "logistic", args = list(dfmax = 7, y = d$yb, family = "binomial")),
    list(name = "Poisson l1", args = list(gmax = 3, y = d$yp, family = "poisson", norm = "l1")))
  for (case in cases) {
    args <- modifyList(list(x = d$x, y = d$y, group = d$group, nlambda = 40), case$args)
    old <- options(varkelt.gram = case$gram)
    full <- do.call(varkelt, modifyList(args, list(dfmax = NULL, gmax = NULL)))
    expect_message(fit <- do.call(varkelt, args),
                   "the path stops at lambda [0-9]+ of 40 .*more than (dfmax|gmax) = ",
                   label = case$name)
    options(old)
    k <- length(fit$lambda)
    counts <- limits_counts(full)
    limit <- c(size = if (is.null(args$dfmax)) Inf else args$dfmax,
               groups = if (is.null(args$gmax)) Inf else args$gmax)
    past <- counts$size > limit[["size"]] | counts$groups > limit[["groups"]]
    expect_identical(k, which(past)[1], label = case$name)
    expect_identical(fit$beta, full$beta[, seq_len(k), , drop = FALSE], label = case$name)
    expect_identical(fit$df, full$df[seq_len(k), , drop = FALSE], label = case$name)
  }
})

test_that("the stop is the same at every thread count, and no limit fits every lambda", {
  d <- limits_fixture()
  for (warm in c("lasso", "lambda")) {
    run <- function(threads)
      suppressMessages(varkelt(d$x, d$yb, d$group, family = "binomial", gamma = c(6, 12, 24),
                               warm = warm, gmax = 4, threads = threads))$beta
    one <- run(1)
    for (threads in c(2, 4)) expect_identical(run(threads), one, label = paste(warm, threads))
  }
  full <- varkelt(d$x, d$y, d$group, nlambda = 30)
  expect_identical(varkelt(d$x, d$y, d$group, nlambda = 30, dfmax = Inf, gmax = 8)$beta, full$beta)
  expect_identical(varkelt(d$x, d$y, d$group, nlambda = 30, dfmax = ncol(d$x))$beta, full$beta)
})

test_that("the limits stop where grpreg's do", {
  skip_if_not_installed("grpreg")
  d <- limits_fixture()
  unpenalized <- replace(d$group, 1:3, 0)
  cases <- list(
    list(penalty = "grLasso", family = "gaussian", y = d$y, group = d$group, dfmax = 9),
    list(penalty = "grLasso", family = "gaussian", y = d$y, group = unpenalized, dfmax = 6),
    list(penalty = "grLasso", family = "gaussian", y = d$y, group = unpenalized, gmax = 2),
    list(penalty = "grMCP", family = "binomial", y = d$yb, group = d$group, gmax = 3))
  for (case in cases) {
    limits <- case[intersect(names(case), c("dfmax", "gmax"))]
    peer <- do.call(grpreg::grpreg, c(list(X = d$x, y = case$y, group = case$group,
                                           penalty = case$penalty, family = case$family,
                                           eps = 1e-8), limits))
    lambda <- grpreg::grpreg(d$x, case$y, case$group, penalty = case$penalty,
                             family = case$family)$lambda
    fit <- suppressMessages(do.call(varkelt, c(list(x = d$x, y = case$y, group = case$group,
                                                    penalty = case$penalty, family = case$family,
                                                    lambda = lambda, tol = 1e-8, saturation = 0),
                                               limits)))
    label <- paste(case$penalty, names(limits), case$family)
    expect_identical(length(fit$lambda), length(peer$lambda), label = label)
    # The last column is grpreg's penalty (grMCP: beside the lasso column).
    last <- as.matrix(coef(fit, which = length(fit$lambda)))
    expect_equal(unname(last[, ncol(last)]), unname(peer$beta[, length(peer$lambda)]),
                 tolerance = 1e-4, label = label)
  }
})

test_that("cross-validation fits every fold at the lambdas of the limited full-data path", {
  d <- limits_fixture()
  foldid <- rep_len(1:3, nrow(d$x))
  expect_message(cv <- cv.varkelt(d$x, d$y, d$group, nlambda = 40, dfmax = 9, foldid = foldid,
                                  tol = 1e-10),
                 "the path stops at lambda [0-9]+ of 40 .*more than dfmax = 9")
  fit <- suppressMessages(varkelt(d$x, d$y, d$group, nlambda = 40, dfmax = 9, tol = 1e-10))
  expect_identical(cv$fit$beta, fit$beta)
  k <- length(fit$lambda)
  # A fold whose own path passes the limit sooner is still scored at every
  # lambda: its fit is varkelt()'s on its training rows without a limit.
  train <- foldid != 1
  fold <- varkelt(d$x[train, ], d$y[train], d$group, lambda = cv$lambda, tol = 1e-10)
  expect_true(any(limits_counts(fold)$size[-k] > 9))
  held <- predict(fold, d$x[!train, ], which = seq_len(k))
  expect_equal(cv$fold.scores[, , 1], apply(held, 2:3, function(p) mean((d$y[!train] - p)^2)),
               tolerance = 1e-8, ignore_attr = TRUE)
  expect_false(anyNA(cv$cve))
})

test_that("bad limits are refused naming the argument", {
  d <- limits_fixture()
  for (bad in list(-1, NA, 2.5, c(3, 4), "3", TRUE))
    for (what in c("dfmax", "gmax")) {
      args <- setNames(list(d$x, d$y, d$group, bad), c("x", "y", "group", what))
      expect_error(do.call(varkelt, args),
                   paste0("'", what, "' must be one whole number from 0 up .*or NULL for no limit"),
                   label = paste(what, deparse(bad)))
    }
  expect_error(cv.varkelt(d$x, d$y, d$group, gmax = -2, nfolds = 3), "'gmax' must be one whole")
})
