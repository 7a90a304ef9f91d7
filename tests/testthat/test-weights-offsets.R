# Observation weights and offsets: the criterion (1/sum(w)) sum(w * loss)
# with the offset added to the linear predictor, in varkelt(), cv.varkelt()
# (folds split the weights and offsets with the rows) and predict().

wo_data <- local({
  set.seed(41)
  n <- 80
  x <- matrix(rnorm(n * 9), n, dimnames = list(NULL, paste0("x", 1:9)))
  eta <- drop(x[, c(1, 4, 7)] %*% c(1, -0.8, 0.6))
  list(x = x, y = eta + rnorm(n), yb = rbinom(n, 1, plogis(eta)), yc = rpois(n, exp(0.5 * eta)),
       group = rep(c("a", "b", "c"), each = 3), w = sample(1:3, n, replace = TRUE),
       offset = rnorm(n, sd = 0.5))
})

test_that("integer weights fit as the rows repeated", {
  d <- wo_data
  rows <- rep(seq_len(nrow(d$x)), d$w)
  response <- c(gaussian = "y", binomial = "yb", poisson = "yc")
  for (family in names(response)) for (norm in c("l2", "l1")) for (penalty in c("mcp", "scad")) {
    y <- d[[response[[family]]]]
    label <- paste(family, norm, penalty)
    weighted <- varkelt(d$x, y, d$group, family = family, norm = norm, penalty = penalty,
                        weights = d$w, nlambda = 12, lambda.min = 0.05, tol = 1e-12, maxit = 1e6)
    repeated <- varkelt(d$x[rows, ], y[rows], d$group, family = family, norm = norm,
                        penalty = penalty, lambda = weighted$lambda, tol = 1e-12, maxit = 1e6)
    expect_lt(max(abs(weighted$beta - repeated$beta)), 1e-8, label = label)
    # (At lambda max itself a rounding-level coefficient may count.)
    expect_equal(weighted$df[-1, ], repeated$df[-1, ], label = label)
  }
  # The lambda max is the repeated rows' own.
  expect_equal(varkelt(d$x, d$y, d$group, weights = d$w, nlambda = 3)$lambda[1],
               varkelt(d$x[rows, ], d$y[rows], d$group, nlambda = 3)$lambda[1], tolerance = 1e-13)
})

test_that("the criteria use the weights as given: the repeated rows', glm()'s and lm()'s", {
  d <- wo_data
  w <- replace(d$w, c(2, 5, 9), 0)
  keep <- w > 0
  rows <- rep(seq_len(nrow(d$x)), w)
  # Logistic and Poisson: integer weights give the repeated rows' likelihood
  # at every grid point and between them, so the same AIC choice; BIC counts
  # the rows of positive weight, as glm()'s nobs does.
  for (family in c("binomial", "poisson")) {
    y <- if (family == "binomial") d$yb else d$yc
    weighted <- varkelt(d$x, y, d$group, family = family, weights = w, nlambda = 30,
                        tol = 1e-12, maxit = 1e6, saturation = 0)
    repeated <- varkelt(d$x[rows, ], y[rows], d$group, family = family, lambda = weighted$lambda,
                        tol = 1e-12, maxit = 1e6, saturation = 0)
    expect_equal(weighted$aic[-1, ], repeated$aic[-1, ], tolerance = 1e-9, label = family)
    # (A concave column's flat stretch may tie: the chosen size and value.)
    expect_equal(criterion(weighted, "aic")$selected[, c("df", "value")],
                 criterion(repeated, "aic")$selected[, c("df", "value")], tolerance = 1e-9)
    expect_identical(nobs(weighted), sum(keep))
    expect_equal(weighted$bic, weighted$aic + (log(sum(keep)) - 2) * weighted$df, tolerance = 1e-12)
    between <- mean(weighted$lambda[8:9])
    expect_equal(as.numeric(logLik(weighted, lambda = between)),
                 as.numeric(logLik(repeated, lambda = between)), tolerance = 1e-9, label = family)
  }
  # Where MCP no longer shrinks, logLik is glm()'s (logistic, Poisson) and
  # lm()'s (linear: rows of variance sigma^2 / w, the 1/2 sum(log w) term
  # included, zero weights left out), here with weights that are not whole.
  # (glm() rounds binomial weights times y to whole successes: whole weights.)
  v <- replace(d$w * 0.7, c(2, 5, 9), 0)
  refs <- list(binomial = function(y) glm(y ~ d$x, family = binomial, weights = w),
               poisson = function(y) glm(y ~ d$x, family = poisson, weights = v),
               gaussian = function(y) lm(y ~ d$x, weights = v))
  response <- c(gaussian = "y", binomial = "yb", poisson = "yc")
  for (family in names(refs)) {
    y <- d[[response[[family]]]]
    fit <- varkelt(d$x, y, d$group, family = family, weights = if (family == "binomial") w else v,
                   lambda = c(1e3, 1e-7), gamma = 8, tol = 1e-13, maxit = 1e6, saturation = 0)
    ref <- as.numeric(logLik(suppressWarnings(refs[[family]](y))))
    # (The linear model's log(2 pi) is the decimal 1.8378771, 8.8e-8 above.)
    if (family == "gaussian") ref <- ref - sum(keep) / 2 * (1.8378771543502808 - log(2 * pi))
    expect_equal(as.numeric(logLik(fit, which = 2, gamma = 8)), ref, tolerance = 1e-10,
                 label = family)
    expect_equal(unname(AIC(fit)[2, 2]), -2 * ref + 2 * ncol(d$x) + 2, tolerance = 1e-10,
                 label = family)
  }
})

