# The model-object methods of base R and broom's tidiers: deviance, family,
# nobs and logLik checked against glm() where the penalty does not act and
# against the fitted values by hand; tidy, glance and augment against the
# objects' own coefficients, choices and scores.

rm_fixture <- function(n = 80L, seed = 11) {
  set.seed(seed)
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("v", 1:6)))
  eta <- 0.3 + 0.8 * x[, 1] - 0.5 * x[, 2] + 0.6 * x[, 3]
  list(x = x, n = n, w = sample(1:3, n, replace = TRUE),
       y = list(gaussian = eta + rnorm(n), binomial = as.numeric(runif(n) < plogis(eta)),
                poisson = rpois(n, exp(eta / 2))))
}
rm <- rm_fixture()
# Columns v1, v2 are unpenalized (group 0): at the first lambda every
# penalized group is zero and the fit is glm() on v1 and v2 alone.
rm_group <- c(0, 0, 1, 1, 2, 2)

test_that("deviance, family, nobs and logLik agree with glm() where the penalty does not act", {
  for (family in c("gaussian", "binomial", "poisson")) for (weighted in c(FALSE, TRUE)) {
    label <- paste(family, if (weighted) "weighted" else "unweighted")
    w <- if (weighted) rm$w else NULL
    y <- rm$y[[family]]
    fit <- varkelt(rm$x, y, rm_group, family = family, weights = w, nlambda = 6, gamma = 6,
                   tol = 1e-10)
    expect_true(all(fit$beta[paste0("v", 3:6), 1, ] == 0), label = label)
    ref <- glm(y ~ rm$x[, 1:2], family = get(family), weights = w)
    expect_identical(family(fit)$family, family(ref)$family, label = label)
    expect_identical(family(fit)$link, family(ref)$link, label = label)
    expect_equal(deviance(fit, which = 1, gamma = 6), deviance(ref), tolerance = 1e-7,
                 label = label)
    expect_identical(nobs(fit), rm$n, label = label)
    # Every grid point: the deviance that stats' own family computes from the
    # fitted means.
    mu <- fitted(fit, gamma = 6)
    dev <- apply(mu, 2, function(m) sum(family(fit)$dev.resids(y, m, if (weighted) w else 1)))
    expect_equal(unname(deviance(fit, gamma = 6)), unname(dev), tolerance = 1e-10, label = label)
  }
})

test_that("deviance has the layout of AIC, is -2 logLik for the logistic model and follows the point arguments", {
  y <- rm$y$binomial
  fit <- varkelt(rm$x, y, rep(1:3, each = 2), family = "binomial", nlambda = 8, gamma = c(8, 5))
  dev <- deviance(fit)
  expect_identical(dim(dev), dim(AIC(fit)))
  expect_identical(dimnames(dev), dimnames(AIC(fit)))
  expect_equal(dev, -2 * (fit$df - fit$aic / 2), tolerance = 1e-6)
  lambda <- mean(fit$lambda[4:5])
  expect_equal(deviance(fit, lambda = lambda, gamma = 8),
               -2 * as.numeric(logLik(fit, lambda = lambda, gamma = 8)), tolerance = 1e-6)
  expect_equal(deviance(fit, criterion = "bic"), dev[[criterion(fit)$selected$lambda.index,
                                                      criterion(fit)$selected$kappa.index]])
  expect_length(deviance(fit, which = 2:3, gamma = 5), 2)
  expect_error(deviance(fit, which = 99), "'which' must hold lambda numbers between 1 and 8")
})

test_that("logLik, deviance, nobs and family of a cross-validation are the fit's at the choice", {
  fit_args <- list(rm$x, rm$y$poisson, rep(1:3, each = 2), family = "poisson", nlambda = 8,
                   gamma = c(3, 1.5))
  cv <- do.call(cv.varkelt, c(fit_args, nfolds = 3, seed = 4))
  for (rule in c("best", "1se")) {
    choice <- if (rule == "best") cv$best else cv$se1
    at <- list(which = choice$lambda.index, kappa = cv$fit$kappa[choice$kappa.index])
    expect_identical(logLik(cv, rule = rule), do.call(logLik, c(list(cv$fit), at)), label = rule)
    expect_identical(deviance(cv, rule = rule), do.call(deviance, c(list(cv$fit), at)),
                     label = rule)
  }
  expect_identical(logLik(cv), logLik(cv, rule = cv$rule))
  expect_identical(nobs(cv), rm$n)
  expect_identical(family(cv)$family, "poisson")
  expect_length(deviance(cv, gamma = c(3, 1.5)), 2)
  expect_error(logLik(cv, lambda = 1), "unused argument\\(s\\): lambda")
})

