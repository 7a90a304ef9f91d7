# Methods of a fit beyond the grid itself: coefficients, predictions and
# likelihoods between grid lambdas (checked against a hand interpolation of
# the neighbouring grid columns), the refusal outside the fitted range,
# group 0 as the unpenalized block, fitted values and residuals, the
# selection types of predict, select() and the call as printed.

methods_fixture <- function(n = 90, seed = 4) {
  set.seed(seed)
  x <- matrix(rnorm(n * 7), n, dimnames = list(NULL, paste0("c", 1:7)))
  x[, 3] <- x[, 3] + 0.6 * x[, 1]
  group <- c("a", "a", "b", "b", "b", "c", "c")
  y <- 1 + x[, 1] - 0.7 * x[, 3] + 0.4 * x[, 6] + rnorm(n)
  yb <- as.numeric(runif(n) < plogis(0.2 + 1.1 * x[, 1] - 0.9 * x[, 4]))
  list(x = x, y = y, yb = yb, group = group, n = n)
}
m <- methods_fixture()
# The library's Gaussian likelihood uses, for log(2 pi), the single-precision
# value of the decimal 1.8378771 widened to double (8.8e-8 above log(2 pi)).
log_two_pi <- 1.8378771543502808
lin <- varkelt(m$x, m$y, m$group, gamma = c(3, 1.5), nlambda = 15)
logi <- varkelt(m$x, m$yb, m$group, family = "binomial", norm = "l1", nlambda = 15)

# The hand interpolation: lambda at fraction `at` of the way from grid
# lambda j down to grid lambda j + 1.
between <- function(fit, j, at) fit$lambda[j] - at * (fit$lambda[j] - fit$lambda[j + 1])
hand <- function(fit, lambda, k) {
  j <- max(which(fit$lambda >= lambda))
  if (fit$lambda[j] == lambda) return(fit$beta[, j, k])
  w <- (lambda - fit$lambda[j + 1]) / (fit$lambda[j] - fit$lambda[j + 1])
  w * fit$beta[, j, k] + (1 - w) * fit$beta[, j + 1, k]
}

test_that("coef and predict between grid lambdas interpolate the neighbouring grid columns", {
  cases <- list(
    list(fit = lin, j = 4, at = 0.5, gamma = 3),
    list(fit = lin, j = 2, at = 0.1, gamma = 1.5),
    list(fit = lin, j = 11, at = 0.95, gamma = Inf),
    list(fit = logi, j = 6, at = 0.3, gamma = 8),
    list(fit = logi, j = 14, at = 0.7, gamma = Inf)
  )
  for (case in cases) {
    fit <- case$fit
    k <- match(case$gamma, fit$gamma)
    lambda <- between(fit, case$j, case$at)
    label <- sprintf("%s, j = %d, gamma = %g", fit$family, case$j, case$gamma)
    expected <- hand(fit, lambda, k)
    expect_equal(coef(fit, lambda = lambda, gamma = case$gamma), expected, tolerance = 1e-14,
                 label = label)
    eta <- drop(cbind(1, m$x[1:6, ]) %*% expected)
    expect_equal(unname(predict(fit, m$x[1:6, ], lambda = lambda, gamma = case$gamma)), eta,
                 tolerance = 1e-12, label = label)
    if (fit$family == "binomial")
      expect_equal(unname(predict(fit, m$x[1:6, ], type = "response", lambda = lambda,
                                  gamma = case$gamma)), plogis(eta), tolerance = 1e-12, label = label)
  }

  # Several lambdas and every concavity column: the array of hand columns;
  # grid lambdas (the ends of the range included) are their columns exactly.
  lambdas <- c(lin$lambda[1], between(lin, 3, 0.25), lin$lambda[7], between(lin, 9, 0.6),
               lin$lambda[15])
  got <- coef(lin, lambda = lambdas)
  expect_identical(dim(got), c(8L, 5L, 3L))
  for (k in 1:3) for (i in seq_along(lambdas))
    expect_equal(got[, i, k], hand(lin, lambdas[i], k), tolerance = 1e-14)
  expect_identical(unname(got[, c(1, 3, 5), ]), unname(lin$beta[, c(1, 7, 15), ]))
  expect_identical(coef(lin, lambda = lin$lambda[7], gamma = 3), coef(lin, which = 7, gamma = 3))
  # The cross-validated object hands other lambdas to its full-data fit.
  cv <- cv.varkelt(m$x, m$y, m$group, gamma = c(3, 1.5), nlambda = 15, nfolds = 3, seed = 1)
  expect_equal(coef(cv, lambda = lambdas[2], gamma = 1.5), hand(cv$fit, lambdas[2], 3),
               tolerance = 1e-14)
})

