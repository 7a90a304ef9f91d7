# The user interface: input checks and their messages, the column and group
# bookkeeping (results in the user's order), optimality of the returned
# coefficients on the user's scale, the formula method, predictions,
# cross-validation (split and parallel roads identical to the driver),
# plots, and that nothing the user passed is changed.

fixture <- function(n = 80, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 7), n, dimnames = list(NULL, paste0("c", 1:7)))
  x[, 2] <- x[, 2] + 0.5 * x[, 1] + 3
  x[, 6] <- 10 + 2 * x[, 6]
  group <- c("u", "u", "v", "v", "v", "w", "w")
  y <- 2 + x[, 1] - x[, 2] + 0.8 * x[, 5] + rnorm(n)
  list(x = x, y = y, group = group, n = n)
}

binary_fixture <- function(n = 150, seed = 2) {
  d <- fixture(n, seed)
  eta <- 0.3 + 1.2 * d$x[, 1] - 0.8 * d$x[, 4]
  d$y <- as.numeric(runif(n) < plogis(eta))
  d
}

d <- fixture()
b <- binary_fixture()

test_that("bad inputs stop with a message naming the argument", {
  x <- d$x
  y <- d$y
  g <- d$group
  xna <- x; xna[3, 2] <- NA
  yinf <- y; yinf[5] <- Inf
  ynan <- y; ynan[1] <- NaN
  bf <- factor(rep(c("a", "b", "c"), length.out = d$n))
  cases <- list(
    list(quote(varkelt(matrix("a", 5, 2), 1:5)), "'x' must be a numeric matrix"),
    list(quote(varkelt(data.frame(a = 1:5, b = letters[1:5]), 1:5)), "'x' must be numeric; column\\(s\\) 'b'"),
    list(quote(varkelt(matrix(numeric(0), 0, 3), numeric(0))), "'x' is empty \\(0 rows"),
    list(quote(varkelt(xna, y, g)), "'x' has 1 missing or infinite value.*row 3, column 2"),
    list(quote(varkelt(x, yinf, g)), "'y' has 1 missing or infinite"),
    list(quote(varkelt(x, ynan, g)), "'y' has 1 missing or infinite"),
    list(quote(varkelt(x, y[-1], g)), "'y' has length 79 but 'x' has 80 rows"),
    list(quote(varkelt(x, y, g[-1])), "'group' has length 6 but 'x' has 7 columns"),
    list(quote(varkelt(x, y, replace(g, 2, NA))), "'group' has missing labels"),
    list(quote(varkelt(x, bf, g, family = "binomial")), "exactly two classes.*it has 3"),
    list(quote(varkelt(x, y > 100, g, family = "binomial")), "must have two classes"),
    list(quote(varkelt(x, rep(1:2, 40), g, family = "binomial")), "must be 0/1.*values found: 1, 2"),
    list(quote(varkelt(x, as.character(bf), g)), "'y' must be numeric for family = \"gaussian\""),
    list(quote(varkelt(x, y, g, unpenalized = "nope")), "'unpenalized' names column\\(s\\) not in 'x': 'nope'"),
    list(quote(varkelt(x, y, g, unpenalized = 1:7)), "every column of 'x' is unpenalized"),
    list(quote(varkelt(x, y, g, gamma = 1)), "'gamma' = 1 is outside .*gamma > 1"),
    list(quote(varkelt(x, y, g, penalty = "scad", gamma = c(3, 2))), "'gamma' = 2 is outside .*a = gamma > 2"),
    list(quote(varkelt(x, y, g, penalty = "scad", kappa = 0.6)), "'kappa' = 0.6 is outside"),
    list(quote(varkelt(x, y, g, kappa = -0.1)), "'kappa' = -0.1 is outside"),
    list(quote(varkelt(b$x, b$y, g, family = "binomial", gamma = 3)),
         "'gamma' = 3 is outside .*fixed weight 1/4.*gamma > 4"),
    list(quote(varkelt(b$x, b$y, g, family = "binomial", penalty = "scad", gamma = 5)),
         "'gamma' = 5 is outside .*a = gamma > 5"),
    list(quote(varkelt(x, y, g, gamma = 3, kappa = 0.2)), "either 'gamma' or 'kappa'"),
    list(quote(varkelt(x, y, g, lambda.min = 1.5)), "'lambda.min' .* must lie in \\(0, 1\\)"),
    list(quote(varkelt(x, y, g, nlambda = 0)), "'nlambda' must be a whole number >= 1"),
    list(quote(varkelt(x, y, g, tol = -1)), "'tol' must be a number in \\(0, 1\\)"),
    list(quote(varkelt(x, y, g, lamda.min = 0.1)), "unused argument\\(s\\): lamda.min"),
    list(quote(cv.varkelt(x, y, g, nfolds = 1)), "'nfolds' must be a whole number between 2 and the number of rows \\(80\\)"),
    list(quote(cv.varkelt(x, y, g, nfolds = 81)), "'nfolds' must be a whole number between 2"),
    list(quote(cv.varkelt(x, y, g, foldid = rep(1:4, 10))), "'foldid' has length 40 but there are 80 rows"),
    list(quote(cv.varkelt(x, y, g, foldid = rep(1, 80))), "'foldid' must define at least 2 folds"),
    list(quote(cv.varkelt(b$x, b$y, g, family = "binomial",
                          foldid = replace(rep(1:3, 50), b$y == 1, 1))),
         "fold\\(s\\) 2, 3 of 'foldid' hold only one class"),
    list(quote(cv.varkelt(b$x[1:30, ], c(rep(1, 4), rep(0, 26)), g, family = "binomial", nfolds = 5)),
         "'nfolds' = 5 exceeds .*smaller class of y \\(4\\)"),
    list(quote(varkelt(y ~ ., data = data.frame(y = y, a = replace(x[, 1], 2, NA)))),
         "'data' has missing or infinite values in variable\\(s\\) 'a'"),
    list(quote(varkelt(x, rep(3.5, 80), g)), "'y' has no spread \\(every value is 3.5\\)"),
    list(quote(varkelt(x, rep(0, 80), g, intercept = FALSE)), "'y' is 0 in every row"),
    list(quote(varkelt(x, y, g, tol = 1e10)), "'tol' must be a number in \\(0, 1\\)"),
    list(quote(varkelt(x, y, g, unpenalized = c(1, NA))), "'unpenalized' has missing values"),
    list(quote(varkelt(x, y, g, unpenalized = c(TRUE, NA, rep(FALSE, 5)))), "'unpenalized' has missing values"),
    list(quote(cv.varkelt(x, y, g, seed = 1.2)), "'seed' must be one whole number"),
    list(quote(cv.varkelt(x, y, g, foldid = rep(1:4, 20), nfolds = 5)),
         "'foldid' defines 4 folds but 'nfolds' is 5"),
    list(quote(varkelt(x, y, g, nlambda = 2^30, gamma = c(3, 2))),
         "the grid has 3,221,225,472 points .*lower 'nlambda'"),
    list(quote(varkelt(x, y, g, nlambda = 1e9)), "would take 238 GiB .*lower 'nlambda'")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("a stage that hits its sweep limit says which stage and what to change", {
  msg <- vk_error(varkelt(d$x, d$y, d$group, maxit = 1))
  expect_match(msg, "the lasso stage did not converge within maxit = 1 sweeps")
  expect_match(msg, "library message: \"Lasso solution diverges!\"", fixed = TRUE)
  expect_match(msg, "increase 'maxit' \\(now 1\\); loosen 'tol' \\(now 0.0001\\)")
  msg <- vk_error(cv.varkelt(b$x, b$y, b$group, family = "binomial", maxit = 1, nfolds = 3, seed = 1))
  expect_match(msg, "did not converge within maxit = 1 sweeps.*separable")
})

test_that("shuffled columns and relabelled groups give the same fit in the user's order", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 25)
  set.seed(9)
  o <- sample(7)
  relabel <- c(u = 1, v = 2, w = 3)[d$group]
  shuffled <- varkelt(d$x[, o], d$y, relabel[o], gamma = c(3, 1.6), nlambda = 25)
  expect_identical(rownames(shuffled$beta), c("(Intercept)", colnames(d$x)[o]))
  expect_identical(shuffled$df, fit$df)
  expect_identical(shuffled$lambda, fit$lambda)
  # Reordering columns inside a group rotates its orthonormal basis: the
  # same solution up to rounding.
  expect_equal(shuffled$beta[rownames(fit$beta), , ], fit$beta, tolerance = 1e-8)
  expect_equal(coef(shuffled, which = 10, gamma = 1.6)[names(coef(fit, which = 10, gamma = 1.6))],
               coef(fit, which = 10, gamma = 1.6), tolerance = 1e-8)

  # 1-norm: the coordinate order inside a group matters, so keep it and
  # move whole groups; then the blocks, hence the fits, are the same.
  o2 <- c(6, 7, 1, 3, 2, 4, 5)
  f1 <- varkelt(d$x, d$y, factor(d$group), norm = "l1", nlambda = 25)
  f2 <- varkelt(d$x[, o2], d$y, factor(d$group[o2]), norm = "l1", nlambda = 25)
  expect_identical(f2$beta[rownames(f1$beta), , ], f1$beta)
  expect_identical(f2$aic, f1$aic)
})

test_that("the unpenalized block takes the intercept and the named columns, never zeroed", {
  fit <- varkelt(d$x, d$y, d$group, unpenalized = c("c5", "c3"), nlambda = 20)
  expect_identical(fit$unpenalized, c("c3", "c5"))
  expect_true(all(fit$beta[c("(Intercept)", "c3", "c5"), 1, ] != 0))
  expect_true(all(fit$beta[c("c1", "c2", "c4", "c6", "c7"), 1, ] == 0))
  # lambda max fits y on the unpenalized block alone: least squares.
  ols <- coef(lm(d$y ~ d$x[, c("c3", "c5")]))
  expect_equal(unname(fit$beta[c("(Intercept)", "c3", "c5"), 1, 1]), unname(ols), tolerance = 1e-10)
  expect_identical(unname(fit$df[1, 1]), 3L)
  none <- varkelt(d$x, d$y, d$group, intercept = FALSE, nlambda = 5)
  expect_false("(Intercept)" %in% rownames(none$beta))
})

# Stationarity of the penalized criterion, recomputed on the user's scale:
# (1/(2n))||y - Z a - X b||^2 + sum_g P(||U_g b_g||; lambda sqrt(K_g)), where
# X is centred (there is an intercept) and U_g'U_g = X_g'X_g / n.
kkt_l2 <- function(fit, x, y, group, l, k) {
  n <- nrow(x)
  beta <- fit$beta[, l, k]
  r <- y - cbind(1, x) %*% beta
  lambda <- fit$lambda[l]
  kappa <- fit$kappa[k]
  gap <- c(intercept = abs(sum(r)) / n)
  for (g in unique(group)) {
    cols <- which(group == g)
    xc <- scale(x[, cols, drop = FALSE], scale = FALSE)
    U <- chol(crossprod(xc) / n)
    theta <- U %*% beta[colnames(x)[cols]]
    score <- backsolve(U, crossprod(xc, r) / n, transpose = TRUE)
    c <- lambda * sqrt(length(cols))
    t <- sqrt(sum(theta^2))
    gap[g] <- if (t == 0) max(0, sqrt(sum(score^2)) - c) else {
      slope <- if (kappa == 0) c else max(c - kappa * t, 0)
      max(abs(score - slope * theta / t))
    }
  }
  gap
}

test_that("returned coefficients satisfy the optimality conditions on the user's scale", {
  fit <- varkelt(d$x, d$y, d$group, gamma = 2.5, nlambda = 12, tol = 1e-10)
  for (l in c(4, 8, 12)) for (k in 1:2)
    expect_lt(max(kkt_l2(fit, d$x, d$y, d$group, l, k)), 1e-6)

  # 1-norm lasso: every column scaled to unit mean square after centring,
  # penalty lambda * K_g * |s_j b_j|.
  f1 <- varkelt(d$x, d$y, d$group, norm = "l1", gamma = Inf, nlambda = 12, tol = 1e-10)
  expect_identical(f1$kappa, 0)
  n <- d$n
  xc <- scale(d$x, scale = FALSE)
  s <- sqrt(colMeans(xc^2))
  size <- table(d$group)[d$group]
  for (l in c(5, 12)) {
    beta <- f1$beta[, l, 1]
    r <- d$y - cbind(1, d$x) %*% beta
    score <- drop(crossprod(xc, r)) / n / s
    h <- f1$lambda[l] * as.numeric(size)
    active <- beta[-1] != 0
    expect_lt(max(abs(score[active] - h[active] * sign(beta[-1][active]))), 1e-6)
    expect_true(all(abs(score[!active]) <= h[!active] + 1e-6))
  }
})

test_that("the library's criteria agree with predictions from the returned coefficients", {
  # The criteria are computed inside the library on its own blocks; the
  # predictions use the user-scale coefficients and the user's columns.
  n <- d$n
  for (norm in c("l2", "l1")) {
    fit <- varkelt(d$x, d$y, d$group, norm = norm, penalty = "scad", nlambda = 15)
    eta <- predict(fit, d$x, gamma = 3.7)
    expect_equal(eta, cbind(1, d$x) %*% coef(fit, gamma = 3.7), ignore_attr = TRUE)
    rss <- colSums((d$y - eta)^2)
    aic <- n * (log(rss) + 1.8378771543502808 - log(n) + 1) + 2 * fit$df[, 2]
    expect_equal(unname(aic), unname(fit$aic[, 2]), tolerance = 1e-10)
  }
  fb <- varkelt(b$x, b$y, b$group, family = "binomial", norm = "l1", nlambda = 15)
  eta <- predict(fb, b$x, gamma = 8)
  ll <- colSums(eta * b$y - log(exp(eta) + 1))
  expect_equal(unname(-2 * ll + log(b$n) * fb$df[, 2]), unname(fb$bic[, 2]), tolerance = 1e-10)
  expect_equal(predict(fb, b$x, gamma = 8, type = "response"), plogis(eta))
  ll_method <- logLik(fb, which = 7, gamma = 8)
  expect_equal(as.numeric(ll_method), unname(ll[7]), tolerance = 1e-10)
  expect_identical(attr(ll_method, "df"), unname(fb$df[7, 2]))
  expect_equal(as.numeric(BIC(fb, which = 7, gamma = 8)), unname(fb$bic[7, 2]))
})

test_that("the concavity grid: lasso first, gamma or kappa, concavity index fastest", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(1.5, 4), nlambda = 20)
  expect_equal(fit$kappa, c(0, 1 / 4, 1 / 1.5))
  expect_identical(dimnames(fit$beta)[[3]], c("lasso", "gamma=4", "gamma=1.5"))
  by_kappa <- varkelt(d$x, d$y, d$group, kappa = c(2 / 3, 0.25, 0), nlambda = 20)
  expect_identical(by_kappa$beta, fit$beta)
  # The lasso column does not depend on the concave values fitted beside it,
  # and each concave column is the one fitted alone with that value.
  lasso <- varkelt(d$x, d$y, d$group, gamma = Inf, nlambda = 20)
  expect_identical(lasso$beta[, , 1], fit$beta[, , 1])
  alone <- varkelt(d$x, d$y, d$group, gamma = 4, nlambda = 20)
  expect_identical(alone$beta[, , 2], fit$beta[, , 2])
  expect_identical(alone$df[, 2], fit$df[, 2])
  expect_true(all(fit$beta[-1, 1, ] == 0))
  expect_true(all(diff(fit$lambda) < 0))
  expect_equal(fit$lambda[20] / fit$lambda[1], 0.01)
  # Default gammas per model.
  expect_equal(varkelt(d$x, d$y, d$group, nlambda = 2)$gamma, c(Inf, 3))
  expect_equal(varkelt(d$x, d$y, d$group, penalty = "scad", nlambda = 2)$gamma, c(Inf, 3.7))
  expect_equal(varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 2)$gamma, c(Inf, 8))
})

