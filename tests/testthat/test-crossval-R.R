# What cv.varkelt() reports about its fold scores: standard errors, the
# one-standard-error choice beside the best one (and the methods that follow
# either), the fold scores the ROC orientation turned, plots, summary and
# the demo script.

cr_data <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("v", 1:6)))
  eta <- drop(x[, c(1, 3, 5)] %*% c(1, -0.8, 0.5))
  list(x = x, group = rep(1:3, each = 2), y = eta + rnorm(n),
       yb = as.numeric(runif(n) < plogis(eta)))
}
cr <- cr_data(90, 5)

# The library's selection entry on hand-made fold scores [lambda,
# concavity, fold] and flags (every point qualifies unless flagged), in the
# direction `larger`. Returns the mean scores and standard errors as
# lambda x concavity matrices and the chosen grid points (best, 1se).
cr_select <- function(scores, flags = array(0L, dim(scores)), larger = FALSE,
                      K = dim(scores)[3], method = "l2gmcpga_", nkappa = dim(scores)[2]) {
  nl <- dim(scores)[1]
  nk <- dim(scores)[2]
  N <- nl * nk
  by_point <- function(a) vapply(seq_len(dim(a)[3]), function(f) as.vector(t(a[, , f])), a[1:N])
  s <- vk("vkselect_", record = double(4), score = double(N), se = double(N),
          size_flag = integer(N), fold_flag = integer(N), chosen = integer(2), method = method,
          direction = if (larger) 1L else -1L, K = vk_int(K), points = vk_int(N),
          nkappa = vk_int(nkappa), rows = 1L, n = 10L, fold_scores = vk_dbl(by_point(scores)),
          fold_flags = vk_int(by_point(flags)), df = integer(N),
          lamout = rep(rev(seq_len(nl)) / 1, each = nk), kapout = rep(seq_len(nk) / 10, nl),
          coef = double(N), given = c(0L, 0L), fold_weight = double(0), usable = integer(0))
  list(cve = t(matrix(s$score, nk)), se = t(matrix(s$se, nk)), chosen = s$chosen)
}

test_that("means and standard errors weight the folds by their rows, for MSE and ROC area", {
  cvs <- list(
    cv.varkelt(cr$x, cr$y, cr$group, gamma = c(3, 1.5), nlambda = 12, nfolds = 5, seed = 1),
    cv.varkelt(cr$x, cr$yb, cr$group, family = "binomial", norm = "l1", penalty = "scad",
               nlambda = 10, nfolds = 4, seed = 2))
  equal <- logical(0)
  for (cv in cvs) {
    K <- cv$nfolds
    w <- tabulate(cv$foldid)
    equal[cv$measure] <- all(w == w[1])
    expect_identical(dimnames(cv$cvse), dimnames(cv$cve))
    if (equal[cv$measure]) {
      # Folds of one size: the drivers' mean of fold means, summed in fold
      # order, / K, bit for bit, and sd / sqrt(K).
      expect_equal(cv$cvse, apply(cv$fold.scores, 1:2, sd) / sqrt(K), tolerance = 1e-12,
                   label = cv$measure)
      sums <- cv$fold.scores[, , 1]
      for (k in 2:K) sums <- sums + cv$fold.scores[, , k]
      expect_identical(cv$cve, sums / K, label = cv$measure)
    } else {
      # The mean over the held-out rows and the weighted standard error.
      m <- apply(cv$fold.scores, 1:2, weighted.mean, w = w)
      se <- apply(cv$fold.scores, 1:2, function(s)
        sqrt(sum(w * (s - weighted.mean(s, w))^2) / sum(w) / (K - 1)))
      expect_equal(cv$cve, m, tolerance = 1e-12, ignore_attr = TRUE, label = cv$measure)
      expect_equal(cv$cvse, se, tolerance = 1e-12, ignore_attr = TRUE, label = cv$measure)
    }
  }
  expect_identical(unname(equal), c(TRUE, FALSE))
  # Exact values on hand-made fold scores; a NaN fold makes the standard
  # error NaN, as it makes the mean. Scores [lambda, concavity, fold].
  scores <- array(c(1, 2, 4, NaN,   3, 2, 1, 1,   2, 2, 4, 1), c(2, 2, 3))
  s <- cr_select(scores)
  expect_identical(s$se[1, 1], sqrt(2 / 2) / sqrt(3))
  expect_identical(s$se[2, 1], 0)
  expect_identical(s$se[1, 2], sqrt(((4 - 3)^2 + (1 - 3)^2 + (4 - 3)^2) / 2) / sqrt(3))
  expect_equal(s$se[1, 2], 1)
  expect_true(is.nan(s$se[2, 2]) && is.nan(s$cve[2, 2]))
})

