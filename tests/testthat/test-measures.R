# The cross-validation measures of cv.varkelt() (type.measure): each fold's
# scores against the measure computed in plain R from varkelt() fitted on
# that fold's training rows, the choice in each measure's direction, the
# measures refused for a family, thread-count independence, and pure noise,
# where the default logistic measure must not reward what the turned ROC
# area rewards.

ms_data <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("v", 1:6)))
  eta <- drop(x[, c(1, 3, 5)] %*% c(1, -0.8, 0.5))
  data.frame(x, y = eta + rnorm(n), yb = factor(ifelse(runif(n) < plogis(eta), "yes", "no")))
}
ms <- ms_data(96, 21)
ms_x <- as.matrix(ms[, 1:6])
ms_group <- c(1, 1, 2, 2, 3, 3)
ms_formula <- yb ~ v1 + v2 + v3 + v4 + v5 + v6
# Tight settings and no saturation stop, so that a refit at the same lambdas
# is the fold's model to within rounding.
ms_model <- list(nlambda = 7, lambda.min = 0.05, saturation = 0, tol = 1e-10)
ms_measures <- list(gaussian = c("mse", "deviance", "mae"),
                    binomial = c("deviance", "auc", "class", "mse", "mae", "auc.turned"))

# One cv.varkelt() per measure and family, on the same folds: the linear
# model through the matrix method, the logistic one through the formula.
ms_cv <- function(family, measure, ...) {
  args <- c(ms_model, list(nfolds = 4, seed = 6, type.measure = measure, ...))
  if (family == "gaussian") do.call(cv.varkelt, c(list(ms_x, ms$y, ms_group), args))
  else do.call(cv.varkelt, c(list(ms_formula, data = ms, family = "binomial"), args))
}
ms_cvs <- lapply(names(ms_measures), function(family)
  sapply(ms_measures[[family]], function(m) ms_cv(family, m), simplify = FALSE))
names(ms_cvs) <- names(ms_measures)

# The measure of held-out linear predictors `eta` (rows) for y, in plain R.
ms_score <- function(measure, y, eta, binomial) {
  mu <- if (binomial) plogis(eta) else eta
  area <- function() mean(outer(mu[y == 1], mu[y == 0], ">") + 0.5 * outer(mu[y == 1], mu[y == 0], "=="))
  switch(measure,
         deviance = if (binomial) -2 * mean(ifelse(y == 1, plogis(eta, log.p = TRUE),
                                                  plogis(-eta, log.p = TRUE)))
                    else mean((y - eta)^2),
         auc = area(),
         auc.turned = max(area(), 1 - area()),
         class = mean((eta > 0) != (y == 1)),
         mse = mean((y - mu)^2),
         mae = mean(abs(y - mu)))
}

test_that("every measure's fold scores are the measure of varkelt() fitted on the fold's training rows", {
  for (family in names(ms_cvs)) {
    binomial <- family == "binomial"
    cvs <- ms_cvs[[family]]
    first <- cvs[[1]]
    y <- if (binomial) as.numeric(ms$yb == "yes") else ms$y
    for (k in seq_len(first$nfolds)) {
      train <- first$foldid != k
      args <- c(ms_model[c("saturation", "tol")], list(lambda = first$lambda))
      fit <- if (binomial) do.call(varkelt, c(list(ms_formula, data = ms[train, ], family = "binomial"), args))
             else do.call(varkelt, c(list(ms_x[train, ], ms$y[train], ms_group), args))
      eta <- if (binomial) predict(fit, newdata = ms[!train, ]) else predict(fit, ms_x[!train, ])
      for (m in names(cvs)) {
        cv <- cvs[[m]]
        expect_identical(cv$foldid, first$foldid)
        ref <- apply(eta, 2:3, function(e) ms_score(m, y[!train], e, binomial))
        expect_equal(cv$fold.scores[, , k], ref, tolerance = 1e-8, ignore_attr = TRUE,
                     label = paste(family, m, "fold", k))
      }
    }
    # The fixture is not degenerate: the scores move along the grid, the
    # misclassification rate included.
    expect_true(all(apply(cvs$mse$fold.scores, 3, sd) > 0))
    if (binomial) expect_gt(length(unique(as.vector(cvs$class$fold.scores))), 3)
  }
  # The linear model's deviance is its mean squared error; its default is
  # the mean squared error, the logistic model's the deviance.
  expect_equal(ms_cvs$gaussian$deviance$fold.scores, ms_cvs$gaussian$mse$fold.scores, tolerance = 1e-15)
  expect_identical(ms_cv("gaussian", "default")[c("fold.scores", "record", "type.measure")],
                   ms_cvs$gaussian$mse[c("fold.scores", "record", "type.measure")])
  expect_identical(ms_cv("binomial", "default")[c("fold.scores", "record", "type.measure")],
                   ms_cvs$binomial$deviance[c("fold.scores", "record", "type.measure")])
})

