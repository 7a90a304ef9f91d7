# Code written for grpreg: its penalty names (with the logistic gamma
# converted, checked against grpreg's own fits), family objects, na.action in
# the formula methods, a single row as a vector, group norms along the path,
# a cross-validation summary at one lambda, plot(cv, type =) and select()
# under another package's select generic.

habits_fixture <- function(n = 120, seed = 7) {
  set.seed(seed)
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("c", 1:6)))
  group <- rep(c("a", "b", "c"), each = 2)
  y <- x[, 1] - 0.8 * x[, 3] + rnorm(n)
  yb <- rbinom(n, 1, plogis(x[, 1] - x[, 3]))
  list(x = x, y = y, yb = yb, group = group, n = n)
}
h <- habits_fixture()

test_that("grpreg's penalty names map onto the 2-norm penalties, the logistic gamma times 4", {
  cases <- list(
    list(args = list(penalty = "grLasso"), y = "y", penalty = "mcp", gamma = Inf,
         message = "\"grLasso\" is fitted as the group lasso alone: penalty = \"mcp\", norm = \"l2\", gamma = Inf"),
    list(args = list(penalty = "grLasso", gamma = 3, family = "binomial"), y = "yb", penalty = "mcp",
         gamma = Inf, message = "the concavity given is not used by the lasso and is ignored"),
    list(args = list(penalty = "grMCP"), y = "y", penalty = "mcp", gamma = c(Inf, 3), message = NA),
    list(args = list(penalty = "grSCAD"), y = "y", penalty = "scad", gamma = c(Inf, 4), message = NA),
    list(args = list(penalty = "grMCP", gamma = 2), y = "y", penalty = "mcp", gamma = c(Inf, 2),
         message = NA),
    list(args = list(penalty = "grMCP", family = "binomial"), y = "yb", penalty = "mcp",
         gamma = c(Inf, 12),
         message = "grpreg's logistic gamma g is gamma 4g here, so grpreg's default gamma = 3 is fitted as gamma = 12"),
    list(args = list(penalty = "grMCP", family = "binomial", gamma = c(1.5, 3)), y = "yb",
         penalty = "mcp", gamma = c(Inf, 12, 6), message = "gamma = 1.5, 3 is fitted as gamma = 6, 12\n"),
    list(args = list(penalty = "grSCAD", family = "binomial", gamma = 2.5), y = "yb", penalty = "scad",
         gamma = c(Inf, 10), message = "gamma = 2.5 is fitted as gamma = 10 \\(the penalty turns flat"),
    # kappa is varkelt's own scale and is not converted.
    list(args = list(penalty = "grMCP", family = "binomial", kappa = 0.1), y = "yb", penalty = "mcp",
         gamma = c(Inf, 10), message = NA)
  )
  for (case in cases) {
    label <- paste(deparse(case$args), collapse = "")
    call <- c(list(h$x, h[[case$y]], h$group, nlambda = 8), case$args)
    expect_message(fit <- do.call(varkelt, call), case$message, label = label)
    expect_identical(fit$penalty, case$penalty, label = label)
    expect_identical(fit$norm, "l2", label = label)
    expect_equal(fit$gamma, case$gamma, label = label)
  }
  # The mapped fit is the fit of the names it maps to.
  expect_identical(suppressMessages(varkelt(h$x, h$yb, h$group, family = "binomial", penalty = "grMCP",
                                            nlambda = 8))$beta,
                   varkelt(h$x, h$yb, h$group, family = "binomial", penalty = "mcp", gamma = 12,
                           nlambda = 8)$beta)
})

test_that("the grpreg names give grpreg's fits at grpreg's gamma", {
  skip_if_not_installed("grpreg")
  # Logistic MCP (gamma 3 there, 12 here), linear SCAD and the logistic
  # group lasso agree with grpreg's solutions at the same lambdas. (grpreg's
  # logistic SCAD update is another rule: only the flat point is shared.)
  cases <- list(list(penalty = "grMCP", family = "binomial", y = h$yb, gamma = 3),
                list(penalty = "grSCAD", family = "gaussian", y = h$y, gamma = 4),
                list(penalty = "grLasso", family = "binomial", y = h$yb, gamma = 3))
  for (case in cases) {
    fit <- suppressMessages(varkelt(h$x, case$y, h$group, penalty = case$penalty,
                                    family = case$family, nlambda = 15, tol = 1e-9))
    peer <- grpreg::grpreg(h$x, case$y, h$group, penalty = case$penalty, family = case$family,
                           gamma = case$gamma, lambda = fit$lambda, eps = 1e-10)
    expect_equal(unname(fit$beta[, , length(fit$kappa)]), unname(coef(peer)), tolerance = 1e-6,
                 label = case$penalty)
  }
})