test_that("coef and predict pick grid points by lambda, index, concavity or criterion", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.5), nlambda = 20)
  expect_identical(coef(fit, lambda = fit$lambda[6], gamma = 1.5), fit$beta[, 6, 3])
  expect_identical(coef(fit, which = 6, kappa = 0), fit$beta[, 6, 1])
  expect_identical(dim(coef(fit, gamma = 3)), c(8L, 20L))
  expect_identical(dim(coef(fit, which = 2:3)), c(8L, 2L, 3L))
  expect_identical(dim(coef(fit, which = 4)), c(8L, 3L))
  bic <- fit$bic
  bic[fit$df > d$n] <- NA
  best <- which(bic == min(bic, na.rm = TRUE), arr.ind = TRUE)
  expect_identical(unname(coef(fit, criterion = "bic")), unname(fit$beta[, best[1, 1], best[1, 2]]))
  sel <- criterion(fit, "aic", gamma = c(3, 1.5))$selected
  expect_identical(sel$lambda.index, unname(apply(fit$aic[, 2:3], 2, which.min)))
  expect_error(coef(fit, gamma = 2), "gamma = 2 is not on the fitted grid")
  expect_error(coef(fit, lambda = 0.1, criterion = "aic"), "not both")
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

bw <- function() {
  skip_if_not_installed("MASS")
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  data$ftv <- factor(pmin(data$ftv, 2))
  data
}

