# The selection of cross-validation, in the drivers and in the R side's
# selection entry (vkselect_): the best qualifying grid point in the
# measure's direction, ties to the earlier point, NaN never winning, fold
# means summed in fold order, and the entry as the drivers' last step.

test_that("ties go to the earlier grid point", {
  # Linear: the held-out rows are zero in both blocks, so every grid point
  # predicts 0 there and all scores are equal.
  base <- cv_fixture(FALSE, n = 80)
  d <- cv_data(c(base$y, rnorm(6)), rbind(base$z, matrix(0, 6, 2)),
               rbind(base$x, matrix(0, 6, base$p)), base$sizes)
  fold <- c(rep(0L, 80), rep(1:3, 2))
  for (i in 1:4) {
    m <- method_routines[i, ]
    r <- cv_driver(m$cv, d, fold, 3L, cv_kappa(FALSE), 10, 0.05)
    expect_true(all(r$score == r$score[1]), label = m$cv)
    expect_identical(r$record, c(r$score[1], r$lamout[1], 0, r$coef[, 1]), label = m$cv)
  }

  # Logistic, intercept only: two held-out rows per fold, one of each class,
  # so a fold scores 0.5 while its two probabilities are equal (beta = 0)
  # and 1 once they differ: the maximum is tied over many grid points.
  d <- cv_fixture(TRUE, n = 120, z = matrix(1, 120, 1), seed = 5)
  fold <- integer(120)
  fold[which(d$y == 0)[1:3]] <- 1:3
  fold[which(d$y == 1)[1:3]] <- 1:3
  for (i in 5:8) {
    m <- method_routines[i, ]
    r <- cv_driver(m$cv, d, fold, 3L, cv_kappa(TRUE), 10, 0.05)
    best <- which(r$score == max(r$score))
    expect_identical(r$score[1:3], rep(r$score[1], 3), label = m$cv)
    expect_lt(r$score[1], 1)
    expect_identical(max(r$score), 1, label = m$cv)
    expect_gt(length(best), 1)
    expect_identical(r$record, c(1, r$lamout[best[1]], r$kapout[best[1]], r$coef[, best[1]]),
                     label = m$cv)
  }
})

test_that("a NaN mean score never wins", {
  # A NaN ratio makes every lambda after the first NaN; the folds run their
  # solvers there, and where that yields NaN coefficients the mean scores
  # are NaN next to the finite ones of lambda(1). (The fold evaluators
  # refuse a caller's NaN lambda, so the driver is checked on its own.)
  mixed <- logical(0)
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic)
    fold <- rep_len(1:3, d$n)
    r <- cv_driver(m$cv, d, fold, 3L, cv_kappa(m$logistic), 4, NaN)
    chosen <- cv_select(r$score, r$sizeflag == 0 & r$foldflag == 0, m$logistic)
    expect_identical(r$record[1:3], c(r$score[chosen], r$lamout[chosen], r$kapout[chosen]),
                     label = m$cv)
    expect_false(is.nan(r$record[1]), label = m$cv)
    mixed[m$cv] <- anyNA(r$score) && !all(is.na(r$score))
  }
  expect_true(any(mixed))
})

test_that("the selection entry is the drivers' last step: fold means in fold order, flags, choice", {
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic, seed = 60 + i)
    set.seed(i)
    fold <- sample(rep_len(0:4, d$n))
    a <- cv_assemble(m, d, fold, 3L, cv_kappa(m$logistic), 12, 0.03)
    s <- cv_select_entry(m$path, a$fold_scores, a$fold_flags, a$full$df, d$n, a$full$lamout,
                         a$full$kapout, a$full$coef, nkappa = length(cv_kappa(m$logistic)))
    expect_identical(s$score, a$score, label = m$cv)
    expect_identical(s$size_flag, a$sizeflag, label = m$cv)
    expect_identical(s$fold_flag, a$foldflag, label = m$cv)
    expect_identical(s$record, a$record, label = m$cv)
    expect_identical(s$chosen[1], if (is.na(a$chosen)) 0L else as.integer(a$chosen), label = m$cv)
    expect_identical(s$fold_scores, vk_dbl(a$fold_scores))
  }
})

