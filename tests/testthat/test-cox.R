# The Cox model (family = "cox"): the optimality conditions of the penalized
# partial likelihood at every grid point for both norms and penalties,
# survival::coxph where the penalty no longer acts (Breslow's and Efron's
# ties, weights and an offset), grpreg's grpsurv on its Lung data,
# glmnet's and ncvsurv's Cox lasso at the same lambdas, the criteria,
# cross-validation (cv.glmnet's grouped deviance, and Harrell's concordance
# against survival::concordance), predict()'s survival curves against
# survfit, the responses that are refused, and the thread count.

cox_data <- function(seed = 1, n = 150, sizes = c(3, 2, 4, 1), digits = 1) {
  set.seed(seed)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n, p)
  group <- rep(seq_along(sizes), sizes)
  for (g in seq_along(sizes)) x[, group == g] <- x[, group == g] + 0.5 * rnorm(n)
  colnames(x) <- paste0("c", seq_len(p))
  time <- round(rexp(n, exp(0.7 * x[, 1] - 0.5 * x[, 2] + 0.4 * x[, 6])), digits) + 0.1
  list(x = x, y = survival::Surv(time, rbinom(n, 1, 0.75)), group = group, n = n)
}

# The largest violation of the stationarity conditions of
#   (1/n) (negative log partial likelihood) + sum_g P_g
# at every grid point, on the user's scale (the penalties of po_kkt in
# test-poisson.R, on centred columns). With a ridge part (fit$alpha < 1)
# P_g is taken at lambda alpha and lambda (1 - alpha) / 2 times the squared
# working coefficients is added.
cox_kkt <- function(fit, x, y, group, w = NULL, offset = 0, ties = "breslow") {
  n <- nrow(x)
  if (is.null(w)) w <- rep(1, n) else w <- w * n / sum(w)
  xc <- sweep(x, 2, colSums(w * x) / n)
  slope <- function(t, c, kappa) {
    if (kappa == 0) return(c)
    if (fit$penalty == "mcp") return(max(c - kappa * t, 0))
    a <- 1 / kappa
    if (t <= c) c else if (t <= a * c) (a * c - t) / (a - 1) else 0
  }
  alpha <- if (is.null(fit$alpha)) 1 else fit$alpha
  gaps <- matrix(0, length(fit$lambda), length(fit$kappa))
  for (l in seq_along(fit$lambda)) for (k in seq_along(fit$kappa)) {
    ridge <- fit$lambda[l] * (1 - alpha)
    beta <- fit$beta[, l, k]
    r <- -cox_terms(y, drop(x %*% beta) + offset, w, ties)$gradient
    gap <- 0
    for (g in unique(group)) {
      cols <- which(group == g)
      xg <- xc[, cols, drop = FALSE] * sqrt(w)
      b <- beta[cols]
      rg <- r / sqrt(w)
      if (fit$norm == "l2") {
        U <- chol(crossprod(xg) / n)
        theta <- drop(U %*% b)
        score <- drop(backsolve(U, crossprod(xg, rg) / n, transpose = TRUE))
        c <- fit$lambda[l] * alpha * sqrt(length(cols))
        t <- sqrt(sum(theta^2))
        gap <- max(gap, if (t == 0) sqrt(sum(score^2)) - c else
          max(abs(score - ridge * theta - slope(t, c, fit$kappa[k]) * theta / t)))
      } else {
        s <- sqrt(colMeans(xg^2))
        theta <- b * s
        score <- drop(crossprod(xg, rg)) / n / s
        d <- slope(sum(abs(theta)), fit$lambda[l] * alpha * length(cols), fit$kappa[k])
        on <- theta != 0
        gap <- max(gap, abs(score[on] - ridge * theta[on] - d * sign(theta[on])),
                   abs(score[!on]) - d)
      }
    }
    gaps[l, k] <- gap
  }
  gaps
}