test_that("rows of weight 0 are left out, and equal weights are no weights", {
  d <- wo_data
  w <- replace(rep(2, nrow(d$x)), c(3, 10, 11, 40), 0)
  keep <- w > 0
  for (family in c("gaussian", "binomial")) {
    y <- if (family == "gaussian") d$y else d$yb
    zero <- varkelt(d$x, y, d$group, family = family, weights = w, nlambda = 10)
    dropped <- varkelt(d$x[keep, ], y[keep], d$group, family = family, nlambda = 10)
    expect_identical(zero$beta, dropped$beta, label = family)
    # The criteria take the weights as given: weight 2 doubles a logistic
    # log-likelihood and leaves lm()'s Gaussian one as it was.
    if (family == "gaussian") expect_identical(zero$aic, dropped$aic)
    else expect_equal(zero$aic, 2 * dropped$aic - 2 * dropped$df, tolerance = 1e-14)
    expect_identical(nobs(zero), sum(keep))
    # Fitted values cover every row, those of weight 0 included.
    expect_equal(fitted(zero, which = 5)[keep, ], fitted(dropped, which = 5), ignore_attr = TRUE)
    expect_identical(nrow(fitted(zero, which = 5)), nrow(d$x))
  }
  expect_identical(varkelt(d$x, d$y, d$group, weights = rep(3.5, 80), nlambda = 5)$beta,
                   varkelt(d$x, d$y, d$group, nlambda = 5)$beta)
})

test_that("an offset in the linear model is the fit of y - offset", {
  d <- wo_data
  with <- varkelt(d$x, d$y, d$group, offset = d$offset, nlambda = 10, weights = d$w)
  less <- varkelt(d$x, d$y - d$offset, d$group, nlambda = 10, weights = d$w)
  expect_identical(with$beta, less$beta)
  expect_equal(fitted(with, which = 4), fitted(less, which = 4) + d$offset, ignore_attr = TRUE)
  expect_equal(residuals(with, which = 4), residuals(less, which = 4), ignore_attr = TRUE)
  expect_equal(predict(with, d$x[1:4, ], newoffset = d$offset[1:4], which = 4),
               fitted(with, which = 4)[1:4, ], ignore_attr = TRUE)
  expect_error(predict(with, d$x[1:4, ]), "the fit has an offset: give the new rows' offset as 'newoffset'")
  expect_error(predict(less, d$x[1:4, ], newoffset = 1:4), "'newoffset' is given but the fit has no offset")
  expect_error(predict(with, d$x[1:4, ], newoffset = 1:3), "'newoffset' has length 3 but 'newx' has 4 rows")
})