test_that("the choice follows each measure's direction: best and 1se by a plain scan of the grid", {
  larger <- c(auc = TRUE, auc.turned = TRUE)
  for (family in names(ms_cvs)) for (m in names(ms_cvs[[family]])) {
    cv <- ms_cvs[[family]][[m]]
    label <- paste(family, m)
    up <- isTRUE(larger[m])
    ok <- !(cv$size.flag | cv$fold.flag) & !is.na(cv$cve)
    # The mean over the folds, then the first best qualifying point in grid
    # order (concavity fastest).
    expect_equal(cv$cve, apply(cv$fold.scores, 1:2, mean), tolerance = 1e-14, label = label)
    grid <- t(ifelse(ok, if (up) -cv$cve else cv$cve, NA))
    at <- which(grid == min(grid, na.rm = TRUE))[1]
    nk <- ncol(cv$cve)
    expect_identical(c(cv$best$lambda.index, cv$best$kappa.index),
                     c((at - 1) %/% nk + 1, (at - 1) %% nk + 1), label = label)
    expect_identical(cv$record[1], cv$best$score, label = label)
    # 1se: the largest lambda with a point within one se of the best, on the
    # measure's side of it.
    gap <- if (up) cv$best$score - cv$cve else cv$cve - cv$best$score
    within <- ok & gap <= cv$best$se
    expect_identical(cv$se1$lambda.index, as.numeric(min(which(rowSums(within) > 0))), label = label)
    expect_true(within[cv$se1$lambda.index, cv$se1$kappa.index], label = label)
    expect_identical(summary(cv)$table[[cv$measure]][cv$best$kappa.index], cv$best$score,
                     label = label)
  }
})