test_that("the selection entry's rule on hand-made scores", {
  # Four grid points, three folds, one coefficient per point; n = 10 rows.
  lamout <- c(4, 4, 2, 2)
  kapout <- c(0, 0.2, 0, 0.2)
  coef <- matrix(c(11, 12, 13, 14), 1)
  # `mean` is given as three equal fold scores (whose mean is exact), or the
  # fold scores as `folds`; `flag` marks points flagged in the last fold only.
  cases <- list(
    list(label = "a tie goes to the earlier point", mean = c(2, 1, 1, 3), chosen = 2),
    list(label = "larger is better for the logistic methods", mean = c(2, 1, 3, 3),
         method = "l2gmcpbi_", chosen = 3),
    list(label = "NaN never wins", mean = c(NaN, 5, 4, NaN), chosen = 3),
    list(label = "NaN never wins, larger is better", mean = c(NaN, 5, 4, NaN), method = "l1gmcpbi_",
         chosen = 2),
    list(label = "direction 1: larger is better for a linear method", mean = c(2, 1, 3, 3),
         direction = 1L, chosen = 3),
    list(label = "direction -1: smaller is better for a logistic method", mean = c(2, 1, 1, 3),
         method = "l2gmcpbi_", direction = -1L, chosen = 2),
    list(label = "size n qualifies, above n does not", mean = c(1, 2, 3, 4),
         df = c(11, 10, 3, 3), chosen = 2),
    list(label = "every candidate NaN: nothing (the drivers take the first candidate)",
         mean = rep(NaN, 4), df = c(11, 10, 3, 3), chosen = NA),
    list(label = "an infinite mean never wins", mean = c(-Inf, 2, 3, 4), chosen = 2),
    list(label = "only infinite means: nothing", mean = c(Inf, Inf, -Inf, NaN), chosen = NA),
    list(label = "a flag in one fold excludes the point", mean = c(1, 2, 3, 4),
         flag = c(1, 0, 0, 0), chosen = 2),
    list(label = "nothing qualifies", mean = c(1, 2, 3, 4), df = c(11, 11, 3, 3),
         flag = c(0, 0, 1, 1), chosen = NA),
    # Summed in fold order, 1e16 + 1 - 1e16 is 0; any other order (or a
    # wider accumulator) gives 1/3 for the first point, which would win.
    list(label = "fold scores summed in fold order", folds = cbind(c(1e16, 1, 1, 1),
         c(1, 1, 1, 1), c(-1e16, 1, 1, 1)), score = c(0, 1, 1, 1), chosen = 1)
  )
  for (case in cases) {
    folds <- if (is.null(case$folds)) cbind(case$mean, case$mean, case$mean) else case$folds
    score <- if (is.null(case$score)) case$mean else case$score
    flags <- matrix(0L, 4, 3)
    if (!is.null(case$flag)) flags[, 3] <- vk_int(case$flag)
    df <- if (is.null(case$df)) c(3, 3, 3, 3) else case$df
    method <- if (is.null(case$method)) "l2gmcpga_" else case$method
    direction <- if (is.null(case$direction)) 0L else case$direction
    s <- cv_select_entry(method, folds, flags, df, 10L, lamout, kapout, coef, direction, 2L)
    expect_identical(s$score, score, label = case$label)
    expect_identical(s$size_flag, as.integer(df > 10), label = case$label)
    expect_identical(s$fold_flag, flags[, 3], label = case$label)
    j <- case$chosen
    expected <- if (is.na(j)) rep(NaN, 4) else c(score[j], lamout[j], kapout[j], coef[, j])
    expect_identical(s$record, expected, label = case$label)
    expect_identical(s$chosen[1], if (is.na(j)) 0L else as.integer(j), label = case$label)
    if (is.na(j)) expect_identical(s$chosen[2], 0L, label = case$label)
  }
})