test_that("the formula method is the matrix call on model.matrix, one group per term", {
  data <- bw()
  f <- bwt ~ poly(age, 3) + race + splines::bs(lwt, 3) + smoke + ftv
  fit <- varkelt(f, data = data, nlambda = 30)
  mm <- model.matrix(f, data)
  labels <- attr(terms(f), "term.labels")
  group <- factor(labels[attr(mm, "assign")[-1]], levels = labels)
  ref <- varkelt(mm[, -1], data$bwt, group, nlambda = 30)
  expect_identical(fit$beta, ref$beta)
  expect_identical(fit$aic, ref$aic)
  expect_identical(fit$group.levels, labels)
  # Whole terms enter and leave together.
  for (term in labels) {
    cols <- colnames(mm)[-1][group == term]
    nonzero <- fit$beta[cols, , 2, drop = FALSE] != 0
    expect_true(all(apply(nonzero, 2:3, function(v) all(v) || !any(v))), label = term)
  }
  # A formula named 'formula', and a term made unpenalized.
  alias <- varkelt(formula = f, data = data, nlambda = 30, unpenalized = "smoke")
  expect_identical(alias$unpenalized, "smoke")
  expect_true(all(alias$beta["smoke", , ] != 0))
})

test_that("predict with newdata keeps factor levels and the poly/bs bases of the training data", {
  data <- bw()
  f <- low ~ poly(age, 2) + race + splines::bs(lwt, 3) + smoke
  fit <- varkelt(f, data = data, family = "binomial", nlambda = 20)
  mm <- model.matrix(f, data)[, -1]
  rows <- c(3, 10, 50)   # a subset whose race levels and ages differ from the whole
  expect_equal(predict(fit, newdata = data[rows, ], which = 12),
               predict(fit, newx = mm[rows, ], which = 12), ignore_attr = TRUE)
  # One row, its factor given as a plain string: the training levels decide
  # the dummy columns.
  new <- data[50, c("age", "race", "lwt", "smoke")]
  new$race <- as.character(new$race)
  expect_equal(unname(predict(fit, newdata = new, which = 12, gamma = 8)),
               unname(predict(fit, newx = mm[50, , drop = FALSE], which = 12, gamma = 8)))
  expect_error(predict(fit, newdata = data.frame(age = 30, race = "purple", lwt = 120, smoke = 1)),
               "new level")
})