test_that("the 1se rule on hand-made grids: largest lambda within one se of the best, best concavity there", {
  # Three lambdas (rows, largest first) by two concavity values. Four folds
  # score every point at its `cve`, except the best point, whose fold scores
  # cve + 3 se, cve - se, cve - se, cve - se have mean cve and standard error
  # se exactly (dyadic values), and `excluded` points, flagged in one fold.
  cases <- list(
    list(label = "smaller is better; a flagged point does not qualify; a tie goes to the first column",
         cve = rbind(c(5, 4.125), c(4.25, 4.25), c(4, 3.875)), se = 0.5, best = c(3, 2),
         excluded = rbind(c(FALSE, TRUE), c(FALSE, FALSE), c(FALSE, FALSE)), larger = FALSE,
         chosen = c(2, 1)),
    list(label = "larger is better; the best column at the chosen lambda",
         cve = rbind(c(0.5, 0.625), c(0.765625, 0.78125), c(0.875, 0.8125)), se = 0.125,
         best = c(3, 1), larger = TRUE, chosen = c(2, 2)),
    list(label = "the bound itself is within one se",
         cve = rbind(c(4.5, 6), c(5, 4)), se = 0.5, best = c(2, 2), larger = FALSE,
         chosen = c(1, 1)),
    list(label = "a NaN score never qualifies",
         cve = rbind(c(NaN, 4.25), c(4.125, 4)), se = 0.5, best = c(2, 2), larger = FALSE,
         chosen = c(1, 2)),
    list(label = "nothing within one se but the best point itself",
         cve = rbind(c(9, 8), c(7, 1)), se = 0.5, best = c(2, 2), larger = FALSE,
         chosen = c(2, 2)),
    list(label = "one fold: no standard error, and the best point stands",
         cve = rbind(c(3, 8), c(7, 1)), best = c(2, 2), larger = FALSE, folds = 1,
         chosen = c(2, 2)))
  point <- function(lk, nk) (lk[1] - 1) * nk + lk[2]
  for (case in cases) {
    K <- if (is.null(case$folds)) 4 else case$folds
    scores <- array(case$cve, c(dim(case$cve), K))
    if (!is.null(case$se))
      scores[case$best[1], case$best[2], ] <- case$cve[case$best[1], case$best[2]] +
        c(3, -1, -1, -1) * case$se
    flags <- array(0L, dim(scores))
    if (!is.null(case$excluded)) flags[, , K][case$excluded] <- 1L
    s <- cr_select(scores, flags, case$larger)
    nk <- ncol(case$cve)
    expect_identical(s$cve, case$cve, label = case$label)
    if (is.null(case$se)) expect_true(all(is.nan(s$se)), label = case$label)
    else expect_identical(s$se[case$best[1], case$best[2]], case$se, label = case$label)
    expect_identical(s$chosen, as.integer(c(point(case$best, nk), point(case$chosen, nk))),
                     label = case$label)
  }
})

test_that("the selection entry refuses no folds, an unknown method and a grid that is not whole rows", {
  scores <- array(c(1, 2, 3, 4), c(2, 2, 1))
  expect_error(cr_select(scores, K = 0L), "K must be at least 1 \\(it is 0\\)")
  expect_error(cr_select(scores, K = -1L), "the count K is negative \\(-1\\)")
  expect_error(cr_select(scores, method = "cvl2gmcpga_"),
               "unknown method \"cvl2gmcpga_\": the method is the name of a path driver \\(l2gmcpga_, ")
  expect_error(cr_select(scores, nkappa = 3L), "N \\(4\\) must be a whole number of rows of nkappa \\(3\\)")
  expect_error(cr_select(scores, nkappa = 0L), "must be a whole number of rows of nkappa \\(0\\)")
})

