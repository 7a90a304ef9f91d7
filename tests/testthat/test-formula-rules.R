# lm()'s rules for the formula interface: weights, subset and offset found
# among the data's variables, the model frame and matrix of a fit, na.exclude
# padding, NA rows of new data, and the names of misspelt or foreign
# arguments.

rules_data <- local({
  set.seed(29)
  n <- 80
  d <- data.frame(a = rnorm(n), b = rnorm(n), f = factor(sample(c("p", "q", "r"), n, TRUE)),
                  age = sample(15:40, n, TRUE), w = runif(n, 0.5, 2), m = rpois(n, 5) + 1)
  d$y <- d$a - 0.5 * (d$f == "q") + 0.1 * log(d$m) + rnorm(n)
  d$count <- rpois(n, d$m * exp(0.3 * d$a))
  d
})

# The same model through the matrix interface, on the rows and with the
# weights and offset that lm() takes from the same arguments.
rules_reference <- function(d, rows, weights = NULL, offset = NULL, response = "y", ...) {
  x <- model.matrix(~ a + b + f, d)[rows, -1]
  varkelt(x, d[[response]][rows], group = factor(c("a", "b", "f", "f")), weights = weights,
          offset = offset, ...)
}

test_that("weights, subset and offset are evaluated among the data's variables, as lm() does", {
  d <- rules_data
  keep <- d$age > 20
  cases <- list(
    list(call = quote(varkelt(y ~ a + b + f, data = d, weights = w, nlambda = 6)),
         lm = quote(lm(y ~ a + b + f, data = d, weights = w)),
         ref = function() rules_reference(d, TRUE, weights = d$w, nlambda = 6)),
    list(call = quote(varkelt(y ~ a + b + f, data = d, subset = age > 20, nlambda = 6)),
         lm = quote(lm(y ~ a + b + f, data = d, subset = age > 20)),
         ref = function() rules_reference(d, keep, nlambda = 6)),
    list(call = quote(varkelt(y ~ a + b + f, data = d, offset = log(m), nlambda = 6)),
         lm = quote(lm(y ~ a + b + f, data = d, offset = log(m))),
         ref = function() rules_reference(d, TRUE, offset = log(d$m), nlambda = 6)),
    list(call = quote(varkelt(count ~ a + b + f, data = d, family = "poisson", weights = w,
                              subset = age > 20, offset = log(m), nlambda = 6)),
         lm = quote(glm(count ~ a + b + f, data = d, family = poisson, weights = w,
                        subset = age > 20, offset = log(m))),
         ref = function() rules_reference(d, keep, weights = d$w[keep], offset = log(d$m[keep]),
                                          response = "count", family = "poisson", nlambda = 6)))
  for (case in cases) {
    label <- deparse(case$call)[1]
    fit <- eval(case$call)
    peer <- eval(case$lm)
    expect_equal(fit$beta, case$ref()$beta, ignore_attr = TRUE, label = label)
    expect_equal(nobs(fit), nobs(peer), label = label)
    expect_equal(as.list(model.frame(fit)), as.list(model.frame(peer)), label = label)
    expect_identical(rownames(model.frame(fit)), rownames(model.frame(peer)), label = label)
    expect_equal(model.matrix(fit), model.matrix(peer), label = label)
  }
  # cross-validation's formula method takes them the same way.
  cv <- cv.varkelt(y ~ a + b + f, data = d, weights = w, subset = age > 20, nfolds = 3, seed = 1,
                   nlambda = 6)
  expect_equal(cv$fit$beta, rules_reference(d, keep, weights = d$w[keep], nlambda = 6)$beta,
               ignore_attr = TRUE)
  expect_equal(model.matrix(cv), model.matrix(lm(y ~ a + b + f, data = d, subset = age > 20)))
  # Vectors of the caller still work, also through another function's `...`.
  wrapper <- function(...) varkelt(...)
  weights <- d$w
  expect_equal(wrapper(y ~ a + b + f, data = d, weights = weights, nlambda = 6)$beta,
               varkelt(y ~ a + b + f, data = d, weights = w, nlambda = 6)$beta)
})

test_that("an offset argument naming the data's variables is evaluated on newdata", {
  d <- rules_data
  fit <- varkelt(y ~ a + b + f, data = d, offset = log(m), nlambda = 6)
  ref <- rules_reference(d, TRUE, offset = log(d$m), nlambda = 6)
  new <- d[1:5, ]
  expect_equal(predict(fit, newdata = new, which = 4),
               predict(ref, model.matrix(~ a + b + f, new)[, -1], newoffset = log(new$m), which = 4),
               ignore_attr = TRUE)
})

