# Picking grid points for coef() and predict() (by lambda, index, concavity
# value or criterion, new columns found by name), and the classes of a
# binomial fit: a factor or logical response is coded 0/1, and predicted
# classes keep its labels.

d <- ui_fixture()
b <- ui_binary_fixture()

test_that("coef and predict pick grid points by lambda, index, concavity or criterion", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.5), nlambda = 20)
  expect_identical(coef(fit, lambda = fit$lambda[6], gamma = 1.5), fit$beta[, 6, 3])
  expect_identical(coef(fit, which = 6, kappa = 0), fit$beta[, 6, 1])
  expect_identical(dim(coef(fit, gamma = 3)), c(8L, 20L))
  expect_identical(dim(coef(fit, which = 2:3)), c(8L, 2L, 3L))
  expect_identical(dim(coef(fit, which = 4)), c(8L, 3L))
  bic <- fit$bic
  bic[fit$df > d$n] <- NA
  # Ties (two concavity values at the same solution) go to the earlier
  # point in grid order: lambda first, then concavity.
  best <- which(bic == min(bic, na.rm = TRUE), arr.ind = TRUE)
  best <- best[order(best[, 1], best[, 2]), , drop = FALSE]
  expect_identical(unname(coef(fit, criterion = "bic")), unname(fit$beta[, best[1, 1], best[1, 2]]))
  sel <- criterion(fit, "aic", gamma = c(3, 1.5))$selected
  expect_identical(sel$lambda.index, unname(apply(fit$aic[, 2:3], 2, which.min)))
  expect_error(coef(fit, gamma = 2), "gamma = 2 is not on the fitted grid")
  expect_error(coef(fit, lambda = 0.1, criterion = "aic"), "not both")
  expect_identical(coef(fit, criterion = "BIC"), coef(fit, criterion = "bic"))
  expect_identical(criterion(fit, "AIC"), criterion(fit, "aic"))
  expect_error(coef(fit, criterion = "cp"), "'criterion' must be one of \"none\", \"aic\", \"bic\"; got \"cp\"",
               fixed = TRUE)
  p <- predict(fit, d$x[1:4, ], which = 1:2)
  expect_identical(dim(p), c(4L, 2L, 3L))
  # newx columns are matched by name.
  expect_equal(predict(fit, d$x[1:4, 7:1], which = 9, gamma = 3),
               predict(fit, d$x[1:4, ], which = 9, gamma = 3))
})

test_that("binomial responses: factor and logical are coded 0/1 and classes keep their labels", {
  lab <- factor(ifelse(b$y == 1, "yes", "no"), levels = c("no", "yes"))
  f01 <- varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10)
  ffac <- varkelt(b$x, lab, b$group, family = "binomial", nlambda = 10)
  flog <- varkelt(b$x, b$y == 1, b$group, family = "binomial", nlambda = 10)
  expect_identical(ffac$beta, f01$beta)
  expect_identical(flog$beta, f01$beta)
  cls <- predict(ffac, b$x, which = 10, gamma = 8, type = "class")
  expect_s3_class(cls, "factor")
  prob <- predict(ffac, b$x, which = 10, gamma = 8, type = "response")
  expect_identical(as.character(cls), ifelse(prob > 0.5, "yes", "no"))
  expect_error(predict(varkelt(d$x, d$y, d$group, nlambda = 3), d$x, type = "class"), "binomial")
})