test_that("model sizes and likelihoods between grid lambdas count the interpolated coefficients", {
  # A step where the model grows, so that the interpolated point holds the
  # union of both neighbours' variables.
  k <- 2
  j <- which(diff(lin$df[, k]) > 0)[2]
  lambda <- between(lin, j, 0.5)
  b <- hand(lin, lambda, k)
  nonzero <- names(b)[-1][b[-1] != 0]
  expect_identical(predict(lin, type = "nvars", lambda = lambda, gamma = 3), length(nonzero))
  expect_identical(names(predict(lin, type = "vars", lambda = lambda, gamma = 3)), nonzero)
  expect_identical(predict(lin, type = "groups", lambda = lambda, gamma = 3),
                   unique(m$group[match(nonzero, colnames(m$x))]))
  ll <- logLik(lin, lambda = lambda, gamma = 3)
  r <- m$y - cbind(1, m$x) %*% b
  expect_equal(as.numeric(ll), -m$n / 2 * (log(sum(r^2) / m$n) + log_two_pi + 1), tolerance = 1e-12)
  expect_identical(attr(ll, "df"), sum(b != 0))
  # At a grid lambda the library's criteria stand.
  expect_identical(as.numeric(AIC(lin, lambda = lin$lambda[j], gamma = 3)), unname(lin$aic[j, k]))

  lb <- between(logi, 5, 0.4)
  bb <- hand(logi, lb, 2)
  eta <- drop(cbind(1, m$x) %*% bb)
  ll <- logLik(logi, lambda = lb, gamma = 8)
  expect_equal(as.numeric(ll), sum(m$yb * eta - log(1 + exp(eta))), tolerance = 1e-10)
  expect_equal(as.numeric(BIC(logi, lambda = lb, gamma = 8)),
               -2 * sum(m$yb * eta - log(1 + exp(eta))) + log(m$n) * sum(bb != 0), tolerance = 1e-10)
})

test_that("the criteria entry gives each family's AIC and BIC of the linear predictors it is given", {
  crit <- function(method, y, eta, df) {
    eta <- as.matrix(eta)
    vk("vkcriteria_", aic = double(ncol(eta)), bic = double(ncol(eta)), method = method,
       n = length(y), points = ncol(eta), y = vk_dbl(y), eta = vk_dbl(eta), df = vk_int(df))
  }
  # One row with residual 1: log(RSS) and log(n) vanish and the linear
  # deviance is the constant plus one. The constant is the single-precision
  # value of the decimal 1.8378771, not log(2 pi) rounded to single precision.
  single <- function(v) readBin(writeBin(v, raw(), size = 4), "double", size = 4)
  expect_false(single(log(2 * pi)) == single(1.8378771))
  one <- crit("l1gmcpga_", y = 3, eta = 2, df = 0L)
  expect_identical(one$aic, single(1.8378771) + 1)
  expect_identical(one$bic, one$aic)
  # Logistic, eta = 0: log 2 per row.
  flat <- crit("l2gscadbi_", y = c(1, 0), eta = c(0, 0), df = 3L)
  expect_identical(flat$aic, 6 + 4 * log(2))
  expect_identical(flat$bic, 3 * log(2) + 4 * log(2))

  # Several points, one column of eta each, against the normal and binomial
  # log-densities (the normal one at the variance RSS / n).
  y <- m$y[1:9]
  eta <- cbind(y - 1, 0.5 * y, rep(mean(y), 9))
  df <- c(1L, 4L, 2L)
  rss <- colSums((y - eta)^2)
  normal <- vapply(1:3, function(j) sum(dnorm(y, eta[, j], sqrt(rss[j] / 9), log = TRUE)), 0)
  lin <- crit("l2gmcpga_", y, eta, df)
  expect_equal(lin$aic, -2 * normal + 2 * df + 9 * (log_two_pi - log(2 * pi)), tolerance = 1e-13)
  expect_equal(lin$bic, lin$aic + (log(9) - 2) * df, tolerance = 1e-13)
  yb <- m$yb[1:9]
  bern <- vapply(1:3, function(j) sum(dbinom(yb, 1, plogis(eta[, j]), log = TRUE)), 0)
  logi <- crit("l1gscadbi_", yb, eta, df)
  expect_equal(logi$aic, -2 * bern + 2 * df, tolerance = 1e-13)
  expect_equal(logi$bic, -2 * bern + log(9) * df, tolerance = 1e-13)
})