test_that("both choices are stored; rule picks 'selected', and the methods follow it or the rule asked for", {
  cv <- cv.varkelt(cr$x, cr$y, cr$group, gamma = c(3, 1.5), nlambda = 25, nfolds = 5, seed = 3)
  # The best choice is the driver's record, bit for bit.
  expect_identical(c(cv$best$score, cv$best$lambda, cv$best$kappa), cv$record[1:3])
  expect_identical(cv$selected, cv$best)
  expect_identical(cv$rule, "best")
  # The 1se choice recomputed by a plain scan over the grid.
  ok <- !(cv$size.flag | cv$fold.flag) & !is.na(cv$cve)
  bound <- cv$best$score + cv$best$se
  l <- min(which(apply(ok & cv$cve <= bound, 1, any)))
  cols <- which(ok[l, ] & cv$cve[l, ] <= bound)
  k <- cols[which.min(cv$cve[l, cols])]
  expect_identical(c(cv$se1$lambda.index, cv$se1$kappa.index), as.numeric(c(l, k)))
  expect_lt(cv$se1$lambda.index, cv$best$lambda.index)  # this fixture moves along lambda
  expect_identical(cv$se1[c("lambda", "gamma", "score", "se")],
                   list(lambda = cv$lambda[l], gamma = cv$gamma[k], score = unname(cv$cve[l, k]),
                        se = unname(cv$cvse[l, k])))
  expect_identical(c(cv$lambda.min, cv$lambda.1se, cv$gamma.min, cv$gamma.1se),
                   c(cv$best$lambda, cv$se1$lambda, cv$best$gamma, cv$se1$gamma))

  one <- cv.varkelt(cr$x, cr$y, cr$group, gamma = c(3, 1.5), nlambda = 25, nfolds = 5, seed = 3,
                    rule = "1se")
  expect_identical(one$selected, cv$se1)
  expect_identical(one[c("cve", "cvse", "best", "se1")], cv[c("cve", "cvse", "best", "se1")])
  beta <- cv$fit$beta[, l, k]
  expect_identical(one$coefficients, beta)
  expect_identical(coef(one), beta)
  expect_identical(coef(cv, rule = "1se"), beta)
  expect_identical(coef(one, rule = "best"), coef(cv))
  expect_equal(predict(one, cr$x), drop(cbind(1, cr$x) %*% beta), ignore_attr = TRUE)
  expect_identical(predict(cv, cr$x, rule = "1se"), predict(one, cr$x))
  expect_identical(fitted(cv, rule = "1se"), fitted(one))
  expect_identical(residuals(cv, rule = "1se"), cr$y - fitted(one))
  expect_identical(predict(one, type = "ngroups"), unname(cv$fit$ngroups[l, k]))
  expect_true(any(startsWith(utils::capture.output(print(one)), "Selected (rule \"1se\"): ")))
})

test_that("a rule that is not one of the two stops with the choices in the message", {
  expect_error(cv.varkelt(cr$x, cr$y, cr$group, nlambda = 5, nfolds = 3, rule = "foo"),
               "^'rule' must be \"best\" .* or \"1se\" .*; got \"foo\"$")
  expect_error(cv.varkelt(cr$x, cr$y, cr$group, nlambda = 5, nfolds = 3, rule = c("1se", "best")),
               "'rule' must be")
  cv <- cv.varkelt(cr$x, cr$y, cr$group, nlambda = 5, nfolds = 3, seed = 1)
  expect_error(coef(cv, rule = "min"), "'rule' must be")
  expect_error(plot(cv, rule = 1), "'rule' must be")
  expect_error(predict(cv, cr$x, rule = "1se", which = 2),
               "give 'rule' .* or 'lambda' or 'which' .*, not both")
})