test_that("at a lambda where MCP no longer shrinks, weights and an offset give glm()'s fit", {
  # (Poisson counts are drawn from the same predictor.)
  # MCP leaves a coefficient unpenalized beyond gamma * lambda: at a tiny
  # lambda the fit is the weighted maximum likelihood fit with the offset.
  set.seed(5)
  n <- 300
  x <- matrix(rnorm(n * 3), n, dimnames = list(NULL, c("a", "b", "c")))
  off <- rnorm(n, sd = 0.7)
  w <- runif(n, 0.2, 3)
  eta <- off + drop(x %*% c(0.8, -0.5, 0.3)) - 0.4
  yb <- rbinom(n, 1, plogis(eta))
  y <- eta + rnorm(n)
  yc <- rpois(n, exp(eta))
  glm_family <- list(binomial = binomial, gaussian = gaussian, poisson = poisson)
  for (family in names(glm_family)) {
    resp <- switch(family, binomial = yb, gaussian = y, poisson = yc)
    fit <- varkelt(x, resp, family = family, weights = w, offset = off, lambda = c(1e3, 1e-5),
                   gamma = 8, tol = 1e-13, maxit = 1e6, saturation = 0)
    ref <- suppressWarnings(glm(resp ~ x, family = glm_family[[family]], weights = w, offset = off))
    expect_equal(unname(fit$beta[, 2, 2]), unname(coef(ref)), tolerance = 1e-7, label = family)
    # Above lambda max only the intercept is fitted: glm's with the offset.
    ref0 <- suppressWarnings(glm(resp ~ 1, family = glm_family[[family]], weights = w, offset = off))
    expect_equal(unname(fit$beta[1, 1, 1]), unname(coef(ref0)), tolerance = 1e-7, label = family)
  }
})

test_that("the folds split weights and offsets with the rows and score by weighted measures", {
  d <- wo_data
  foldid <- rep_len(1:4, nrow(d$x))
  w <- replace(d$w, c(2, 7), 0)
  weighted_auc <- function(y, s, w) {
    pairs <- outer(which(y == 1), which(y == 0), function(i, j)
      w[i] * w[j] * ((s[i] > s[j]) + 0.5 * (s[i] == s[j])))
    sum(pairs) / (sum(w[y == 1]) * sum(w[y == 0]))
  }
  cases <- list(
    list(family = "gaussian", measure = "mse", offset = NULL,
         score = function(y, eta, w) sum(w * (y - eta)^2) / sum(w)),
    list(family = "gaussian", measure = "mae", offset = d$offset,
         score = function(y, eta, w) sum(w * abs(y - eta)) / sum(w)),
    list(family = "binomial", measure = "deviance", offset = d$offset,
         score = function(y, eta, w) -2 * sum(w * (y * eta - log1p(exp(eta)))) / sum(w)),
    list(family = "binomial", measure = "auc", offset = NULL,
         score = function(y, eta, w) weighted_auc(y, eta, w)),
    list(family = "binomial", measure = "class", offset = d$offset,
         score = function(y, eta, w) sum(w * ((eta > 0) != y)) / sum(w)),
    list(family = "poisson", measure = "deviance", offset = d$offset,
         score = function(y, eta, w)
           2 * sum(w * (ifelse(y > 0, y * (log(y) - eta), 0) - y + exp(eta))) / sum(w)),
    list(family = "poisson", measure = "mae", offset = NULL,
         score = function(y, eta, w) sum(w * abs(y - exp(eta))) / sum(w)))
  response <- c(gaussian = "y", binomial = "yb", poisson = "yc")
  for (case in cases) {
    y <- d[[response[[case$family]]]]
    cv <- cv.varkelt(d$x, y, d$group, family = case$family, weights = w, offset = case$offset,
                     foldid = foldid, nlambda = 8, type.measure = case$measure)
    for (k in c(1, 3)) {
      train <- foldid != k
      fit <- varkelt(d$x[train, ], y[train], d$group, family = case$family, weights = w[train],
                     offset = case$offset[train], lambda = cv$lambda, saturation = 0)
      eta <- predict(fit, d$x[!train, ], newoffset = case$offset[!train])
      ours <- apply(eta, c(2, 3), function(e) case$score(y[!train], e, w[!train]))
      expect_equal(cv$fold.scores[, , k], ours, tolerance = 1e-10, ignore_attr = TRUE,
                   label = paste(case$family, case$measure, "fold", k))
    }
  }
})

