# cv.varkelt() fold by fold: each fold's model is the one varkelt() fits on
# that fold's training rows (centred by their own means), scored on the
# held-out rows on the caller's scale; checked against fits of the training
# rows alone, against the compiled driver where no centring is involved,
# across the parallel road, and against cv.ncvreg for a lasso.

cf_frame <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * 8), n, dimnames = list(NULL, paste0("c", 1:8)))
  site <- factor(sample(c("north", "south", "west"), n, replace = TRUE))
  eta <- drop(0.4 + x[, 1:3] %*% c(0.8, -0.7, 0.5)) + 0.6 * (site == "west")
  data.frame(x, site = site, y = eta + rnorm(n),
             yb = factor(ifelse(runif(n) < plogis(eta), "yes", "no")))
}

# Held-out score of linear predictors (one column per concavity value): the
# mean squared error with divisor nheld, or the area under the ROC curve of
# the probabilities, oriented (an area a below one half counts as 1 - a).
cf_score <- function(y, eta, binomial) {
  if (!binomial) return(colMeans((y - eta)^2))
  apply(eta, 2, function(e) {
    zero <- y == 0
    d <- sum(zero)
    a <- (sum(rank(1 / (1 + exp(-e)))[zero]) - d * (d + 1) / 2) / (d * (length(y) - d))
    if (a >= 0.5) a else 1 - a
  })
}

# The cases: a model (its settings go to both cv.varkelt() and varkelt()),
# an interface and the folds. tol is tight because the refits below reach
# each lambda along another path than the folds do.
cf_cases <- function() {
  lin <- cf_frame(80, 1)
  bin <- cf_frame(90, 2)
  response <- function(d, family) if (family == "gaussian") d$y else as.numeric(d$yb == "yes")
  matrix_case <- function(d, cols, group, model, folds) {
    x <- as.matrix(d[, cols])
    y <- if (model$family == "gaussian") d$y else d$yb
    label <- paste(unlist(model), collapse = " ")
    model$tol <- 1e-12
    list(label = label, binomial = model$family == "binomial", y = response(d, model$family),
         cv = function(...) do.call(cv.varkelt, c(list(x, y, group), model, folds, list(...))),
         fit = function(rows, ...) do.call(varkelt, c(list(x[rows, ], y[rows], group), model, list(...))),
         predict = function(fit, rows, which) predict(fit, newx = x[rows, , drop = FALSE], which = which))
  }
  formula_case <- function(d, formula, model, folds) {
    label <- paste(deparse(formula), paste(unlist(model), collapse = " "))
    model$tol <- 1e-12
    list(label = label, binomial = model$family == "binomial", y = response(d, model$family),
         cv = function(...) do.call(cv.varkelt, c(list(formula, data = d), model, folds, list(...))),
         fit = function(rows, ...) do.call(varkelt, c(list(formula, data = d[rows, ]), model, list(...))),
         predict = function(fit, rows, which) predict(fit, newdata = d[rows, ], which = which))
  }
  list(
    # c1 unpenalized: its held-out values enter uncentred, through Z.
    matrix_case(lin, 1:8, c(0, 1, 1, 2, 2, 2, 3, 3),
                list(family = "gaussian", norm = "l2", penalty = "mcp", gamma = 3),
                list(nlambda = 7, nfolds = 4, seed = 3)),
    formula_case(lin, y ~ site + c2 + c3 + c4,
                 list(family = "gaussian", norm = "l1", penalty = "scad", gamma = 3.7,
                      unpenalized = "c2"),
                 list(nlambda = 7, nfolds = 3, seed = 4)),
    formula_case(bin, yb ~ site + c1 + c2 + c3 + c5,
                 list(family = "binomial", norm = "l2", penalty = "mcp", gamma = 8),
                 list(nlambda = 6, nfolds = 3, seed = 5, type.measure = "auc.turned")),
    matrix_case(bin, 1:8, rep(1:4, each = 2),
                list(family = "binomial", norm = "l1", penalty = "scad", gamma = 8),
                list(nlambda = 6, nfolds = 3, seed = 7, type.measure = "auc.turned")))
}

