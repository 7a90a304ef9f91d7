# The fold evaluators: held-out scores rescored in plain R from the
# full-data fit of their own training rows (mean squared error, or the ROC
# area of unclamped probabilities), lambdas at or above a fold's lambda max,
# the fold flag for model sizes above the training rows, folds with no
# held-out rows or one class, and held-out predictions that use every
# column.

test_that("fold scores are the held-out error or ROC area of the full-data fit on the training rows", {
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic, seed = 10 + i)
    set.seed(i)
    train_rows <- sort(sample(d$n, round(0.75 * d$n)))
    train <- cv_rows(d, train_rows)
    held <- cv_rows(d, -train_rows)
    for (kappa in list(cv_kappa(m$logistic), 0.5)) {
      full <- cv_full(m$full, train, kappa, 15, 0.05)
      lambda <- full$lamout[seq(1, length(full$lamout), by = length(kappa))]
      # Concavity entry 1 is never read by the evaluator.
      f <- cv_fold(m$fold, lambda, replace(kappa, 1, NaN), train, held)
      label <- paste(m$fold, "nkappa", length(kappa))
      expect_equal(f$score, cv_score(full$coef, held, m$logistic), tolerance = 1e-12,
                   label = label)
      expect_identical(f$flag, as.integer(full$df > train$n), label = label)
      if (m$logistic) expect_true(all(f$score >= 0.5), label = label)
      expect_identical(f$spare, c(11L, 12L))
      expect_identical(f[c("y", "z", "x", "yheld", "zheld", "xheld", "lambda")],
                       list(y = train$y, z = train$z, x = train$x, yheld = held$y,
                            zheld = held$z, xheld = held$x, lambda = vk_dbl(lambda)))
    }
    if (!m$logistic) next

    # Held-out covariates twelve times larger: the probabilities leave the
    # solvers' clamp range, where clamping would change the areas, and some
    # round to exactly 1 and tie although their predictors differ.
    far <- held
    far$z[, 2] <- 12 * far$z[, 2]
    far$x <- 12 * far$x
    eta <- far$z %*% full$coef[1:2, ] + far$x %*% full$coef[-(1:2), ]
    clamped <- pmin(pmax(1 / (1 + exp(-eta)), 9.999999747378752e-05), 0.9998999834060669)
    expected <- cv_score(full$coef, far, TRUE)
    expect_true(any(apply(clamped, 2, function(prob) cv_roc(far$y, prob)) != expected))
    expect_true(any(1 / (1 + exp(-eta)) == 1))
    expect_equal(cv_fold(m$fold, lambda, 0.5, train, far)$score, expected, tolerance = 1e-12,
                 label = m$fold)
  }
})

test_that("lambdas at or above the fold lambda max hold the previous lasso state, at the head the unpenalized fit", {
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic, seed = 20 + i)
    train <- cv_rows(d, seq_len(round(0.75 * d$n)))
    held <- cv_rows(d, -seq_len(round(0.75 * d$n)))
    kappa <- cv_kappa(m$logistic)
    nk <- length(kappa)
    full <- cv_full(m$full, train, kappa, 10, 0.05)
    lambda <- full$lamout[seq(1, 10 * nk, by = nk)]
    expected <- cv_score(full$coef, held, m$logistic)
    L <- lambda[1]

    # Two lambdas above L at the head: no stage, so beta = 0 and alpha is the
    # unpenalized fit; the grid then continues exactly as the full-data one.
    f <- cv_fold(m$fold, c(3 * L, 2 * L, lambda[-1]), kappa, train, held)
    unpenalized <- if (m$logistic) {
      cv_roc(held$y, held$z[, 2])  # probabilities rank the rows as the covariate does
    } else {
      mean((held$y - held$z %*% lm.fit(train$z, train$y)$coefficients)^2)
    }
    expect_equal(f$score[seq_len(2 * nk)], rep(unpenalized, 2 * nk), tolerance = 1e-10,
                 label = m$fold)
    expect_equal(f$score[-seq_len(2 * nk)], expected[-seq_len(nk)], tolerance = 1e-12,
                 label = m$fold)
    expect_identical(f$flag, c(rep(0L, 2 * nk), as.integer(full$df[-seq_len(nk)] > train$n)))

    # A lambda above L after smaller ones keeps lasso column 3 for all kappa.
    f <- cv_fold(m$fold, c(lambda[1:3], 2 * L, lambda[4:10]), kappa, train, held)
    expect_equal(f$score[3 * nk + seq_len(nk)], rep(expected[2 * nk + 1], nk),
                 tolerance = 1e-12, label = m$fold)
    expect_equal(f$score[-(3 * nk + seq_len(nk))], expected, tolerance = 1e-12, label = m$fold)
  }
})