test_that("turned ROC scores: a fold that is anti-predictive is counted, against an independent area", {
  # Fold 6's held-out rows have y reversed: models fitted on the other folds
  # (where these rows are one training row in five) rank its class 1 below
  # its class 0.
  set.seed(11)
  n <- 120
  x <- matrix(rnorm(n * 4), n)
  foldid <- rep(1:6, length.out = n)
  y <- as.numeric(runif(n) < plogis(2.5 * x[, 1] + x[, 3]))
  y[foldid == 6] <- 1 - y[foldid == 6]
  group <- c(1, 1, 2, 2)
  model <- list(family = "binomial", gamma = 8, saturation = 0, tol = 1e-10)
  cv <- do.call(cv.varkelt, c(list(x, y, group, nlambda = 8, lambda.min = 0.05, foldid = foldid,
                                   type.measure = "auc.turned"), model))
  # The area of each fold's held-out probabilities from varkelt() on its
  # training rows, as the share of (class 1, class 0) pairs ordered the right
  # way (ties half): no ranks, no orientation.
  raw <- array(NA_real_, dim(cv$fold.scores))
  for (k in 1:6) {
    train <- foldid != k
    fit <- do.call(varkelt, c(list(x[train, ], y[train], group, lambda = cv$lambda), model))
    p <- predict(fit, x[!train, ], type = "response")
    held <- y[!train]
    for (j in seq_along(cv$lambda)) for (g in 1:2) {
      prob <- p[, j, g]
      raw[j, g, k] <- mean(outer(prob[held == 1], prob[held == 0], ">") +
                             0.5 * outer(prob[held == 1], prob[held == 0], "=="))
    }
  }
  expect_equal(cv$fold.scores, pmax(raw, 1 - raw), tolerance = 1e-8, ignore_attr = TRUE)
  clear <- abs(raw - 0.5) > 1e-6
  expect_identical(cv$fold.flipped[clear], raw[clear] < 0.5)
  expect_false(any(cv$fold.flipped[!clear]))
  expect_identical(dimnames(cv$fold.flipped), dimnames(cv$fold.scores))
  expect_identical(cv$flipped, sum(cv$fold.flipped))
  # The reversed fold is turned wherever its model predicts anything, the
  # others nowhere.
  expect_identical(unname(cv$fold.flipped[, , 6]), clear[, , 6])
  expect_false(any(cv$fold.flipped[, , 1:5]))
  expect_gt(cv$flipped, 0)
  expect_true(any(grepl(sprintf("turned .*: %d of %d$", cv$flipped, length(raw)),
                        utils::capture.output(print(cv)))))
  # The plain ROC area turns nothing, nor does the default measure; the
  # linear model has nothing to turn.
  plain <- do.call(cv.varkelt, c(list(x, y, group, nlambda = 8, lambda.min = 0.05, foldid = foldid,
                                      type.measure = "auc"), model))
  expect_equal(plain$fold.scores, raw, tolerance = 1e-8, ignore_attr = TRUE)
  expect_false(any(grepl("turned", utils::capture.output(print(plain)))))
  for (other in list(plain, cv.varkelt(x, y, group, family = "binomial", nlambda = 4, foldid = foldid),
                     cv.varkelt(x, y, group, nlambda = 4, foldid = foldid))) {
    expect_null(other$fold.flipped)
    expect_identical(other$flipped, NA_integer_)
  }
})

test_that("plots draw for every family and norm, and for a lasso-only grid", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  op <- graphics::par(no.readonly = TRUE)
  for (family in c("gaussian", "binomial")) for (norm in c("l2", "l1")) {
    y <- if (family == "gaussian") cr$y else cr$yb
    cv <- cv.varkelt(cr$x, y, cr$group, family = family, norm = norm, nlambda = 10, nfolds = 3,
                     seed = 1)
    label <- paste(family, norm)
    expect_error(plot(cv), NA, label = label)
    expect_error(plot(cv, rule = "1se", legend = FALSE), NA, label = label)
    expect_error(plot(cv$fit), NA, label = label)
    expect_error(plot(cv$fit, type = "criteria"), NA, label = label)
  }
  lasso <- cv.varkelt(cr$x, cr$y, cr$group, gamma = Inf, nlambda = 6, nfolds = 3, seed = 1)
  expect_error(plot(lasso), NA)
  expect_error(plot(lasso$fit), NA)
  expect_identical(graphics::par(no.readonly = TRUE)[c("mfrow", "mar", "oma", "cex")],
                   op[c("mfrow", "mar", "oma", "cex")])
})