test_that("a lambda outside the fitted range stops with the range in the message", {
  range_text <- paste0("[", format(min(lin$lambda), digits = 6), ", ",
                       format(max(lin$lambda), digits = 6), "]")
  message <- function(shown) paste0("lambda = ", shown, " lies outside the fitted range of lambda, ",
                                    range_text, "; values between grid lambdas are interpolated, ",
                                    "values beyond them are not")
  cv <- cv.varkelt(m$x, m$y, m$group, gamma = c(3, 1.5), nlambda = 15, nfolds = 3, seed = 1)
  cases <- list(
    list(quote(coef(lin, lambda = 1e6)), "1e+06"),
    list(quote(coef(lin, lambda = 1e-9, gamma = 3)), "1e-09"),
    list(quote(predict(lin, m$x, lambda = c(lin$lambda[3], 0))), "0"),
    list(quote(predict(lin, type = "nvars", lambda = max(lin$lambda) * 1.001)),
         format(max(lin$lambda) * 1.001, digits = 6)),
    list(quote(fitted(lin, lambda = -1)), "-1"),
    list(quote(residuals(lin, lambda = Inf)), "Inf"),
    list(quote(logLik(lin, lambda = 5)), "5"),
    list(quote(coef(cv, lambda = 2e3)), "2000")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), message(case[[2]]), fixed = TRUE, label = deparse(case[[1]]))
  expect_error(coef(lin, lambda = NA_real_), "'lambda' must be numbers without NA")
  expect_error(coef(lin, which = 16), "'which' must hold lambda numbers between 1 and 15")
})

test_that("group 0 is the unpenalized block, alone or together with 'unpenalized'", {
  reference <- varkelt(m$x, m$y, m$group, unpenalized = c("c1", "c2"), nlambda = 12)
  zero <- c(0, 0, 2, 2, 2, 3, 3)
  forms <- list(numeric = zero, integer = as.integer(zero), factor = factor(zero),
                character = c("0", "0", "b", "b", "b", "c", "c"),
                late_level = factor(c("0", "0", "b", "b", "b", "c", "c"), levels = c("b", "c", "0")),
                overlap = c(0, 7, 2, 2, 2, 3, 3))
  for (name in names(forms)) {
    args <- list(m$x, m$y, forms[[name]], nlambda = 12)
    if (name == "overlap") args$unpenalized <- c("c1", "c2")
    fit <- do.call(varkelt, args)
    expect_identical(fit$unpenalized, c("c1", "c2"), label = name)
    expect_identical(unname(fit$beta), unname(reference$beta), label = name)
    expect_identical(fit$df, reference$df, label = name)
    expect_identical(fit$aic, reference$aic, label = name)
    expect_false("0" %in% fit$group.levels, label = name)
  }
  # Group 0 and 'unpenalized' add up.
  both <- varkelt(m$x, m$y, zero, unpenalized = "c6", nlambda = 12)
  expect_identical(both$unpenalized, c("c1", "c2", "c6"))
  expect_true(all(both$beta[c("c1", "c2", "c6"), 1, ] != 0))
  expect_identical(both$group.levels, c("2", "3"))
  expect_error(varkelt(m$x, m$y, rep(0, 7)),
               "every column of 'x' is unpenalized (group 0 or 'unpenalized'); nothing is left to select",
               fixed = TRUE)
  expect_error(varkelt(m$x, m$y, c(0, 0, 0, 0, 0, 3, 3), unpenalized = 6:7),
               "every column of 'x' is unpenalized", fixed = TRUE)
  # A constant unpenalized column is what the intercept already fits.
  expect_warning(aliased <- varkelt(cbind(m$x, k = 1), m$y, c(zero, 0), nlambda = 12),
                 "unpenalized column(s) 'k' depend on the intercept", fixed = TRUE)
  plain <- varkelt(m$x, m$y, zero, nlambda = 12)
  expect_true(all(aliased$beta["k", , ] == 0))
  expect_equal(aliased$beta[rownames(plain$beta), , ], plain$beta, tolerance = 1e-12)
  cv <- cv.varkelt(m$x, m$y, zero, nlambda = 12, nfolds = 3, seed = 2)
  cv_ref <- cv.varkelt(m$x, m$y, m$group, unpenalized = 1:2, nlambda = 12, nfolds = 3, seed = 2)
  expect_identical(cv$cve, cv_ref$cve)
})