test_that("tidy() of a fit holds coef()'s values at the points asked for", {
  skip_if_not_installed("generics")
  fit <- varkelt(rm$x, rm$y$gaussian, rm_group, nlambda = 8, gamma = c(3, 1.5))
  whole <- generics::tidy(fit, return_zeros = TRUE)
  b <- coef(fit)
  expect_identical(whole$estimate, as.vector(b))
  expect_identical(whole$term, rep(dimnames(b)[[1]], 8 * 3))
  expect_identical(whole$lambda, rep(rep(fit$lambda, each = 7), 3))
  expect_identical(whole$gamma, rep(fit$gamma, each = 7 * 8))
  expect_identical(unique(whole$group[whole$term %in% c("(Intercept)", "v1", "v2")]), NA_character_)
  expect_identical(whole$group[whole$term == "v5"][1], "2")
  expect_identical(generics::tidy(fit), whole[whole$estimate != 0, ], ignore_attr = TRUE)
  cases <- list(list(lambda = mean(fit$lambda[3:4]), gamma = 1.5), list(criterion = "bic"),
                list(which = 5, kappa = 0))
  for (args in cases) {
    t <- do.call(generics::tidy, c(list(fit), args))
    b <- do.call(coef, c(list(fit), args))
    expect_identical(t$estimate, unname(b[b != 0]), label = names(args)[1])
    expect_identical(t$term, names(b)[b != 0], label = names(args)[1])
  }
  expect_error(generics::tidy(fit, lambda = 1e6), "lies outside the fitted range")
})

test_that("tidy(), glance() and augment() of a cross-validation hold its curve and choices", {
  skip_if_not_installed("generics")
  cv <- cv.varkelt(rm$x, rm$y$binomial, rep(1:3, each = 2), family = "binomial", nlambda = 8,
                   gamma = c(8, 5), nfolds = 3, seed = 2)
  curve <- generics::tidy(cv)
  expect_identical(curve$estimate, as.vector(cv$cve))
  expect_identical(curve$std.error, as.vector(cv$cvse))
  expect_identical(curve$lambda, rep(cv$fit$lambda, 3))
  chosen <- curve[(cv$selected$kappa.index - 1) * 8 + cv$selected$lambda.index, ]
  expect_identical(chosen$estimate, cv$selected$score)
  expect_equal(chosen$nzero, sum(coef(cv)[-1] != 0))
  expect_true(chosen$qualifies)
  g <- generics::glance(cv)
  expect_identical(nrow(g), 1L)
  expect_identical(c(g$lambda.best, g$lambda.1se), c(cv$best$lambda, cv$se1$lambda))
  expect_identical(g$gamma.best, cv$fit$gamma[cv$best$kappa.index])
  expect_identical(g$nobs, rm$n)
  a <- generics::augment(cv, rule = "1se", type.residuals = "deviance")
  expect_identical(a$.fitted, unname(fitted(cv, rule = "1se")))
  expect_identical(a$.resid, unname(residuals(cv, rule = "1se", type = "deviance")))
  expect_identical(names(a), c(colnames(rm$x), ".fitted", ".resid"))
})

test_that("glance() and augment() of a fit: the criteria's choices, fitted values and their errors", {
  skip_if_not_installed("generics")
  d <- data.frame(y = rm$y$gaussian, rm$x)
  fit <- varkelt(y ~ ., data = d, nlambda = 8, gamma = c(3, 1.5))
  g <- generics::glance(fit)
  for (type in c("aic", "bic")) {
    s <- criterion(fit, type)$selected
    expect_identical(unlist(g[paste0(c("lambda.", "gamma.", ""), type)], use.names = FALSE),
                     c(s$lambda, s$gamma, s$value), label = type)
  }
  expect_identical(g$nobs, rm$n)
  a <- generics::augment(fit, data = d, criterion = "bic")
  expect_identical(a[names(d)], d)
  expect_identical(a$.fitted, unname(fitted(fit, criterion = "bic")))
  expect_equal(a$.resid, d$y - a$.fitted)
  new <- generics::augment(fit, newdata = d[1:5, ], which = 4, gamma = 3, type.predict = "link")
  expect_identical(new$.fitted, unname(predict(fit, newdata = d[1:5, ], which = 4, gamma = 3)))
  expect_error(generics::augment(fit, gamma = 3),
               "augment\\(\\) works at one point: .* this asks for 8")
  expect_error(generics::augment(fit, data = d[-1, ], criterion = "bic"),
               "'data' has 79 rows but the fit has 80")
})