test_that("cross-validation with a progress bar or through future, on one or two workers, equals the sequential run exactly", {
  skip_if_not_installed("future.apply")
  # The workers run outside valgrind, whose emulation of R's long double
  # sums gives the parent other last bits.
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")), "future workers run outside valgrind")
  run <- function(...) cv.varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 25, nfolds = 5,
                                  seed = 11, ...)
  sequential <- run()
  utils::capture.output(bar <- run(trace = TRUE))
  oplan <- future::plan(future::sequential)
  on.exit(future::plan(oplan), add = TRUE)
  seq_future <- run(parallel = TRUE)
  future::plan(future::multisession, workers = 2)
  multi <- run(parallel = TRUE)
  fields <- c("cve", "cvse", "fold.scores", "fold.flipped", "flipped", "record", "coefficients",
              "fold.flag", "best", "se1", "selected", "lambda.min", "lambda.1se", "gamma.min",
              "gamma.1se")
  for (other in list(bar, seq_future, multi)) {
    expect_identical(other[fields], sequential[fields])
    expect_identical(other$fit$beta, sequential$fit$beta)
  }
  # The logistic model by its default measure (the deviance; the turned ROC
  # area goes through the workers in test-crossval-folds.R), and the 1se
  # rule, sequential and on two workers, with and without a progress bar.
  brun <- function(...) cv.varkelt(b$x, b$y, b$group, family = "binomial", norm = "l1",
                                   penalty = "scad", nlambda = 20, nfolds = 3, seed = 4,
                                   rule = "1se", ...)
  bpar <- brun(parallel = TRUE)
  future::plan(future::sequential)
  bsequential <- brun()
  utils::capture.output(bbar <- brun(trace = TRUE))
  expect_identical(bpar[fields], bsequential[fields])
  expect_identical(bbar[fields], bsequential[fields])
  expect_identical(bsequential$selected, bsequential$se1)
})