test_that("the formula interface takes weights, an offset argument and offset() terms", {
  d <- wo_data
  data <- data.frame(d$x, y = d$y, o = d$offset)
  fit <- varkelt(y ~ x1 + x2 + x3 + offset(o), data = data, weights = d$w, nlambda = 6)
  ref <- varkelt(d$x[, 1:3], d$y, weights = d$w, offset = d$offset, nlambda = 6)
  expect_equal(fit$beta, ref$beta, ignore_attr = TRUE)
  # predict() evaluates the offset() term on newdata.
  expect_equal(predict(fit, newdata = data[1:3, ], which = 4),
               predict(ref, d$x[1:3, 1:3], newoffset = d$offset[1:3], which = 4), ignore_attr = TRUE)
  arg <- varkelt(y ~ x1 + x2 + x3, data = data, offset = d$offset, nlambda = 6)
  expect_equal(arg$beta, varkelt(d$x[, 1:3], d$y, offset = d$offset, nlambda = 6)$beta,
               ignore_attr = TRUE)
  expect_error(predict(arg, newdata = data[1:3, ]), "give the new rows' offset as 'newoffset'")
  # Rows that na.action drops take their weights and offsets along.
  gaps <- data
  gaps$x2[c(5, 9)] <- NA
  expect_message(dropped <- varkelt(y ~ x1 + x2 + x3 + offset(o), data = gaps, weights = d$w,
                                    nlambda = 6), "2 rows with missing values were dropped")
  kept <- varkelt(d$x[-c(5, 9), 1:3], d$y[-c(5, 9)], weights = d$w[-c(5, 9)],
                  offset = d$offset[-c(5, 9)], nlambda = 6)
  expect_equal(dropped$beta, kept$beta, ignore_attr = TRUE)
  # Weights and an offset travel with the rows a cross-validation splits.
  cv <- cv.varkelt(y ~ x1 + x2 + x3 + offset(o), data = data, weights = d$w, nfolds = 4, seed = 2,
                   nlambda = 6)
  expect_equal(cv$fit$beta, fit$beta)
})

test_that("weights and offsets are checked", {
  d <- wo_data
  fit <- function(...) varkelt(d$x, d$y, d$group, nlambda = 3, ...)
  expect_error(fit(weights = rep(1, 5)), "'weights' has length 5 but 'x' has 80 rows")
  expect_error(fit(weights = replace(d$w, 1, -1)), "'weights' must be finite numbers >= 0 \\(1 are not\\)")
  expect_error(fit(weights = replace(d$w, 2, NA)), "'weights' must be finite numbers >= 0")
  expect_error(fit(weights = rep(0, 80)), "'weights' are 0 for every row: there is nothing to fit")
  expect_error(fit(weights = letters), "'weights' must be a numeric vector")
  expect_error(fit(offset = 1:3), "'offset' has length 3 but 'x' has 80 rows")
  expect_error(fit(offset = replace(d$offset, 4, Inf)), "'offset' has missing or infinite values")
})

test_that("weighted fits are the same at every thread count", {
  d <- wo_data
  for (family in c("binomial", "poisson")) {
    y <- if (family == "binomial") d$yb else d$yc
    one <- varkelt(d$x, y, d$group, family = family, weights = d$w, offset = d$offset,
                   nlambda = 10, threads = 1)
    four <- varkelt(d$x, y, d$group, family = family, weights = d$w, offset = d$offset,
                    nlambda = 10, threads = 4)
    expect_identical(one$beta, four$beta, label = family)
  }
  cv1 <- cv.varkelt(d$x, d$y, d$group, weights = d$w, nfolds = 4, seed = 1, nlambda = 8, threads = 1)
  cv4 <- cv.varkelt(d$x, d$y, d$group, weights = d$w, nfolds = 4, seed = 1, nlambda = 8, threads = 4)
  expect_identical(cv1$cve, cv4$cve)
})

test_that("a sparse x takes weights under the 2-norm as its dense form", {
  d <- wo_data
  s <- Matrix::Matrix(d$x * (abs(d$x) > 1), sparse = TRUE)
  dense <- as.matrix(s)
  expect_equal(varkelt(s, d$y, d$group, weights = d$w, nlambda = 5)$beta,
               varkelt(dense, d$y, d$group, weights = d$w, nlambda = 5)$beta)
})
