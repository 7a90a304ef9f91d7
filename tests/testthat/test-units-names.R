# Answers that must not depend on how the data are written down: the units
# of a linear response (the fit is equivariant in them, from 1e-300 to
# 1e300) and the names of x's columns (predictions find columns by name, or
# by position when there are no names), and fitted values formed on demand
# from the fit's x.

un_fixture <- function(n = 60, seed = 3) {
  set.seed(seed)
  x <- matrix(rnorm(n * 12), n, dimnames = list(NULL, paste0("c", 1:12)))
  y <- drop(x[, c(1, 2, 4, 7)] %*% c(1.5, -1, 0.8, 0.6)) + rnorm(n)
  list(x = x, y = y, group = rep(c("a", "b", "c", "d"), each = 3), n = n)
}
u <- un_fixture()

test_that("a linear fit is equivariant in the units of y", {
  ref <- varkelt(u$x, u$y, u$group, gamma = c(3, 1.5), nlambda = 40)
  ref1 <- varkelt(u$x, u$y, u$group, norm = "l1", penalty = "scad", nlambda = 30)
  # scale, tolerance of the scaled-back coefficients and lambdas (a power of
  # two changes no rounding at all)
  scales <- data.frame(s = c(1e-300, 1e-150, 1e-6, 1e-4, 2^-30, 1e4, 2^40, 1e155, 1e300),
                       tol = c(1e-12, 1e-12, 1e-12, 1e-12, 0, 1e-12, 0, 1e-12, 1e-12))
  for (i in seq_len(nrow(scales))) {
    s <- scales$s[i]
    for (pair in list(list(ref, list()), list(ref1, list(norm = "l1", penalty = "scad", nlambda = 30)))) {
      r <- pair[[1]]
      args <- c(list(u$x, u$y * s, u$group), pair[[2]])
      if (length(pair[[2]]) == 0) args <- c(args, list(gamma = c(3, 1.5), nlambda = 40))
      f <- do.call(varkelt, args)
      label <- paste("scale", s, r$norm)
      expect_identical(f$df, r$df, label = label)
      # The choice is the same fit: where MCP leaves every nonzero group
      # unpenalized, neighbouring lambdas give one solution (to the
      # stopping test's distance, their criteria equal to rounding), and
      # either may be picked.
      for (what in c("aic", "bic"))
        expect_equal(unname(coef(f, criterion = what)) / s, unname(coef(r, criterion = what)),
                     tolerance = 1e-6, label = paste(label, what))
      err <- max(abs(f$beta / s - r$beta)) / max(abs(r$beta))
      expect_lte(err, scales$tol[i], label = label)
      expect_lte(max(abs(f$lambda / s / r$lambda - 1)), max(scales$tol[i], 4e-16), label = label)
      # AIC = n log(RSS / n) + ...: the units add 2 n log(s)
      expect_equal(f$aic - r$aic, array(2 * u$n * log(s), dim(r$aic), dimnames(r$aic)),
                   tolerance = 1e-12, label = label)
      expect_equal(f$bic - r$bic, array(2 * u$n * log(s), dim(r$bic), dimnames(r$bic)),
                   tolerance = 1e-12, label = label)
    }
  }
})

test_that("the unit-spread fit solves the problem in the units of y", {
  # At lambda max every group is zero and the intercept is the mean of y;
  # below it the lasso column satisfies its optimality conditions in the
  # units of y (tight tolerance, so the conditions hold to about 1e-6).
  for (s in c(1e-200, 1, 1e200)) {
    f <- varkelt(u$x, u$y * s, u$group, gamma = Inf, nlambda = 15, tol = 1e-10, norm = "l1")
    expect_equal(unname(f$beta["(Intercept)", 1, 1]), mean(u$y * s), tolerance = 1e-12)
    xc <- scale(u$x, scale = FALSE)
    k <- 10
    b <- f$beta[-1, k, 1]
    r <- u$y * s - mean(u$y * s) - drop(xc %*% b)
    # 1-norm lasso on columns scaled to mean square 1: |x_j' r / n| / sd_j
    # equals lambda where b_j != 0 and is at most lambda elsewhere
    sdj <- sqrt(colMeans(xc^2))
    ratio <- drop(crossprod(xc, r)) / u$n / sdj / f$lambda[k]
    # every group has three columns, so every coefficient has the same
    # penalty level: the nonzero ones share one |ratio|, the others stay below it
    level <- unname(abs(ratio[b != 0]))
    expect_gt(sum(b != 0), 2)
    expect_equal(level, rep(level[1], length(level)), tolerance = 1e-6, ignore_attr = TRUE,
                 label = paste("scale", s))
    expect_true(all(abs(ratio[b == 0]) <= level[1] * (1 + 1e-6)), label = paste("scale", s))
    expect_true(all(sign(ratio[b != 0]) == sign(b[b != 0])), label = paste("scale", s))
  }
})