test_that("the selection is the first best qualifying grid point, with full-data coefficients", {
  cv <- cv.varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 25, nfolds = 4, seed = 3)
  ok <- !(cv$size.flag | cv$fold.flag) & !is.na(cv$cve)
  grid <- t(ifelse(ok, cv$cve, NA))       # grid order: concavity fastest
  at <- which(grid == min(grid, na.rm = TRUE))[1]
  l <- (at - 1) %/% 3 + 1
  k <- (at - 1) %% 3 + 1
  expect_identical(c(cv$selected$lambda.index, cv$selected$kappa.index), c(l, k))
  expect_identical(cv$coefficients, cv$fit$beta[, l, k])
  expect_identical(coef(cv), cv$coefficients)
  expect_equal(predict(cv, d$x), drop(cbind(1, d$x) %*% cv$coefficients), ignore_attr = TRUE)
  # The full-data fit inside is varkelt()'s fit, its criteria included.
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 25)
  expect_identical(cv$fit[names(cv$fit) != "call"], fit[names(fit) != "call"])
  cvb <- cv.varkelt(b$x, b$y, b$group, family = "binomial", norm = "l1", nlambda = 15, nfolds = 3,
                    seed = 1)
  fb <- varkelt(b$x, b$y, b$group, family = "binomial", norm = "l1", nlambda = 15)
  expect_identical(cvb$fit[names(cvb$fit) != "call"], fb[names(fb) != "call"])
  # A grid of one point: one lambda, the lasso only.
  one <- cv.varkelt(d$x, d$y, d$group, gamma = Inf, nlambda = 1, nfolds = 3, seed = 3)
  expect_identical(dim(one$fold.scores), c(1L, 1L, 3L))
  expect_identical(one$selected$score, unname(one$cve[1, 1]))
  expect_identical(one$coefficients, one$fit$beta[, 1, 1])
})