# Every fold's held-out scores at the lambdas of `cv`, [lambda, concavity,
# fold], from varkelt() on the fold's training rows alone. Below the training
# rows' own lambda max the model is the last point of a grid that ends at the
# lambda asked for (lambda.min = lambda / lambda max, so the grid's last value
# is that lambda up to rounding); at or above it, where no stage runs, it is
# the unpenalized fit at the head of that grid.
cf_refit <- function(case, cv) {
  lambda <- cv$lambda
  out <- array(NA_real_, dim(cv$fold.scores))
  ends <- numeric(0)
  heads <- 0
  for (k in seq_len(cv$nfolds)) {
    train <- cv$foldid != k
    head <- case$fit(train, nlambda = 2, lambda.min = 0.5)
    for (j in seq_along(lambda)) {
      if (lambda[j] >= head$lambda[1]) {
        heads <- heads + 1
        eta <- case$predict(head, !train, 1)
      } else {
        fit <- case$fit(train, nlambda = 5, lambda.min = lambda[j] / head$lambda[1])
        ends <- c(ends, fit$lambda[5] / lambda[j] - 1)
        eta <- case$predict(fit, !train, 5)
      }
      out[j, , k] <- cf_score(case$y[!train], eta, case$binomial)
    }
  }
  list(scores = out, ends = ends, heads = heads)
}

test_that("every fold's held-out scores are those of varkelt() fitted on its training rows", {
  heads <- 0
  for (case in cf_cases()) {
    cv <- case$cv()
    ref <- cf_refit(case, cv)
    expect_lt(max(abs(ref$ends)), 1e-13)
    expect_equal(as.vector(cv$fold.scores), as.vector(ref$scores), tolerance = 1e-12,
                 label = case$label)
    # The mean over the held-out rows: fold scores weighted by the folds' sizes.
    expect_equal(cv$cve, apply(ref$scores, 1:2, weighted.mean, w = tabulate(cv$foldid)),
                 tolerance = 1e-12, ignore_attr = TRUE, label = case$label)
    heads <- heads + ref$heads
  }
  # Some folds' lambda max lies below the full-data one: both kinds of
  # grid point were compared.
  expect_gt(heads, 0)
})

# The R side's fits cycle an active set (and the logistic ones recompute
# their probabilities once per sweep), so they meet the compiled driver's at
# the fixed point: at a tight tolerance the scores agree far inside it.
test_that("without an intercept the folds are the compiled driver's: same scores, flags and choice", {
  d <- cf_frame(90, 7)
  x <- as.matrix(d[, 1:7])
  # The record holds the full-data fit, here the row-wise sweeps of the
  # compiled driver bit for bit (90 rows for 6 penalized columns would
  # otherwise choose the cross-product form, equal only to rounding).
  old <- options(varkelt.gram = FALSE)
  on.exit(options(old), add = TRUE)
  cases <- list(
    list(family = "gaussian", norm = "l2", penalty = "mcp", gamma = 3, routine = "cvl2gmcpga_",
         y = d$y, measure = "mse"),
    list(family = "binomial", norm = "l1", penalty = "scad", gamma = 8, routine = "cvl1gscadbi_",
         y = as.numeric(d$yb == "yes"), measure = "auc.turned"))
  for (case in cases) {
    # c1 unpenalized; the penalized columns are already in group order.
    cv <- cv.varkelt(x, case$y, c(0, 1, 1, 2, 2, 3, 3), family = case$family, norm = case$norm,
                     penalty = case$penalty, gamma = case$gamma, intercept = FALSE, nlambda = 10,
                     nfolds = 3, seed = 8, type.measure = case$measure, tol = 1e-11)
    N <- 20L
    r <- vk(case$routine, record = double(3 + 7), score = double(N), lamout = double(N),
            kapout = double(N), coef = double(7 * N), size_flag = integer(N), df = integer(N),
            spare1 = integer(N), fold_flag = integer(N), spare2 = integer(1),
            foldid = cv$foldid, K = 3L, y = vk_dbl(case$y), z = x[, 1, drop = FALSE],
            x = x[, -1], n = 90L, q = 1L, p = 6L, G = 3L, sizes = c(2L, 2L, 2L), nkappa = 2L,
            kappa = c(0, 1 / case$gamma), nlambda = 10L, ratio = 0.01, tol = 1e-11,
            maxit = 10000L)
    expect_equal(as.vector(t(cv$cve)), r$score, tolerance = 1e-8, label = case$routine)
    expect_identical(as.vector(t(cv$fold.flag)), r$fold_flag == 1L)
    # The own entries start the logistic fit by Newton's method, the driver
    # by its fixed-weight iteration: the same optimum, to rounding.
    expect_equal(cv$record[2:3], r$record[2:3], tolerance = 1e-12, label = case$routine)
    expect_equal(cv$record[-(1:3)], r$record[-(1:3)], tolerance = 1e-8, label = case$routine)
  }
})

test_that("folds through future.apply give the sequential results bit for bit", {
  skip_if_not_installed("future.apply")
  # The workers run outside valgrind, whose emulation of R's long double
  # sums gives the parent other last bits.
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")), "future workers run outside valgrind")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  results <- function(cv) c(cv[c("cve", "cvse", "size.flag", "fold.flag", "record", "selected",
                                 "best", "se1", "fold.flipped", "flipped")],
                            list(fold.scores = as.vector(cv$fold.scores)))
  for (case in cf_cases()[c(1, 3)]) {
    expect_identical(results(case$cv(parallel = TRUE)), results(case$cv()), label = case$label)
  }
})

