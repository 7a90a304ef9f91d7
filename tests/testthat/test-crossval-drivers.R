# The cross-validation drivers rebuilt by hand from their full-data grid
# fit and their fold evaluators: the row split in input order, the fold
# means, the size and fold flags, the selected record, and the record of
# NaN when no grid point qualifies.

test_that("each driver is its full-data fit plus its fold evaluators, averaged and selected", {
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic, seed = 30 + i)
    set.seed(i)
    # Rows of fold 0 and of fold K + 1 train in every fold.
    fold <- sample(rep_len(0:5, d$n))
    kappa <- cv_kappa(m$logistic)
    r <- cv_driver(m$cv, d, fold, 4L, kappa, 15, 0.03)
    a <- cv_assemble(m, d, fold, 4L, kappa, 15, 0.03)
    expect_equal(r$score, a$score, tolerance = 1e-14, label = m$cv)
    expect_identical(r[c("lamout", "kapout", "coef", "df")], a$full[c("lamout", "kapout", "coef", "df")],
                     label = m$cv)
    expect_identical(r$sizeflag, a$sizeflag)
    expect_identical(r$foldflag, a$foldflag)
    expect_identical(cv_select(r$score, r$sizeflag == 0 & r$foldflag == 0, m$logistic), a$chosen,
                     label = m$cv)
    expect_equal(r$record, a$record, tolerance = 1e-14, label = m$cv)
    expect_identical(r$record[-1], a$record[-1], label = m$cv)
    expect_gt(a$chosen, length(kappa))
    expect_identical(r$spare, vk_int(rep(-2L, length(r$score))))
    expect_identical(r$spare2, c(-1, -2))
    expect_identical(r$fold, vk_int(fold))
    expect_inputs_unchanged(r, d)
  }
})

test_that("the driver flags full-data sizes above n, excludes flagged points, and fills the record with NaN when none qualifies", {
  kappa <- c(0, 1/3)
  # Twelve rows with full-data sizes 12 and 13 along the grid; one row held
  # out per fold.
  d <- cv_wide(12)
  fold <- c(1L, 2L, rep(0L, 10))
  for (i in c(1, 3)) {
    m <- method_routines[i, ]
    r <- cv_driver(m$cv, d, fold, 2L, kappa, 30, 0.001)
    a <- cv_assemble(m, d, fold, 2L, kappa, 30, 0.001)
    expect_true(all(c(12L, 13L) %in% r$df), label = m$cv)
    expect_identical(r$sizeflag[r$df == 12], rep(0L, sum(r$df == 12)))
    expect_identical(r$sizeflag[r$df == 13], rep(1L, sum(r$df == 13)))
    expect_identical(r$sizeflag, as.integer(r$df > 12))
    expect_identical(r$foldflag, a$foldflag, label = m$cv)
    expect_equal(r$record, a$record, tolerance = 1e-14, label = m$cv)
  }

  # Fourteen rows, two held out per fold: both flags exclude grid points,
  # and for the 2-norm the smallest mean score belongs to a flagged one.
  d <- cv_rows(cv_wide(20), 1:14)
  fold <- c(1L, 1L, 2L, 2L, rep(0L, 10))
  for (i in c(1, 3)) {
    m <- method_routines[i, ]
    r <- cv_driver(m$cv, d, fold, 2L, kappa, 30, 0.001)
    a <- cv_assemble(m, d, fold, 2L, kappa, 30, 0.001)
    expect_identical(r$sizeflag, a$sizeflag)
    expect_identical(r$foldflag, a$foldflag)
    expect_true(any(r$sizeflag == 1) && any(r$foldflag == 1 & r$sizeflag == 0), label = m$cv)
    expect_equal(r$record, a$record, tolerance = 1e-14, label = m$cv)
    if (i == 1) {
      flagged_best <- which.min(r$score)
      expect_true(r$sizeflag[flagged_best] == 1 || r$foldflag[flagged_best] == 1)
      expect_gt(r$record[1], r$score[flagged_best])
    }
  }

  # Twelve rows again (another draw): every fold fit of 11 rows is already
  # oversized at lambda(1), so no grid point qualifies.
  d <- cv_rows(cv_wide(20), 1:12)
  r <- cv_driver("cvl2gmcpga_", d, c(1L, 2L, rep(0L, 10)), 2L, kappa, 30, 0.001)
  expect_true(all(r$sizeflag == 1 | r$foldflag == 1))
  expect_true(any(r$sizeflag == 0))
  expect_identical(r$record, rep(NaN, 3 + d$q + d$p))

  # An empty grid has no grid point to select: the driver stops, naming the
  # count.
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic)
    fold <- rep_len(1:3, d$n)
    expect_identical(vk_error(cv_driver(m$cv, d, fold, 3L, cv_kappa(m$logistic), 0, 0.05)),
                     "nlambda must be at least 1 (it is 0)", label = m$cv)
    expect_identical(vk_error(cv_driver(m$cv, d, fold, 3L, double(0), 10, 0.05)),
                     "nkappa must be at least 1 (it is 0)", label = m$cv)
  }
})