test_that("folds: balanced, stratified for the logistic model, reproducible by seed", {
  cv <- cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 8, nfolds = 4, seed = 7)
  counts <- table(cv$foldid, b$y)
  expect_true(all(counts > 0))
  expect_lte(diff(range(rowSums(counts))), 1)
  expect_lte(max(apply(counts, 2, function(v) diff(range(v)))), 1)
  again <- cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 8, nfolds = 4, seed = 7)
  expect_identical(again$foldid, cv$foldid)
  given <- cv.varkelt(d$x, d$y, d$group, nlambda = 8, foldid = rep(c("b", "a", "c"), length.out = d$n))
  expect_identical(given$foldid, rep(c(2L, 1L, 3L), length.out = d$n))
  expect_identical(given$nfolds, 3L)
})

test_that("plot methods draw on a null device", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 15)
  cv <- cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10, nfolds = 3, seed = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  op <- graphics::par(no.readonly = TRUE)
  expect_error(plot(fit), NA)
  expect_error(plot(fit, type = "criteria"), NA)
  expect_error(plot(cv), NA)
  expect_error(plot(cv$fit), NA)
  expect_identical(graphics::par("mfrow"), op$mfrow)
})

test_that("print and summary report the selected groups", {
  fit <- varkelt(d$x, d$y, d$group, nlambda = 20)
  out <- utils::capture.output(print(summary(fit)))
  chosen <- criterion(fit, "bic")$groups[[1]]
  expect_true(any(grepl(paste0("Selected groups \\(", length(chosen), " of 3\\): ",
                               paste(chosen, collapse = ", ")), out)))
  expect_true(any(grepl("observations", utils::capture.output(print(fit)))))
  # Each family's score, and the best per concavity value in its direction:
  # in the selected column it is the selected score.
  cases <- list(
    list(cv = cv.varkelt(d$x, d$y, d$group, nlambda = 10, nfolds = 3, seed = 2),
         score = "score: held-out mean squared error (smaller is better)", measure = "MSE"),
    list(cv = cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10, nfolds = 3, seed = 2),
         score = "score: held-out mean binomial deviance, -2 log-likelihood per row (smaller is better)",
         measure = "Deviance"),
    list(cv = cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10, nfolds = 3, seed = 2,
                         type.measure = "auc"),
         score = "score: held-out area under the ROC curve (larger is better)", measure = "AUC"))
  for (case in cases) {
    out <- utils::capture.output(print(case$cv))
    # Long lines wrap at the console width, continued with an indent.
    expect_true(grepl(case$score, gsub(" +", " ", paste(out, collapse = " ")), fixed = TRUE),
                label = case$measure)
    expect_identical(case$cv$measure, case$measure)
    s <- case$cv$selected
    expect_true(any(startsWith(out, sprintf("Selected (rule \"best\"): lambda = %s (number %d of %d)",
                                            format(s$lambda, digits = 4), s$lambda.index,
                                            length(case$cv$lambda)))))
    best <- scan(text = out[which(out == "Best score per concavity value:") + 2], quiet = TRUE)
    expect_equal(best[s$kappa.index], signif(s$score, 4), label = case$measure)
  }
})

test_that("nothing the user passed is modified, the random number state included", {
  data <- bw()
  x <- d$x; y <- d$y; g <- d$group
  copies <- list(x, y, g, data)
  set.seed(123)
  state <- .Random.seed
  fit <- varkelt(x, y, g, nlambda = 5)
  cv <- cv.varkelt(x, y, g, nlambda = 5, nfolds = 3, seed = 1)
  ff <- cv.varkelt(low ~ race + smoke, data = data, family = "binomial", nlambda = 5, nfolds = 3,
                   seed = 1)
  invisible(predict(ff, newdata = data))
  expect_error(cv.varkelt(b$x, b$y, b$group, family = "binomial", nfolds = 3, seed = 5,
                          foldid = replace(rep(1:3, 50), b$y == 1, 1)))
  expect_identical(list(x, y, g, data), copies)
  expect_identical(.Random.seed, state)
})