test_that("each fold is built once, and its blocks gathered from x score as the same blocks laid out", {
  ns <- asNamespace("varkelt")
  original <- ns$vk_fold_blocks
  swap <- function(value) {
    unlockBinding("vk_fold_blocks", ns)
    assign("vk_fold_blocks", value, envir = ns)
    lockBinding("vk_fold_blocks", ns)
  }
  on.exit(swap(original), add = TRUE)
  built <- 0L
  swap(function(...) {
    built <<- built + 1L
    original(...)
  })
  for (case in cf_cases()[c(1, 3)]) {
    built <- 0L
    cv <- case$cv()
    expect_identical(built, cv$nfolds, label = case$label)
  }
  swap(original)

  # The fold entry on the caller's x against the laid-out entry on blocks
  # laid out here, row by row, as a design of each fold's training rows:
  # the centred penalized columns, times the roots of the weights. Weights
  # with zeros, an offset, a multiplier and a fold whose training rows make
  # a group dependent (its held-out block comes laid out by the R side).
  set.seed(23)
  n <- 70
  x <- matrix(rnorm(n * 7), n)
  foldid <- rep_len(1:3, n)
  x[foldid != 2, 6] <- x[foldid != 2, 4] - 2 * x[foldid != 2, 5]
  eta <- drop(x[, 1:3] %*% c(1, -0.7, 0.5))
  w <- replace(runif(n, 0.5, 2), c(4, 9), 0)
  offset <- rnorm(n, sd = 0.3)
  group <- c(0, 1, 1, 2, 2, 2, 3)
  for (family in c("gaussian", "binomial")) {
    y <- if (family == "gaussian") eta + rnorm(n) else rbinom(n, 1, plogis(eta))
    design <- suppressMessages(varkelt:::vk_make_design(x, y, group, family = family,
      weights = w, offset = offset, group.multiplier = c(1, 2, 0.5), nlambda = 6))
    data <- varkelt:::vk_fold_data(design)
    layout <- design$fitted.layout
    blocks <- lapply(1:3, function(k) suppressWarnings(varkelt:::vk_fold_blocks(x, layout, foldid != k, data)))
    expect_null(blocks[[1]]$Xheld)
    expect_false(is.null(blocks[[2]]$Xheld))
    lambda <- suppressMessages(varkelt(x, y, group, family = family, weights = w, offset = offset,
                                       group.multiplier = c(1, 2, 0.5), nlambda = 6))$lambda
    lambda <- varkelt:::vk_to_unit(lambda, design$scale)
    kappa <- design$kappa
    common <- list(id = foldid, data = data, x = x, layout = layout, lambda = lambda,
                   kappa = as.double(kappa), method = design$method, measure = 1L, tol = 1e-8,
                   maxit = 10000L, chain = 0L, threads = 2L)
    gathered <- varkelt:::vk_folds_run(common, 1:3, blocks)
    laid <- function(b, rows) {
      X <- x[rows, b$columns, drop = FALSE] - rep(b$center, each = length(rows))
      if (identical(rows, b$rows)) X <- X * sqrt(b$weight)
      X
    }
    cat_of <- function(part) unlist(lapply(blocks, function(b) as.vector(part(b))), use.names = FALSE)
    offsets <- family == "binomial"
    N <- 3 * 6 * length(kappa)
    out <- .C("vkfolds_", score = double(N), flag = integer(N), flipped = integer(N),
      outcome = integer(4), message = strrep(" ", 255), method = design$method, measure = 1L,
      K = 3L, ntrain = vapply(blocks, `[[`, 0L, "ntrain"), nheld = vapply(blocks, `[[`, 0L, "nheld"),
      lambda = lambda, kappa = as.double(kappa), nlambda = 6L, nkappa = length(kappa),
      q = vapply(blocks, function(b) ncol(b$Z), 0L), p = vapply(blocks, function(b) length(b$columns), 0L),
      G = vapply(blocks, function(b) length(b$sizes), 0L),
      sizes = as.integer(cat_of(function(b) b$sizes)), y = cat_of(function(b) b$y),
      z = cat_of(function(b) b$Z), x = cat_of(function(b) laid(b, b$rows)),
      yheld = cat_of(function(b) b$yheld), zheld = cat_of(function(b) b$Zheld),
      xheld = cat_of(function(b) if (is.null(b$Xheld)) laid(b, b$held) else b$Xheld),
      tol = 1e-8, maxit = 10000L, multiplied = 1L, multiplier = cat_of(function(b) b$multiplier),
      reweighted = 1L + 2L * offsets, weight = cat_of(function(b) b$weight),
      offset = if (offsets) cat_of(function(b) b$offset) else double(0),
      wheld = cat_of(function(b) b$wheld), oheld = if (offsets) cat_of(function(b) b$oheld) else double(0),
      chain = 0L, NAOK = TRUE, PACKAGE = "varkelt")
    expect_identical(gathered$outcome, c(0L, 0L, 0L, 0L))
    expect_identical(out$outcome, c(0L, 0L, 0L, 0L))
    expect_identical(unlist(lapply(gathered$folds, `[[`, "score")), out$score, label = family)
    expect_identical(unlist(lapply(gathered$folds, `[[`, "flag")), out$flag, label = family)
  }
  # A fold list the R side did not build is refused before anything runs.
  expect_error(.Call("vkfolds_call", x, list(list(rows = 1:3)),
                     list(method = "l2gmcpga_", measure = 0L, maxit = 100L, tol = 1e-4,
                          chain = 0L, lambda = 0.1, kappa = 0), PACKAGE = "varkelt"),
               "vkfolds_call: malformed fold 1")
})

