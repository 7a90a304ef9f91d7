# The full-data grid fits of cross-validation (bf... routines) against the
# path drivers: the same grid bit for bit, and the along-lambda variant
# bfl2gmcpgalm_ with its own warm starts.

test_that("full-data grid fits return their path driver's grid bit for bit and touch no input", {
  for (i in seq_len(nrow(method_routines))) {
    m <- method_routines[i, ]
    d <- cv_fixture(m$logistic)
    kappa <- c(0.7, cv_kappa(m$logistic)[-1])
    for (nk in c(3, 1)) {
      full <- cv_full(m$full, d, kappa[seq_len(nk)], 12, 0.05)
      path <- cv_path(m$path, d, kappa[seq_len(nk)], 12, 0.05)
      label <- paste(m$full, "nkappa", nk)
      expect_identical(full$lamout, path$lamout, label = label)
      expect_identical(full$kapout, path$kapout, label = label)
      expect_identical(full$coef, path$coef, label = label)
      expect_identical(full$df, path$df, label = label)
      expect_identical(full$spare, vk_int(-seq_len(12 * nk)), label = label)
      expect_inputs_unchanged(full, d)
      expect_identical(full$kappa, vk_dbl(kappa[seq_len(nk)]))
      expect_true(any(full$df > d$q) && any(full$df == d$q), label = label)
    }
  }
})

test_that("bfl2gmcpgalm_ keeps the lasso column of bfl2gmcpga_ and equals it with one concavity value", {
  d <- cv_fixture(FALSE)
  kappa <- c(0, 1/3, 0.2)
  along <- cv_full("bfl2gmcpgalm_", d, kappa, 15, 0.02)
  across <- cv_full("bfl2gmcpga_", d, kappa, 15, 0.02)
  lasso <- seq(1, 45, by = 3)
  expect_identical(along$lamout, across$lamout)
  expect_identical(along$kapout, across$kapout)
  expect_identical(along$coef[, lasso], across$coef[, lasso])
  expect_identical(along$df[lasso], across$df[lasso])
  # Every concavity value starts from the unpenalized fit at lambda max.
  expect_identical(along$coef[, 1:3], across$coef[, rep(1, 3)])
  expect_true(all(along$coef[-(1:2), 1:3] == 0))
  expect_identical(along$spare, vk_int(-seq_len(45)))
  expect_inputs_unchanged(along, d)
  # The MCP columns come from another warm start (the previous lambda): here
  # they reach the same solutions to within the tolerance, not bit for bit.
  expect_lt(max(abs(along$coef - across$coef)), 1e3 * 1e-7)
  expect_identical(along$df, across$df)
  expect_false(identical(along$coef[, -lasso], across$coef[, -lasso]))

  one <- cv_full("bfl2gmcpgalm_", d, 5, 15, 0.02)
  expect_identical(one[c("lamout", "kapout", "coef", "df", "spare")],
                   cv_full("bfl2gmcpga_", d, 5, 15, 0.02)[c("lamout", "kapout", "coef", "df", "spare")])
})
