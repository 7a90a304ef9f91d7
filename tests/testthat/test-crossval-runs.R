# How cv.varkelt() runs: the progress bar and the future workers give the
# sequential run exactly; the selection is the first best qualifying grid
# point, with the coefficients of the full-data fit, which is varkelt()'s;
# the folds it draws are balanced, stratified by class for the logistic
# model and reproducible by seed, and the caller's random number state is
# left as it was.

d <- ui_fixture()
b <- ui_binary_fixture()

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

# (That nothing the user passed is changed is checked against deep copies
# in test-inputs.R.)
test_that("fits, cross-validations and predictions leave the caller's random number state as it was", {
  data <- ui_birthwt()
  x <- d$x; y <- d$y; g <- d$group
  set.seed(123)
  state <- .Random.seed
  fit <- varkelt(x, y, g, nlambda = 5)
  cv <- cv.varkelt(x, y, g, nlambda = 5, nfolds = 3, seed = 1)
  ff <- cv.varkelt(low ~ race + smoke, data = data, family = "binomial", nlambda = 5, nfolds = 3,
                   seed = 1)
  invisible(predict(ff, newdata = data))
  expect_error(cv.varkelt(b$x, b$y, b$group, family = "binomial", nfolds = 3, seed = 5,
                          foldid = replace(rep(1:3, 50), b$y == 1, 1)))
  expect_identical(.Random.seed, state)
})