test_that("a fold whose training rows leave columns degenerate is fitted as a design of those rows", {
  d <- cf_frame(60, 9)
  foldid <- rep_len(1:3, 60)
  x <- as.matrix(d[, 1:6])
  group <- c(0, 1, 1, 2, 2, 3)
  outside <- function(fold, inside, value) ifelse(foldid == fold, inside, value)
  cases <- list(
    list(x = replace(x, cbind(1:60, 3), outside(2, x[, 3], 1)), fold = 2,
         message = "penalized column\\(s\\) 'c3' are constant"),
    list(x = replace(x, cbind(1:60, 6), outside(1, x[, 6], 0)), fold = 1,
         message = "penalized column\\(s\\) 'c6' are all zero"),
    list(x = replace(x, cbind(1:60, 5), outside(3, x[, 5], 2 * x[, 4] + 1)), fold = 3,
         message = "linearly dependent columns.*group '2' \\('c4', 'c5'"),
    list(x = replace(x, cbind(1:60, 1), outside(1, x[, 1], 4)), fold = 1,
         message = "unpenalized column\\(s\\) 'c1' depend on the intercept"))
  for (case in cases) {
    expect_s3_class(varkelt(case$x, d$y, group, nlambda = 3), "varkelt")
    expect_warning(cv <- cv.varkelt(case$x, d$y, group, nlambda = 3, foldid = foldid),
                   paste0("fold ", case$fold, ": .*", case$message))
    # The fold's scores are those of varkelt() on its training rows at the
    # same lambdas, predicting the rows held out.
    train <- foldid != case$fold
    own <- suppressWarnings(varkelt(case$x[train, ], d$y[train], group, lambda = cv$lambda))
    held <- predict(own, case$x[!train, ])
    expect_equal(cv$fold.scores[, , case$fold], apply((d$y[!train] - held)^2, 2:3, mean),
                 tolerance = 1e-10, ignore_attr = TRUE)
  }
  # A factor level seen in one fold only leaves its dummy column zero on the
  # training rows of that fold.
  d$site <- factor(ifelse(seq_len(60) %in% c(2, 5), "zone", as.character(d$site)))
  expect_warning(cv.varkelt(y ~ site + c1, data = d, nlambda = 3, foldid = foldid),
                 "fold 2: .*'sitezone' are all zero")
  # A fold with nothing penalized left stops, naming it.
  lone <- cbind(a = outside(1, x[, 2], 0), b = outside(1, x[, 3], 1))
  expect_error(suppressWarnings(cv.varkelt(lone, d$y, c(1, 2), nlambda = 3, foldid = foldid)),
               "fold 1 .*leave no penalized column to select")
})

test_that("the leave-one-out error of a lasso is cv.ncvreg's", {
  skip_if_not_installed("ncvreg")
  set.seed(4)
  x <- matrix(rnorm(25 * 5), 25)
  y <- drop(x[, 1:2] %*% c(1, -1)) + rnorm(25)
  cv <- cv.varkelt(x, y, 1:5, kappa = 0, nlambda = 20, nfolds = 25, seed = 1, tol = 1e-12)
  ref <- ncvreg::cv.ncvreg(x, y, penalty = "lasso", lambda = cv$lambda, fold = cv$foldid,
                           eps = 1e-12, max.iter = 1e6)
  expect_equal(cv$cve[, 1], ref$cve, tolerance = 1e-8, ignore_attr = TRUE)
})