test_that("fitted values and residuals agree with predictions and with the library's criteria", {
  n <- m$n
  eta <- predict(lin, m$x)
  expect_equal(fitted(lin), eta, tolerance = 1e-12)
  expect_identical(dim(fitted(lin)), c(90L, 15L, 3L))
  r <- residuals(lin)
  expect_equal(r, m$y - eta, tolerance = 1e-12)
  expect_identical(residuals(lin, type = "deviance"), r)
  # The library's AIC from the residual sum of squares.
  aic <- n * (log(apply(r^2, 2:3, sum)) + log_two_pi - log(n) + 1) + 2 * lin$df
  expect_equal(unname(aic), unname(lin$aic), tolerance = 1e-10)
  one <- fitted(lin, which = 6, gamma = 1.5)
  expect_equal(one, drop(cbind(1, m$x) %*% lin$beta[, 6, 3]), tolerance = 1e-12)
  lambda <- between(lin, 6, 0.3)
  expect_equal(fitted(lin, lambda = lambda, gamma = 3), predict(lin, m$x, lambda = lambda, gamma = 3),
               tolerance = 1e-12)

  # Logistic: probabilities; the deviance residuals carry the sign of
  # y - p and their squares sum to -2 logLik = AIC - 2 df.
  etab <- cbind(1, m$x) %*% matrix(logi$beta, 8)
  dim(etab) <- c(n, 15, 2)
  p <- plogis(etab)
  expect_equal(fitted(logi), p, tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(fitted(logi, type = "link"), etab, tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(residuals(logi), m$yb - p, tolerance = 1e-12, ignore_attr = TRUE)
  d <- residuals(logi, type = "deviance")
  expect_identical(sign(d), sign(m$yb - p), ignore_attr = TRUE)
  expect_equal(unname(apply(d^2, 2:3, sum)), unname(logi$aic - 2 * logi$df), tolerance = 1e-10)
  # A factor response: residuals against its 0/1 coding.
  lab <- factor(ifelse(m$yb == 1, "yes", "no"))
  fac <- varkelt(m$x, lab, m$group, family = "binomial", norm = "l1", nlambda = 15)
  expect_equal(residuals(fac, which = 9, gamma = 8), m$yb - fitted(fac, which = 9, gamma = 8))

  # Cross-validation: at the selected point unless told otherwise; a
  # formula fit names the rows as the data did.
  data <- data.frame(y = m$y, m$x, row.names = paste0("r", seq_len(n)))
  cv <- cv.varkelt(y ~ ., data = data, nlambda = 15, nfolds = 3, seed = 5)
  s <- cv$selected
  expect_equal(fitted(cv), predict(cv, newdata = data), tolerance = 1e-12)
  expect_identical(names(fitted(cv)), rownames(data))
  expect_equal(residuals(cv), data$y - fitted(cv))
  expect_identical(fitted(cv, which = 3), fitted(cv$fit, which = 3))
  expect_identical(residuals(cv), residuals(cv$fit, which = s$lambda.index, kappa = s$kappa))
})

test_that("predict reports the nonzero variables and groups and their numbers", {
  fit <- varkelt(m$x, m$y, m$group, gamma = c(3, 1.5), unpenalized = "c7", nlambda = 15)
  pen <- setdiff(colnames(m$x), "c7")
  # Whole grid: the counts are the library's model sizes.
  expect_identical(unname(predict(fit, type = "ngroups")), unname(fit$ngroups))
  expect_identical(unname(predict(fit, type = "nvars")), unname(fit$df) - 1L)
  expect_identical(dimnames(predict(fit, type = "nvars"))[[2]], c("lasso", "gamma=3", "gamma=1.5"))
  for (l in c(1, 5, 10)) {
    b <- fit$beta[-1, l, 3]
    vars <- predict(fit, type = "vars", which = l, gamma = 1.5)
    expect_identical(vars, which(b != 0))
    expect_true("c7" %in% names(vars))
    active <- pen[b[pen] != 0]
    expect_identical(predict(fit, type = "groups", which = l, gamma = 1.5),
                     unique(m$group[match(active, colnames(m$x))]))
  }
  several <- predict(fit, type = "groups", which = c(1, 10), gamma = 3)
  expect_identical(names(several), paste0("lambda=", format(fit$lambda[c(1, 10)], digits = 4)))
  expect_identical(several[[1]], character(0))
  per_concavity <- predict(fit, type = "vars", which = 10)
  expect_identical(names(per_concavity), c("lasso", "gamma=3", "gamma=1.5"))
  expect_identical(unname(lengths(per_concavity)), unname(fit$df[10, ]) - 1L)
  # Criterion choices and the cross-validated choice.
  sel <- criterion(fit, "bic")
  expect_identical(predict(fit, type = "groups", criterion = "bic"), sel$groups[[1]])
  cv <- cv.varkelt(m$x, m$y, m$group, gamma = c(3, 1.5), nlambda = 15, nfolds = 3, seed = 1)
  b <- coef(cv)
  expect_identical(names(predict(cv, type = "vars")), names(b)[-1][b[-1] != 0])
  expect_identical(predict(cv, type = "ngroups"),
                   unname(cv$fit$ngroups[cv$selected$lambda.index, cv$selected$kappa.index]))
})

test_that("select() of grpreg and MASS dispatches on a fit", {
  skip_if_not_installed("grpreg")
  expect_identical(grpreg::select(lin), criterion(lin, "bic"))
  expect_identical(grpreg::select(lin, "AIC"), criterion(lin, "aic"))
  expect_identical(grpreg::select(lin, criterion = "aic", gamma = c(3, 1.5)),
                   criterion(lin, "aic", gamma = c(3, 1.5)))
  expect_error(grpreg::select(lin, "gcv"), "'criterion' must be one of \"bic\", \"aic\"; got \"gcv\"", fixed = TRUE)
  skip_if_not_installed("MASS")
  expect_identical(MASS::select(logi), criterion(logi, "bic"))
})

test_that("print shows the call as it was written", {
  frame <- data.frame(y = m$y, yb = m$yb, m$x)
  x <- m$x
  y <- m$y
  g <- m$group
  cases <- list(
    list(varkelt(y ~ c1 + c2, data = frame, nlambda = 5),
         "varkelt(y ~ c1 + c2, data = frame, nlambda = 5)"),
    list(varkelt(formula = y ~ c1 + c2, data = frame, nlambda = 5),
         "varkelt(formula = y ~ c1 + c2, data = frame, nlambda = 5)"),
    list(varkelt(x = x, y, g, nlambda = 5), "varkelt(x = x, y, g, nlambda = 5)"),
    list(varkelt(x, y, g, nlambda = 5), "varkelt(x, y, g, nlambda = 5)"),
    list(cv.varkelt(yb ~ c1 + c4, frame, family = "binomial", nlambda = 5, nfolds = 3, seed = 1),
         "cv.varkelt(yb ~ c1 + c4, frame, family = \"binomial\", nlambda = 5, nfolds = 3, seed = 1)"),
    list(cv.varkelt(formula = y ~ c1, data = frame, nlambda = 5, nfolds = 3, seed = 1),
         "cv.varkelt(formula = y ~ c1, data = frame, nlambda = 5, nfolds = 3, seed = 1)"),
    list(cv.varkelt(x, y, g, nlambda = 5, nfolds = 3, seed = 1),
         "cv.varkelt(x, y, g, nlambda = 5, nfolds = 3, seed = 1)")
  )
  for (case in cases) {
    shown <- utils::capture.output(print(case[[1]]))
    line <- grep("^Call: ", shown)
    expect_length(line, 1)
    text <- paste(trimws(shown[line:length(shown)]), collapse = " ")
    expect_true(startsWith(text, paste("Call:", case[[2]])), label = case[[2]])
  }
})
