# The formula method: the matrix call on model.matrix() with one group per
# term (terms enter and leave whole; a term can be unpenalized; the formula
# may be named `formula`), and predict() with newdata, which keeps the
# factor levels and the poly() and bs() bases of the training data.

test_that("the formula method is the matrix call on model.matrix, one group per term", {
  data <- ui_birthwt()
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
  data <- ui_birthwt()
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