test_that("na.exclude pads fitted values and residuals to the rows given, as lm()'s", {
  d <- rules_data[1:40, ]
  d$a[c(3, 17)] <- NA
  fit <- suppressMessages(varkelt(y ~ a + b, data = d, na.action = na.exclude, nlambda = 6))
  peer <- lm(y ~ a + b, data = d, na.action = na.exclude)
  for (values in list(fitted(fit, which = 6, gamma = Inf), residuals(fit, which = 6, gamma = Inf),
                      fitted(fit, which = 6)[, 2])) {
    expect_length(values, 40)
    expect_identical(names(values), names(fitted(peer)))
    expect_identical(which(is.na(values)), c(`3` = 3L, `17` = 17L))
  }
  # Their fitted values are those of the rows kept.
  omit <- suppressMessages(varkelt(y ~ a + b, data = d, nlambda = 6))
  expect_equal(fitted(fit, which = 6)[-c(3, 17), ], fitted(omit, which = 6))
  expect_equal(nrow(fitted(omit, which = 6)), 38)
  cv <- suppressMessages(cv.varkelt(y ~ a + b, data = d, na.action = na.exclude, nfolds = 3,
                                    seed = 1, nlambda = 6))
  expect_identical(which(is.na(fitted(cv))), c(`3` = 3L, `17` = 17L))
  expect_length(residuals(cv), 40)
})

test_that("a row of newdata with a missing value predicts NA and the others as on their own", {
  d <- rules_data
  fit <- varkelt(y ~ a + b + f, data = d, nlambda = 6)
  new <- d[1:6, ]
  new$a[2] <- NA
  new$f[5] <- NA
  eta <- predict(fit, newdata = new, which = 4)
  expect_identical(unname(which(is.na(eta[, 1]))), c(2L, 5L))
  expect_identical(rownames(eta), rownames(new))
  expect_equal(eta[-c(2, 5), ], predict(fit, newdata = new[-c(2, 5), ], which = 4))
  expect_true(all(is.na(predict(fit, newdata = new[c(2, 5), ], which = 4))))
  binary <- varkelt(I(y > 0) ~ a + b + f, data = d, family = "binomial", nlambda = 6)
  cls <- predict(binary, newdata = new, which = 4, gamma = Inf, type = "class")
  expect_identical(which(is.na(cls)), c(`2` = 2L, `5` = 5L))
  cv <- cv.varkelt(y ~ a + b + f, data = d, nfolds = 3, seed = 1, nlambda = 6)
  expect_identical(unname(which(is.na(predict(cv, newdata = new)))), c(2L, 5L))
})

test_that("model.matrix() of a matrix fit is its x; model.frame() of one says what it needs", {
  d <- rules_data
  x <- as.matrix(d[, c("a", "b")])
  fit <- varkelt(x, d$y, nlambda = 4)
  expect_identical(model.matrix(fit), x)
  expect_error(model.frame(fit), "model.frame\\(\\) needs a fit from the formula interface")
})

test_that("type = \"nonzero\" gives the columns of nonzero coefficients by position", {
  d <- rules_data
  fit <- varkelt(y ~ a + b + f, data = d, nlambda = 8, gamma = Inf)
  for (l in c(2, 5, 8)) {
    b <- coef(fit, which = l)[-1]
    expect_identical(unname(predict(fit, type = "nonzero", which = l)), unname(which(b != 0)),
                     label = paste("lambda", l))
  }
  cv <- cv.varkelt(y ~ a + b + f, data = d, nfolds = 3, seed = 1, nlambda = 8, gamma = Inf)
  expect_identical(unname(predict(cv, type = "nonzero")), unname(which(coef(cv)[-1] != 0)))
})

test_that("misspelt choices and glmnet's argument names are answered by name", {
  d <- rules_data
  x <- as.matrix(d[, c("a", "b")])
  cases <- list(
    list(quote(varkelt(x, d$y, family = "binomail")),
         "'family' must be one of \"gaussian\", \"binomial\", \"poisson\", \"cox\"; got \"binomail\""),
    list(quote(varkelt(y ~ a + b, data = d, penalty = "mpc")),
         "'penalty' must be one of \"mcp\", \"scad\"; got \"mpc\""),
    list(quote(cv.varkelt(x, d$y, norm = 2)), "'norm' must be one of \"l2\", \"l1\"; got 2"),
    list(quote(varkelt(x, d$y, pmax = 2)), "'pmax' .* is not offered: 'dfmax' stops the path"),
    list(quote(cv.varkelt(x, d$y, trace.it = 2)), "'trace.it' .* must be 0 or 1"),
    list(quote(varkelt(x, d$y, lambda.min = 0.1, lambda.min.ratio = 0.1)),
         "give 'lambda.min' or glmnet's name for it, 'lambda.min.ratio', not both"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # A unique abbreviation of a choice is still taken, as match.arg() takes it.
  expect_identical(varkelt(x, d$y, family = "gauss", nlambda = 4)$beta,
                   varkelt(x, d$y, nlambda = 4)$beta)
  expect_identical(varkelt(x, d$y, lambda.min.ratio = 0.2, nlambda = 4)$lambda,
                   varkelt(x, d$y, lambda.min = 0.2, nlambda = 4)$lambda)
  expect_identical(varkelt(y ~ a + b, data = d, lambda.min.ratio = 0.2, nlambda = 4)$lambda,
                   varkelt(x, d$y, lambda.min = 0.2, nlambda = 4)$lambda)
})