test_that("the fold flag compares model size, q included, with ntrain", {
  train <- cv_wide(12)
  held <- cv_rows(cv_wide(20, seed = 4), 13:20)
  for (i in c(1, 3)) {
    m <- method_routines[i, ]
    full <- cv_full(m$full, train, c(0, 1/3), 30, 0.001)
    expect_true(all(c(12L, 13L) %in% full$df), label = m$full)
    f <- cv_fold(m$fold, full$lamout[seq(1, 60, by = 2)], c(0, 1/3), train, held)
    expect_identical(f$flag, as.integer(full$df > 12), label = m$fold)
    expect_identical(f$flag[full$df == 12], rep(0L, sum(full$df == 12)))
    expect_identical(f$flag[full$df == 13], rep(1L, sum(full$df == 13)))
  }
})

test_that("a fold with no held-out rows, or with one class only, scores NaN", {
  for (i in c(1, 3, 5, 7)) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic, seed = 40 + i)
    kappa <- cv_kappa(m$logistic)
    train <- cv_rows(d, 1:70)
    held <- cv_rows(d, 71:d$n)
    full <- cv_full(m$full, train, kappa, 8, 0.05)
    lambda <- full$lamout[seq(1, 8 * length(kappa), by = length(kappa))]
    flag <- as.integer(full$df > 70)
    helds <- list(cv_rows(d, integer(0)))
    if (m$logistic) {
      helds <- c(helds, list(cv_rows(d, 70 + which(held$y == 1)),
                             cv_rows(d, 70 + which(held$y == 0))))
    }
    for (h in helds) {
      f <- cv_fold(m$fold, lambda, kappa, train, h)
      expect_true(all(is.nan(f$score)), label = m$fold)
      expect_identical(f$flag, flag, label = m$fold)
    }

    # Driver: fold 3 holds no row, so every mean is NaN and the first
    # candidate is selected with its NaN score.
    fold <- rep_len(1:2, d$n)
    r <- cv_driver(m$cv, d, fold, 3L, kappa, 8, 0.05)
    expect_true(all(is.nan(r$score)), label = m$cv)
    expect_identical(r$record, c(NaN, r$lamout[1], kappa[1], r$coef[, 1]), label = m$cv)
    if (m$logistic) {
      # Fold 1 holds ten class-1 rows only; every training block keeps both
      # classes.
      fold <- rep_len(c(2L, 0L, 0L), d$n)
      fold[which(d$y == 1)[1:10]] <- 1L
      r <- cv_driver(m$cv, d, fold, 2L, kappa, 8, 0.05)
      expect_true(all(is.nan(r$score)), label = m$cv)
    }
  }
})

test_that("held-out predictions use every column, including those whose coefficient is zero", {
  # Inf times a zero coefficient is NaN, so the grid points that leave the
  # last group out score NaN and those that use it score Inf.
  d <- cv_fixture(FALSE, seed = 50)
  train <- cv_rows(d, 1:60)
  held <- cv_rows(d, 61:80)
  held$x[1, 12] <- Inf
  full <- cv_full("bfl2gmcpga_", train, c(0, 1/3), 6, 0.05)
  f <- cv_fold("l2cvga_", full$lamout[seq(1, 12, by = 2)], c(0, 1/3), train, held)
  zero <- full$coef[2 + 12, ] == 0
  expect_true(any(zero) && any(!zero))
  expect_identical(is.nan(f$score), zero)
  expect_equal(f$score, cv_score(full$coef, held, FALSE))
})