test_that("cross-validation chooses the same model in any units of y", {
  ref <- cv.varkelt(u$x, u$y, u$group, nlambda = 20, nfolds = 4, seed = 5)
  for (s in c(1e-100, 1e-4, 1e100)) {
    cv <- cv.varkelt(u$x, u$y * s, u$group, nlambda = 20, nfolds = 4, seed = 5)
    expect_identical(cv$selected[c("lambda.index", "kappa.index")], ref$selected[c("lambda.index", "kappa.index")])
    expect_identical(cv$se1[c("lambda.index", "kappa.index")], ref$se1[c("lambda.index", "kappa.index")])
    # mean squared errors are in the square of the units
    expect_equal(cv$cve / s^2, ref$cve, tolerance = 1e-10)
    expect_equal(cv$cvse / s^2, ref$cvse, tolerance = 1e-10)
  }
})

test_that("predictions find the fit's columns by name, or by position without names", {
  fit <- varkelt(u$x, u$y, u$group, nlambda = 10)
  beta <- fit$beta[, 8, 2]
  newx <- u$x[1:7, ]
  by_position <- drop(cbind(1, newx) %*% beta)
  perm <- c(5, 12, 1, 3, 2, 4, 11, 6, 10, 7, 9, 8)
  unnamed <- unname(newx)
  cases <- list(
    list("same columns", newx),
    list("permuted", newx[, perm]),
    list("extra columns", cbind(extra = 99, newx[, perm], more = -1)),
    list("unnamed", unnamed),
    list("data frame, permuted", as.data.frame(newx[, perm]))
  )
  for (case in cases)
    expect_equal(unname(predict(fit, case[[2]], which = 8, gamma = 3)), unname(by_position),
                 tolerance = 1e-14, label = case[[1]])
  renamed <- newx
  colnames(renamed)[c(2, 9)] <- c("zz", "yy")
  expect_error(predict(fit, renamed, which = 8), "no column\\(s\\) named 'c2', 'c9'")
  twice <- cbind(newx, c3 = 0)
  expect_error(predict(fit, twice, which = 8), "several columns named 'c3'")
  expect_error(predict(fit, unnamed[, -1], which = 8), "'newx' has 11 columns but the fit has 12")

  # x without names: new data by position, whatever its names
  plain <- varkelt(unname(u$x), u$y, u$group, nlambda = 10)
  expect_identical(rownames(plain$beta)[2:3], c("V1", "V2"))
  expect_equal(unname(predict(plain, newx, which = 8, gamma = 3)), unname(by_position), tolerance = 1e-14)
})

test_that("duplicated or empty column names are made distinct, with a warning", {
  x <- u$x
  colnames(x) <- c("a", "a", "b", "a", "", "c", "d", "e", NA, "f", "g", "h")
  said <- character(0)
  withCallingHandlers(fit <- varkelt(x, u$y, u$group, nlambda = 10), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(said, 2)
  expect_match(said[1], "column\\(s\\) 5, 9 of 'x' have no name.*'V5', 'V9'")
  expect_match(said[2], "duplicated column names \\('a'\\).*'a.1', 'a.2'")
  expect_identical(rownames(fit$beta), c("(Intercept)", "a", "a.1", "b", "a.2", "V5", "c", "d",
                                         "e", "V9", "f", "g", "h"))
  ref <- varkelt(u$x, u$y, u$group, nlambda = 10)
  expect_identical(unname(fit$beta), unname(ref$beta))
  b <- fit$beta[, 6, 2]
  expect_identical(predict(fit, type = "nvars", which = 6, gamma = 3), sum(b[-1] != 0))
  # new data with the fit's names, in another order
  newx <- u$x[1:5, ]
  colnames(newx) <- rownames(fit$beta)[-1]
  expect_equal(unname(predict(fit, newx[, 12:1], which = 6, gamma = 3)),
               drop(cbind(1, u$x[1:5, ]) %*% unname(b)), tolerance = 1e-14)
})

test_that("fitted values and residuals are formed from x at the asked points", {
  fit <- varkelt(u$x, u$y, u$group, gamma = c(3, 1.5), nlambda = 12)
  expect_null(fit$linear.predictors)
  expect_identical(fit$x, u$x)
  lam <- mean(fit$lambda[4:5])
  B <- coef(fit, lambda = c(fit$lambda[3], lam), gamma = 1.5)
  eta <- cbind(1, u$x) %*% B
  expect_equal(unname(fitted(fit, lambda = c(fit$lambda[3], lam), gamma = 1.5)), unname(eta),
               tolerance = 1e-14)
  expect_equal(unname(residuals(fit, lambda = lam, gamma = 1.5)), unname(u$y - eta[, 2]),
               tolerance = 1e-14)
  bf <- u
  set.seed(9)
  bf$y <- as.numeric(runif(u$n) < plogis(u$x[, 1] - u$x[, 2]))
  lfit <- varkelt(bf$x, bf$y, bf$group, family = "binomial", nlambda = 8)
  e <- drop(cbind(1, bf$x) %*% lfit$beta[, 6, 2])
  expect_equal(unname(fitted(lfit, which = 6, gamma = 8)), plogis(e), tolerance = 1e-14)
})