test_that("grpreg penalties varkelt lacks, and a grpreg name with norm = \"l1\", stop clearly", {
  cases <- list(
    list(quote(varkelt(h$x, h$y, h$group, penalty = "cMCP")),
         "penalty = \"cMCP\" \\(a grpreg penalty\\) is not offered: varkelt fits penalty = \"mcp\" or \"scad\" .*norm = \"l1\", bi-level selection"),
    list(quote(varkelt(h$x, h$y, h$group, penalty = "gel")), "penalty = \"gel\" \\(a grpreg penalty\\)"),
    list(quote(cv.varkelt(h$x, h$y, h$group, penalty = "gBridge")),
         "penalty = \"gBridge\" \\(a grpreg penalty\\)"),
    list(quote(varkelt(h$x, h$y, h$group, penalty = "grSCAD", norm = "l1")),
         "penalty = \"grSCAD\" acts on each group's 2-norm and cannot be given with norm = \"l1\""),
    list(quote(varkelt(h$x, h$y, h$group, penalty = "lasso")),
         "'penalty' must be one of \"mcp\", \"scad\"; got \"lasso\"")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})

test_that("family objects and functions are taken by their name, with the canonical link only", {
  same <- list(list(binomial(), "binomial", h$yb), list(binomial, "binomial", h$yb),
               list(gaussian(), "gaussian", h$y), list(stats::gaussian(link = "identity"), "gaussian", h$y))
  for (case in same)
    expect_identical(varkelt(h$x, case[[3]], h$group, family = case[[1]], nlambda = 6)$beta,
                     varkelt(h$x, case[[3]], h$group, family = case[[2]], nlambda = 6)$beta,
                     label = paste(deparse(case[[1]]), collapse = ""))
  refused <- list(
    list(binomial(link = "probit"),
         "family = binomial\\(link = \"probit\"\\) is not offered: varkelt fits the binomial family with its canonical link \"logit\" only"),
    list(gaussian(link = "log"), "family = gaussian\\(link = \"log\"\\) is not offered"),
    list(Gamma(), "'family' must be one of .*; got \"Gamma\""))
  for (case in refused)
    expect_error(varkelt(h$x, h$y + 5, h$group, family = case[[1]], nlambda = 6), case[[2]])
  expect_error(cv.varkelt(h$x, h$yb, h$group, family = binomial("cloglog"), nfolds = 3),
               "canonical link \"logit\" only")
  if ("poisson" %in% eval(formals(getS3method("varkelt", "default"))$family)) {
    counts <- rpois(h$n, exp(0.3 * h$x[, 1]))
    expect_identical(varkelt(h$x, counts, h$group, family = poisson(), nlambda = 6)$beta,
                     varkelt(h$x, counts, h$group, family = "poisson", nlambda = 6)$beta)
    expect_error(varkelt(h$x, counts, h$group, family = poisson("sqrt")), "canonical link \"log\"")
  }
})

test_that("the formula methods drop rows with missing values through na.action, counted", {
  d <- data.frame(y = h$y, h$x)
  d$c2[c(4, 9)] <- NA
  d$y[20] <- NA
  complete <- d[-c(4, 9, 20), ]
  cases <- list(
    list(quote(varkelt(y ~ ., data = d, nlambda = 6)),
         quote(varkelt(y ~ ., data = complete, nlambda = 6))),
    list(quote(varkelt(y ~ ., data = d, nlambda = 6, na.action = "na.omit")),
         quote(varkelt(y ~ ., data = complete, nlambda = 6))),
    list(quote(cv.varkelt(y ~ ., data = d, nlambda = 6, nfolds = 3, seed = 2)),
         quote(cv.varkelt(y ~ ., data = complete, nlambda = 6, nfolds = 3, seed = 2))))
  for (case in cases) {
    expect_message(fit <- eval(case[[1]]), "^varkelt: 3 rows with missing values were dropped by na.action, 117 left",
                   label = deparse(case[[1]]))
    ref <- eval(case[[2]])
    if (inherits(fit, "cv.varkelt")) {
      expect_identical(fit$cve, ref$cve)
      fit <- fit$fit
      ref <- ref$fit
    }
    expect_identical(fit$beta, ref$beta)
    expect_identical(rownames(fit$x), rownames(complete))
  }
  one <- d
  one$c2[9] <- one$y[20] <- 3
  expect_message(varkelt(y ~ c1 + c2, data = one, nlambda = 4), "1 row with missing values was dropped")
  expect_message(varkelt(y ~ ., data = complete, nlambda = 4), NA)
  expect_error(varkelt(y ~ ., data = d, na.action = na.pass),
               "'data' has missing or infinite values in variable\\(s\\) 'y', 'c2'")
  expect_error(varkelt(y ~ ., data = d, na.action = na.fail), "missing values in object")
  expect_error(varkelt(y ~ ., data = d, na.action = 1), "'na.action' must be a function")
  expect_error(suppressMessages(varkelt(y ~ c2, data = data.frame(y = 1:3, c2 = NA_real_))),
               "no row of 'data' is left")
})

test_that("a vector is one row of new data for predict", {
  fit <- varkelt(h$x, h$y, h$group, nlambda = 8)
  row <- h$x[5, ]
  expect_identical(predict(fit, row, which = 4), predict(fit, h$x[5, , drop = FALSE], which = 4))
  # Named values are found by name, in any order; unnamed ones by position.
  expect_identical(predict(fit, rev(row), which = 4, gamma = 3),
                   predict(fit, h$x[5, , drop = FALSE], which = 4, gamma = 3))
  expect_identical(predict(fit, unname(row), type = "response"),
                   predict(fit, h$x[5, , drop = FALSE], type = "response"))
  expect_equal(unname(predict(fit, row, which = 4, gamma = 3)),
               sum(c(1, row) * fit$beta[, 4, 2]))
  cv <- cv.varkelt(h$x, h$yb, h$group, family = "binomial", nlambda = 8, nfolds = 3, seed = 1)
  expect_identical(predict(cv, row, type = "class"), predict(cv, h$x[5, , drop = FALSE], type = "class"))
  expect_error(predict(fit, row[-1]),
               "'newx' as a vector is one row of new data and must have 6 values, one per column of the fit; it has 5")
  # A fit of one column takes a vector as that column.
  single <- varkelt(h$x[, 1, drop = FALSE], h$y, nlambda = 5)
  expect_identical(predict(single, h$x[1:3, 1], which = 5),
                   predict(single, h$x[1:3, 1, drop = FALSE], which = 5))
})

test_that("predict(type = \"norm\") gives each group's 2-norm along the path", {
  fit <- varkelt(h$x, h$y, h$group, gamma = c(3, 1.5), nlambda = 10, unpenalized = "c6")
  by_hand <- function(b, unpenalized = "c6") {
    pen <- setdiff(names(b), c("(Intercept)", unpenalized))
    v <- tapply(b[pen], h$group[match(pen, colnames(h$x))], function(v) sqrt(sum(v^2)))
    v[c("a", "b", "c")]
  }
  norms <- predict(fit, type = "norm")
  expect_identical(dim(norms), c(3L, 10L, 3L))
  expect_identical(dimnames(norms)[[1]], c("a", "b", "c"))
  for (k in 1:3) for (l in c(1, 4, 10))
    expect_equal(norms[, l, k], c(by_hand(fit$beta[, l, k])), tolerance = 1e-14)
  # One concavity value: a group x lambda matrix, zero until a group enters.
  one <- predict(fit, type = "norm", gamma = 3)
  expect_identical(dim(one), c(3L, 10L))
  expect_identical(unname(one[, 1]), c(0, 0, 0))
  expect_equal(unname(one), unname(norms[, , 2]))
  mid <- mean(fit$lambda[3:4])
  expect_equal(predict(fit, type = "norm", lambda = mid, gamma = 3), c(by_hand(coef(fit, lambda = mid, gamma = 3))))
  # "c": its first column is unpenalized; the norm is of its penalized column.
  expect_equal(norms["c", 6, 1], abs(fit$beta["c5", 6, 1]))
  cv <- cv.varkelt(h$x, h$y, h$group, nlambda = 10, nfolds = 3, seed = 4)
  expect_equal(predict(cv, type = "norm"), c(by_hand(coef(cv), NULL)))
})

test_that("summary(cv, lambda =) is the cross-validation at that lambda", {
  cv <- cv.varkelt(h$x, h$y, h$group, gamma = c(3, 1.5), nlambda = 10, nfolds = 4, seed = 3)
  l <- 5
  cases <- list(list(lambda = cv$lambda[l]), list(which = l), list(lambda = cv$lambda[l] * 1.01))
  for (case in cases) {
    s <- suppressMessages(do.call(summary, c(list(cv), case)))
    expect_identical(s$table$lambda.index, rep(5L, 3))
    expect_identical(s$table$MSE, unname(cv$cve[l, ]))
    expect_identical(s$table$se, unname(cv$cvse[l, ]))
    expect_identical(s$table$df, unname(cv$fit$df[l, ]))
    expect_identical(s$at.lambda[[2]], predict(cv$fit, type = "groups", which = l, gamma = 3))
  }
  expect_message(summary(cv, lambda = cv$lambda[l] * 1.01),
                 sprintf("the summary is at the nearest, lambda = %s \\(number 5 of 10\\)",
                         format(cv$lambda[l], digits = 6)))
  expect_message(summary(cv, lambda = cv$lambda[l]), NA)
  s <- summary(cv, which = 7, gamma = 1.5)
  expect_identical(rownames(s$table), "gamma=1.5")
  expect_identical(s$table$MSE, unname(cv$cve[7, 3]))
  out <- capture.output(print(s))
  expect_true(any(grepl(sprintf("^At lambda = %s \\(number 7 of 10\\):", format(cv$lambda[7], digits = 4)), out)))
  expect_true(any(grepl("^gamma=1.5: Selected groups", out)))
  expect_true(any(grepl("10 lambda values x 3 concavity values", out)))
  # Without lambda the summary is the best point of each concavity value.
  expect_identical(summary(cv)$table$MSE, unname(apply(cv$cve, 2, min)))
  errors <- list(list(list(lambda = 1, which = 2), "either 'lambda' or 'which', not both"),
                 list(list(which = 11), "'which' must be one lambda number between 1 and 10"),
                 list(list(lambda = c(0.1, 0.2)), "'lambda' must be one positive number"),
                 list(list(gamma = 2), "gamma = 2 is not on the fitted grid"))
  for (e in errors) expect_error(do.call(summary, c(list(cv), e[[1]])), e[[2]])
})

test_that("plot(cv, type =) draws \"cve\" or \"all\" and names them otherwise", {
  cv <- cv.varkelt(h$x, h$y, h$group, nlambda = 8, nfolds = 3, seed = 5)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (type in c("cve", "all")) expect_identical(plot(cv, type = type, rule = "1se"), cv)
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_error(plot(cv, type = "rsq"),
               "draws type = \"cve\" .* or \"all\" .*; got \"rsq\". For the paths or the criteria of the full-data fit use plot\\(cv\\$fit, type = \"path\"\\)")
})

test_that("select() works with MASS, grpreg or dplyr attached in any order, and dplyr's verb too", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("grpreg")
  skip_if_not_installed("dplyr")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # The child attaches the packages named on its command line in that order,
  # then prints the package whose select() is found, whether select(fit)
  # is the BIC choice, whether select(fit, "AIC") passes the criterion on
  # (not through MASS's generic, which takes the fit alone), and with dplyr
  # whether its verb still selects a column.
  libs <- c(dirname(system.file(package = "varkelt")), .libPaths())
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(libs), collapse = "")),
    "for (p in commandArgs(TRUE)) suppressPackageStartupMessages(library(p, character.only = TRUE))",
    "set.seed(1); x <- matrix(rnorm(240), 40); y <- x[, 1] + rnorm(40)",
    "fit <- varkelt(x, y, rep(1:3, 2), nlambda = 8)",
    "from <- environmentName(environment(select))",
    "cat(from, identical(select(fit), criterion(fit, 'bic')))",
    "if (from != 'MASS') cat('', identical(select(fit, 'AIC'), criterion(fit, 'aic')))",
    "if (from == 'dplyr') cat('', identical(select(mtcars, mpg), mtcars['mpg']))"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  cases <- list(list(c("varkelt", "MASS"), "MASS TRUE"),
                list(c("varkelt", "grpreg"), "grpreg TRUE TRUE"),
                list(c("varkelt", "MASS", "grpreg"), "grpreg TRUE TRUE"),
                list(c("grpreg", "varkelt", "MASS"), "MASS TRUE"),
                list(c("dplyr", "varkelt"), "dplyr TRUE TRUE TRUE"),
                list(c("varkelt", "dplyr"), "dplyr TRUE TRUE TRUE"),
                list(c("MASS", "varkelt", "dplyr"), "dplyr TRUE TRUE TRUE"))
  for (case in cases) {
    out <- system2(rscript, c(shQuote(script), case[[1]]), stdout = TRUE, stderr = FALSE)
    expect_identical(out, case[[2]], label = paste(case[[1]], collapse = " then "))
  }
})