test_that("every grid point satisfies the optimality conditions, for both norms, penalties and ties", {
  d <- cox_data()
  cases <- expand.grid(norm = c("l2", "l1"), penalty = c("mcp", "scad"),
                       ties = c("breslow", "efron"), stringsAsFactors = FALSE)
  w <- runif(d$n, 0.5, 2)
  offset <- rnorm(d$n) / 3
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    weighted <- i %% 2 == 0
    fit <- varkelt(d$x, d$y, d$group, family = "cox", norm = cs$norm, penalty = cs$penalty,
                   ties = cs$ties, nlambda = 15, tol = 1e-8, saturation = 0,
                   weights = if (weighted) w, offset = if (weighted) offset)
    gaps <- cox_kkt(fit, d$x, d$y, d$group, if (weighted) w, if (weighted) offset else 0, cs$ties)
    expect_lt(max(gaps), 1e-6, label = paste(cs, collapse = " "))
    expect_false("(Intercept)" %in% rownames(fit$beta))
  }
})

test_that("the exact step-checked stages, which a sweep falls back to, meet the same conditions", {
  d <- cox_data(2)
  w <- runif(d$n, 0.5, 2)
  offset <- rnorm(d$n) / 3
  cases <- expand.grid(norm = c("l2", "l1"), ties = c("breslow", "efron"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    alpha <- if (i == 4) 0.5 else 1
    fit <- function() varkelt(d$x, d$y, d$group, family = "cox", norm = cs$norm, ties = cs$ties,
                              penalty = if (i %% 2) "mcp" else "scad", alpha = alpha,
                              nlambda = 12, tol = 1e-9, saturation = 0, weights = w,
                              offset = offset)
    swept <- fit()
    old <- options(varkelt.exact.order = TRUE)
    exact <- tryCatch(fit(), finally = options(old))
    label <- paste(cs, collapse = " ")
    expect_lt(max(cox_kkt(exact, d$x, d$y, d$group, w, offset, cs$ties)), 1e-7, label = label)
    expect_lt(max(abs(exact$beta - swept$beta)), 1e-6, label = label)
    expect_false(identical(exact$beta, swept$beta))
  }
})

test_that("with a ridge part every grid point meets its conditions, and the lasso is glmnet's", {
  d <- cox_data(5)
  for (norm in c("l2", "l1")) {
    fit <- varkelt(d$x, d$y, d$group, family = "cox", norm = norm, penalty = "scad",
                   alpha = 0.4, ties = "efron", nlambda = 12, tol = 1e-9, saturation = 0)
    expect_lt(max(cox_kkt(fit, d$x, d$y, d$group, ties = "efron")), 1e-6, label = norm)
    # The same coefficients miss the conditions of the penalty alone at lambda alpha.
    plain <- fit
    plain$alpha <- 1
    plain$lambda <- fit$lambda * 0.4
    expect_gt(max(cox_kkt(plain, d$x, d$y, d$group, ties = "efron")[, 1]), 0.01, label = norm)
  }
  skip_if_not_installed("glmnet")
  e <- cox_data(6, n = 200, sizes = rep(1, 8))
  fit <- varkelt(e$x, e$y, family = "cox", norm = "l1", alpha = 0.5, tol = 1e-10,
                 saturation = 0, nlambda = 20)
  ref <- glmnet::glmnet(e$x, e$y, family = "cox", alpha = 0.5, lambda = fit$lambda,
                        cox.ties = "breslow", control = list(thresh = 1e-16))
  expect_lt(max(abs(fit$beta[, , 1] - as.matrix(ref$beta))), 1e-6)
})

test_that("where the penalty no longer acts the fit is coxph's, its coefficients and likelihood", {
  d <- cox_data(2, n = 200)
  w <- runif(d$n, 0.5, 2)
  offset <- rnorm(d$n) / 3
  for (ties in c("breslow", "efron")) for (extra in c("none", "weights and offset")) {
    given <- extra != "none"
    fit <- varkelt(d$x, d$y, d$group, family = "cox", ties = ties, lambda = c(1, 1e-9),
                   tol = 1e-10, weights = if (given) w, offset = if (given) offset)
    ref <- if (given) survival::coxph(d$y ~ d$x + offset(offset), weights = w, ties = ties)
           else survival::coxph(d$y ~ d$x, ties = ties)
    label <- paste(ties, extra)
    expect_lt(max(abs(fit$beta[, 2, 1] - coef(ref))), 1e-6, label = label)
    expect_equal(unname(AIC(fit)[2, 1]), AIC(ref), tolerance = 1e-9, label = label)
    expect_equal(unname(BIC(fit)[2, 1]), BIC(ref), tolerance = 1e-9, label = label)
    expect_equal(as.numeric(logLik(fit, lambda = 1e-9))[1], as.numeric(logLik(ref)),
                 tolerance = 1e-9, label = label)
  }
})

test_that("the group lasso and group MCP are grpsurv's on grpreg's Lung at the same lambdas", {
  skip_if_not_installed("grpreg")
  data(Lung, package = "grpreg", envir = environment())
  # grpsurv takes the rows of tied times one after the other in row order
  # (no Breslow tie groups): distinct times in that order give its criterion.
  # The last celltype column would make the group rank-deficient (the two
  # libraries then penalize it differently), so it is left out.
  X <- Lung$X[, -14]
  group <- Lung$group[-14]
  y <- survival::Surv(rank(Lung$y[, 1], ties.method = "first"), Lung$y[, 2])
  fit <- varkelt(X, y, group, family = "cox", gamma = 3, tol = 1e-10, saturation = 0)
  lasso <- grpreg::grpsurv(X, Lung$y, group, penalty = "grLasso", lambda = fit$lambda,
                           eps = 1e-12, max.iter = 1e6)
  mcp <- suppressWarnings(grpreg::grpsurv(X, Lung$y, group, penalty = "grMCP", gamma = 3,
                                          lambda = fit$lambda, eps = 1e-12, max.iter = 1e6))
  expect_lt(max(abs(fit$beta[, , 1] - lasso$beta)), 1e-8)
  # grpsurv stops at its first lambda that reaches max.iter: the lambdas before it.
  k <- ncol(mcp$beta) - 1
  expect_gt(k, 10)
  expect_lt(max(abs(fit$beta[, 1:k, 2] - mcp$beta[, 1:k])), 1e-8)
})

test_that("the 1-norm lasso with singleton groups is glmnet's and ncvsurv's Cox lasso", {
  skip_if_not_installed("glmnet")
  d <- cox_data(3, n = 300, sizes = rep(1, 12))
  for (ties in c("breslow", "efron")) {
    fit <- varkelt(d$x, d$y, family = "cox", norm = "l1", ties = ties, tol = 1e-10,
                   saturation = 0, nlambda = 30)
    ref <- glmnet::glmnet(d$x, d$y, family = "cox", lambda = fit$lambda, cox.ties = ties,
                          control = list(thresh = 1e-16))
    expect_lt(max(abs(fit$beta[, , 1] - as.matrix(ref$beta))), 1e-6, label = ties)
  }
  # ncvsurv's lasso, on times without ties (it takes tied rows in row order).
  skip_if_not_installed("ncvreg")
  e <- cox_data(8, n = 250, sizes = rep(1, 10), digits = 12)
  fit <- varkelt(e$x, e$y, family = "cox", norm = "l1", tol = 1e-10, saturation = 0,
                 nlambda = 30)
  ref <- ncvreg::ncvsurv(e$x, e$y, penalty = "lasso", lambda = fit$lambda, eps = 1e-12,
                         max.iter = 1e6)
  expect_lt(max(abs(fit$beta[, , 1] - ref$beta)), 1e-9)
})

test_that("a Cox response is checked with messages that name it", {
  d <- cox_data(4, n = 40)
  fit <- function(y, ...) varkelt(d$x, y, d$group, family = "cox", nlambda = 3, ...)
  expect_error(fit(d$y[, 1]), "Surv object or a two-column matrix", fixed = TRUE)
  expect_error(fit(survival::Surv(d$y[, 1], rep(0, 40))), "'y' has no event", fixed = TRUE)
  expect_error(fit(cbind(-d$y[, 1], d$y[, 2])), "'y' has negative times", fixed = TRUE)
  expect_error(fit(cbind(d$y[, 1], 3)), "must be 0 (censored) or 1 (event)", fixed = TRUE)
  expect_error(fit(survival::Surv(d$y[, 1], d$y[, 1] + 1, d$y[, 2])), "type \"right\"",
               fixed = TRUE)
  expect_error(varkelt(d$x, d$y[, 1], family = "gaussian", ties = "efron"), "'ties' is for family",
               fixed = TRUE)
  foldid <- rep(1:2, 20)
  foldid[d$y[, 2] == 1] <- 1
  expect_error(cv.varkelt(d$x, d$y, d$group, family = "cox", foldid = foldid),
               "fold(s) 2 hold no event", fixed = TRUE)
  expect_error(cv.varkelt(d$x, d$y[, 1], d$group, type.measure = "C"),
               "'type.measure' = \"C\" does not apply to family = \"gaussian\"", fixed = TRUE)
  # A two-column matrix is the Surv of its columns.
  expect_identical(fit(cbind(d$y[, 1], d$y[, 2]))$beta, fit(d$y)$beta)
})

test_that("fits and cross-validation are the same bits at every thread count", {
  d <- cox_data(5, n = 300, sizes = rep(3, 8))
  run <- function(threads) {
    old <- Sys.getenv("VARKELT_THREADS", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
    if (is.na(threads)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = threads)
    list(l2 = varkelt(d$x, d$y, d$group, family = "cox", gamma = c(2, 4), nlambda = 30),
         l1 = varkelt(d$x, d$y, d$group, family = "cox", norm = "l1", penalty = "scad",
                      ties = "efron", nlambda = 30, warm = "lambda"),
         cv = cv.varkelt(d$x, d$y, d$group, family = "cox", nfolds = 4, seed = 3, nlambda = 20,
                         type.measure = "C"))
  }
  one <- run("1")
  for (threads in list("3", NA)) {
    many <- run(threads)
    expect_identical(many$l2[c("beta", "aic", "df")], one$l2[c("beta", "aic", "df")])
    expect_identical(many$l1[c("beta", "bic")], one$l1[c("beta", "bic")])
    expect_identical(many$cv[c("cve", "cvse", "best")], one$cv[c("cve", "cvse", "best")])
  }
})

test_that("cross-validation scores cv.glmnet's grouped deviance and survival's concordance", {
  d <- cox_data(7, n = 240, sizes = rep(1, 10))
  foldid <- rep_len(1:4, d$n)
  cv <- cv.varkelt(d$x, d$y, family = "cox", norm = "l1", foldid = foldid, nlambda = 12,
                   tol = 1e-10, saturation = 0)
  concordance <- cv.varkelt(d$x, d$y, family = "cox", norm = "l1", foldid = foldid,
                            nlambda = 12, tol = 1e-10, saturation = 0, type.measure = "C")
  # One fold's scores recomputed from its fit on the training rows: the
  # deviance of all rows less the training rows' (coxph's log likelihood
  # at the predictors, less the saturated -sum W log W of each's tied
  # events), per held-out row, and the concordance of the held-out rows.
  k <- 3
  train <- foldid != k
  fold <- varkelt(d$x[train, ], d$y[train], family = "cox", norm = "l1", lambda = cv$lambda,
                  tol = 1e-10, saturation = 0)
  saturated <- function(y) {
    tied <- table(y[y[, 2] == 1, 1])
    -sum(tied * log(tied))
  }
  deviance <- function(y, eta) 2 * (cox_loss(y, eta) + saturated(y))
  for (l in c(2, 6, 12)) {
    eta <- drop(d$x %*% fold$beta[, l, 1])
    grouped <- (deviance(d$y, eta) - deviance(d$y[train], eta[train])) / sum(!train)
    expect_equal(unname(cv$fold.scores[l, 1, k]), grouped, tolerance = 1e-10)
    harrell <- survival::concordance(d$y[!train] ~ eta[!train], reverse = TRUE)$concordance
    expect_equal(unname(concordance$fold.scores[l, 1, k]), harrell, tolerance = 1e-12)
  }
  # With weights: the weighted deviances, per unit of held-out weight.
  w <- runif(d$n, 0.5, 2)
  cvw <- cv.varkelt(d$x, d$y, family = "cox", norm = "l1", foldid = foldid, nlambda = 12,
                    tol = 1e-10, saturation = 0, weights = w)
  fold <- varkelt(d$x[train, ], d$y[train], family = "cox", norm = "l1", lambda = cvw$lambda,
                  tol = 1e-10, saturation = 0, weights = w[train])
  saturated <- function(y, w) {
    dead <- y[, 2] == 1
    tied <- tapply(w[dead], y[dead, 1], sum)
    -sum(tied * log(tied))
  }
  deviance <- function(y, eta, w) 2 * (cox_loss(y, eta, w) + saturated(y, w))
  for (l in c(2, 6, 12)) {
    eta <- drop(d$x %*% fold$beta[, l, 1])
    grouped <- (deviance(d$y, eta, w) - deviance(d$y[train], eta[train], w[train])) /
      sum(w[!train])
    expect_equal(unname(cvw$fold.scores[l, 1, k]), grouped, tolerance = 1e-10)
  }
  skip_if_not_installed("glmnet")
  ref <- glmnet::cv.glmnet(d$x, d$y, family = "cox", lambda = cv$lambda, foldid = foldid,
                           cox.ties = "breslow", grouped = TRUE)
  expect_lt(max(abs(cv$cve[, 1] - ref$cvm) / ref$cvm), 1e-4)
  expect_lt(max(abs(cv$cvse[, 1] - ref$cvsd) / ref$cvsd), 1e-3)
  ref <- glmnet::cv.glmnet(d$x, d$y, family = "cox", lambda = cvw$lambda, foldid = foldid,
                           weights = w, cox.ties = "breslow", grouped = TRUE)
  expect_lt(max(abs(cvw$cve[, 1] - ref$cvm) / ref$cvm), 1e-4)
})

test_that("predict() gives the linear predictor, the relative risk and survfit's Breslow curves", {
  d <- cox_data(6, n = 120, sizes = c(2, 3, 1))
  w <- runif(d$n, 0.5, 2)
  newx <- d$x[1:5, ] + 0.3
  for (weighted in c(FALSE, TRUE)) {
    fit <- varkelt(d$x, d$y, d$group, family = "cox", nlambda = 10, weights = if (weighted) w)
    beta <- fit$beta[, 6, 2]
    at <- list(object = fit, newx = newx, lambda = fit$lambda[6], gamma = fit$gamma[2])
    eta <- do.call(predict, c(at, type = "link"))
    expect_equal(drop(eta), drop(newx %*% beta), tolerance = 1e-14)
    expect_equal(do.call(predict, c(at, type = "response")), exp(eta), tolerance = 1e-14)
    frame <- data.frame(d$x)
    # coxph held at varkelt's coefficients (no iteration), then survfit.
    ref <- survival::coxph(d$y ~ ., data = frame, init = beta, ties = "breslow",
                           weights = if (weighted) w,
                           control = survival::coxph.control(iter.max = 0))
    curves <- survival::survfit(ref, newdata = data.frame(newx), ctype = 1)
    events <- curves$n.event > 0
    survival <- do.call(predict, c(at, type = "survival"))
    expect_equal(attr(survival, "time"), curves$time[events])
    expect_identical(colnames(survival), as.character(curves$time[events]))
    values <- function(m) matrix(m, nrow(m))
    expect_equal(values(survival), unname(t(curves$surv[events, ])), tolerance = 1e-10,
                 label = paste("weighted", weighted))
    expect_equal(values(do.call(predict, c(at, type = "cumhaz"))), unname(t(curves$cumhaz[events, ])),
                 tolerance = 1e-10)
  }
  expect_error(predict(fit, newx, type = "survival"), "needs one grid point", fixed = TRUE)
  gaussian <- varkelt(d$x, d$y[, 1], d$group, nlambda = 3)
  expect_error(predict(gaussian, newx, type = "survival", lambda = gaussian$lambda[2]),
               "needs a Cox fit", fixed = TRUE)
})

test_that("the path stops at the first lambda whose deviance falls below the saturation level", {
  set.seed(8)
  n <- 80
  x <- matrix(rnorm(n * 6), n)
  # Distinct times: the saturated log partial likelihood is 0.
  y <- survival::Surv(rexp(n, exp(2 * x[, 1] - 2 * x[, 2])), rep(1, n))
  expect_message(fit <- varkelt(x, y, family = "cox", norm = "l1", saturation = 0.7),
                 "the path stops at lambda")
  k <- length(fit$lambda)
  expect_lt(k, 100)
  deviance <- apply(fit$beta, 2:3, function(b) 2 * cox_loss(y, drop(x %*% b)))
  null <- 2 * cox_loss(y, rep(0, n))
  lowest <- apply(deviance, 1, min)
  expect_lt(lowest[k], 0.7 * null)
  expect_true(all(lowest[-k] >= 0.7 * null))
  # deviance() is that deviance at every grid point.
  expect_equal(unname(deviance(fit)), unname(deviance), tolerance = 1e-10)
})