test_that("summary gives the best point of each concavity value and both choices", {
  cv <- cv.varkelt(cr$x, cr$yb, cr$group, family = "binomial", gamma = c(16, 8), nlambda = 15,
                   nfolds = 3, seed = 4, rule = "1se", type.measure = "auc.turned")
  s <- summary(cv)
  expect_s3_class(s, "summary.cv.varkelt")
  tab <- s$table
  expect_identical(rownames(tab), c("lasso", "gamma=16", "gamma=8"))
  for (k in 1:3) {
    v <- ifelse(cv$size.flag[, k] | cv$fold.flag[, k], NA, cv$cve[, k])
    l <- which.max(v)
    expect_identical(unlist(tab[k, c("gamma", "AUC.turned", "se", "lambda", "df", "groups")]),
                     c(gamma = cv$gamma[k], AUC.turned = unname(cv$cve[l, k]), se = unname(cv$cvse[l, k]),
                       lambda = cv$lambda[l], df = unname(cv$fit$df[l, k]),
                       groups = unname(cv$fit$ngroups[l, k])))
  }
  # The best choice is the best row of the table.
  expect_identical(tab$AUC.turned[cv$best$kappa.index], cv$best$score)
  out <- utils::capture.output(print(s))
  se1 <- cv$se1
  expect_true(any(grepl(sprintf("^Rule \"1se\"\\*: +lambda = %s \\(number %d of 15\\), %s, AUC\\.turned = %s",
                                format(se1$lambda, digits = 4), se1$lambda.index,
                                rownames(tab)[se1$kappa.index], format(se1$score, digits = 4)),
                        out)))
  expect_true(any(startsWith(out, "Rule \"best\":")))
  expect_true(any(startsWith(out, "Fold scores turned")))
})

test_that("print methods take their default digits from getOption('digits') as base R does", {
  skip_if_not_installed("withr")
  fit <- varkelt(cr$x, cr$y, cr$group, nlambda = 10)
  cv <- cv.varkelt(cr$x, cr$y, cr$group, nlambda = 10, nfolds = 3, seed = 1)
  methods <- list(print.varkelt = fit, print.summary.varkelt = summary(fit),
                  print.varkelt.criterion = criterion(fit), print.cv.varkelt = cv,
                  print.summary.cv.varkelt = summary(cv))
  for (name in names(methods)) {
    shown <- function(d) withr::with_options(list(digits = d), utils::capture.output(print(methods[[name]])))
    # The default follows the option: 6 digits under digits = 9, 3 under 6.
    expect_identical(list(shown(9), shown(6)),
                     lapply(c(6, 3), function(d) utils::capture.output(print(methods[[name]], digits = d))),
                     label = name)
  }
})

test_that("the demo script writes its plots", {
  skip_if_not_installed("MASS")
  script <- system.file("scripts", "birthwt.R", package = "varkelt")
  dir <- tempfile("demo")
  dir.create(dir)
  old <- setwd(dir)
  on.exit({ setwd(old); unlink(dir, recursive = TRUE) })
  out <- utils::capture.output(sys.source(script, envir = new.env()))
  plots <- c("birthwt-linear-path", "birthwt-linear-criteria", "birthwt-linear-cv",
             "birthwt-logistic-cv", "birthwt-logistic-path")
  files <- list.files(dir)
  expect_setequal(tools::file_path_sans_ext(files), plots)
  expect_true(all(file.size(file.path(dir, files)) > 1000))
  expect_true(any(grepl("^Rule \"1se\":", out)))
})