test_that("a measure that does not apply to the family is refused, naming the ones that do", {
  cases <- list(
    list(family = "gaussian", measure = "auc",
         message = "'type.measure' = \"auc\" does not apply to family = \"gaussian\"; its measures are 'default', 'mse', 'deviance', 'mae'$"),
    list(family = "gaussian", measure = "class", message = "\"class\" does not apply to family = \"gaussian\""),
    list(family = "gaussian", measure = "auc.turned", message = "\"auc.turned\" does not apply"),
    list(family = "binomial", measure = "MSE",
         message = "\"MSE\" is not a measure; for family = \"binomial\" use one of 'default', 'deviance', 'auc', 'class', 'mse', 'mae', 'auc.turned'$"),
    list(family = "binomial", measure = c("auc", "class"), message = "'type.measure' must be one string"),
    list(family = "gaussian", measure = NA_character_, message = "'type.measure' must be one string"))
  for (case in cases) {
    y <- if (case$family == "gaussian") ms$y else ms$yb
    expect_error(cv.varkelt(ms_x, y, ms_group, family = case$family, nfolds = 3,
                            type.measure = case$measure),
                 case$message, label = paste(case$family, case$measure))
  }
  expect_error(cv.varkelt(y ~ v1 + v2, data = ms, type.measure = "class"),
               "\"class\" does not apply to family = \"gaussian\"")
  # The fold entry refuses codes of its own (an input error, ending 6, with
  # its message): unknown, or two-class measures for the linear model, and a
  # method that is no path driver's name; the selection entry a direction.
  one <- function(method, measure, y) {
    .C("vkfolds_", score = double(1), flag = integer(1), flipped = integer(1),
       outcome = integer(4), message = strrep(" ", 255), method = method,
       measure = as.integer(measure), K = 1L, ntrain = 6L,
       nheld = 2L, lambda = 0.1, kappa = 0, nlambda = 1L, nkappa = 1L, q = 1L, p = 2L, G = 1L,
       sizes = 2L, y = y[1:6], z = rep(1, 6), x = as.double(c(-1, 0, 1, 2, -2, 0, 1, 1, -1, 0, 2, -2)),
       yheld = y[7:8], zheld = c(1, 1), xheld = c(0.5, -0.5, 1, 0), tol = 1e-8, maxit = 1000L,
       multiplied = 0L, multiplier = double(0), reweighted = 0L, weight = double(0),
       offset = double(0), wheld = double(0), oheld = double(0), chain = 0L, PACKAGE = "varkelt")
  }
  y <- c(0, 1, 1, 0, 1, 0, 1, 0)
  refused <- function(...) {
    r <- one(...)
    expect_identical(r$outcome, c(6L, 0L, 0L, 0L))
    r$message
  }
  expect_match(refused("l2gmcpga_", 2, y), "measure 2 needs a two-class response")
  expect_match(refused("l2gmcpga_", 3, y), "measure 3 needs a two-class response")
  expect_match(refused("l2gmcpbi_", 6, y), "measure 6 needs a survival response")
  expect_match(refused("l2gmcpbi_", 7, y), "unknown cross-validation measure 7")
  expect_match(refused("l2gmcpbi_", -1, y), "unknown cross-validation measure -1")
  expect_match(refused("l2cvga_", 0, y), "unknown method \"l2cvga_\": the method is the name of a path driver",
               fixed = TRUE)
  scored <- one("l2gmcpbi_", 3, y)
  expect_true(is.finite(scored$score))
  expect_identical(scored[c("outcome", "message")], list(outcome = c(0L, 0L, 0L, 0L), message = ""))
  expect_error(.C("vkselect_", double(3), double(1), double(1), integer(1), integer(1), integer(2),
                  "l2gmcpga_", 2L, 1L, 1L, 1L, 0L, 10L, 0, 0L, 0L, 1, 0, double(0),
                  c(0L, 0L), double(0), integer(0), PACKAGE = "varkelt"),
               "direction must be -1, 0 or 1")
})

test_that("every measure's results are identical at any thread count", {
  for (family in names(ms_measures)) for (m in ms_measures[[family]]) {
    runs <- lapply(c(1, 3), function(t) ms_cv(family, m, threads = t))
    fields <- c("fold.scores", "cve", "cvse", "record", "best", "se1", "fold.flipped", "flipped")
    expect_identical(runs[[2]][fields], runs[[1]][fields], label = paste(family, m))
  }
})

test_that("on pure noise the default measure chooses the null model or one within one se of it", {
  # Five logistic data sets with y independent of x (n = 100, p = 20), 10
  # folds and otherwise default settings. The null model is the first
  # lambda, where no penalized coefficient is in the model.
  near_null <- function(cv) {
    gap <- if (cv$type.measure %in% c("auc", "auc.turned")) cv$best$score - cv$cve[1, 1]
           else cv$cve[1, 1] - cv$best$score
    gap <= cv$best$se
  }
  chosen <- turned <- logical(0)
  for (s in 1:5) {
    set.seed(s)
    x <- matrix(rnorm(100 * 20), 100)
    y <- rbinom(100, 1, 0.5)
    cv <- cv.varkelt(x, y, 1:20, family = "binomial", seed = 1000 + s)
    expect_identical(cv$type.measure, "deviance")
    chosen[s] <- near_null(cv)
    turned[s] <- near_null(cv.varkelt(x, y, 1:20, family = "binomial", seed = 1000 + s,
                                      type.measure = "auc.turned"))
  }
  expect_gte(sum(chosen), 4)
  # The turned area rewards noise: it keeps the null model out more often.
  expect_lt(sum(turned), sum(chosen))
  expect_lte(sum(turned), 2)
})
