# The unpenalized starts of the R side's fits (Newton's method from the
# intercept's closed form) against glm, offsets that are constant or far
# from 0, and the inputs without a finite fit, which stop naming the input.

st_data <- function(n = 80, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 3), n, dimnames = list(NULL, c("a", "b", "c")))
  list(x = x, z = cbind(x, d = rnorm(n)), n = n,
       count = rpois(n, exp(0.3 + 0.2 * x[, 1] - 0.4 * x[, 2] + 0.15 * x[, 3])),
       class = rbinom(n, 1, plogis(0.5 + x[, 1] - x[, 2])),
       weights = rep(c(1, 2, 3, 5), length.out = n))
}

# glm's coefficients with the offset shifted by s, its intercept shifted
# back: the same model, with a start glm can evaluate at any offset.
st_glm <- function(y, x, family, offset, weights = NULL, intercept = TRUE) {
  s <- if (!intercept) 0 else if (family == "poisson")
    max(offset) + log(mean(exp(offset - max(offset)))) else mean(offset)
  data <- data.frame(y = y, x)
  formula <- if (intercept) y ~ . else y ~ . - 1
  fit <- glm(formula, family, data, weights = weights, offset = offset - s,
             control = glm.control(epsilon = 1e-14, maxit = 200))
  coef(fit) - c(if (intercept) s, rep(0, ncol(x)))
}

test_that("the start reaches glm's unpenalized fit for offsets from -700 to 700", {
  d <- st_data()
  n <- d$n
  cases <- list(
    list(family = "poisson", offset = rep(-700, n)),
    list(family = "poisson", offset = rep(-45, n)),
    list(family = "poisson", offset = rep(45, n)),
    list(family = "poisson", offset = rep(700, n)),
    list(family = "poisson", offset = 700 + 2 * d$x[, 3]),
    list(family = "poisson", offset = -700 + seq(-2, 2, length.out = n)),
    list(family = "poisson", offset = 2 * d$x[, 3], weights = d$weights),
    list(family = "poisson", offset = 2 * d$x[, 3] + 1, intercept = FALSE),
    list(family = "binomial", offset = rep(20, n)),
    list(family = "binomial", offset = rep(-30, n)),
    list(family = "binomial", offset = 3 * d$x[, 3], weights = d$weights),
    list(family = "binomial", offset = 3 * d$x[, 3] - 1, intercept = FALSE))
  for (case in cases) {
    y <- if (case$family == "poisson") d$count else d$class
    intercept <- !isFALSE(case$intercept)
    label <- paste(case$family, format(range(case$offset), digits = 3), collapse = " ")
    # The first lambda leaves the penalized column at 0: its coefficients
    # are the start's.
    fit <- varkelt(d$z, y, group = c(0, 0, 0, 1), family = case$family, offset = case$offset,
                   weights = case$weights, intercept = intercept)
    reference <- st_glm(y, d$x, case$family, case$offset, case$weights, intercept)
    expect_equal(unname(fit$beta[seq_along(reference), 1, 1]), unname(reference),
                 tolerance = 1e-8, label = label)
    expect_identical(unname(fit$beta["d", 1, 1]), 0, label = label)
  }
})

test_that("a constant offset moves the intercept only, along the whole grid", {
  d <- st_data()
  n <- d$n
  cases <- list(list(family = "binomial", offset = c(20, -30)),
                list(family = "poisson", offset = c(-50, 710, 800, -800)))
  for (case in cases) {
    y <- if (case$family == "poisson") d$count else d$class
    base <- varkelt(d$x, y, family = case$family, penalty = "mcp")
    for (o in case$offset) {
      fit <- varkelt(d$x, y, family = case$family, penalty = "mcp", offset = rep(o, n))
      label <- paste(case$family, o)
      expect_equal(fit$beta[-1, , ], base$beta[-1, , ], tolerance = 1e-6, label = label)
      expect_equal(fit$beta[1, , ], base$beta[1, , ] - o, tolerance = 1e-6, label = label)
      # The user's intercept with the user's offset gives the fitted means
      # and the deviance of the offset-free fit; new rows take theirs.
      expect_equal(deviance(fit), deviance(base), tolerance = 1e-10, label = label)
      expect_equal(predict(fit, d$x[1:4, ], newoffset = rep(o, 4), type = "link"),
                   predict(base, d$x[1:4, ], type = "link") , tolerance = 1e-10, label = label)
    }
  }
  # Cross-validation scores the held-out rows with the offset as given.
  cv <- cv.varkelt(d$x, d$count, family = "poisson", offset = rep(800, n), nfolds = 4, seed = 3)
  cv0 <- cv.varkelt(d$x, d$count, family = "poisson", nfolds = 4, seed = 3)
  expect_equal(cv$cve, cv0$cve, tolerance = 1e-10)
  expect_identical(cv$lambda.min, cv0$lambda.min)
})

test_that("offsets far from 0 give finite fits or a message naming the input", {
  d <- st_data()
  n <- d$n
  one <- c(800, rep(0, n - 1))
  # A finite optimum: every coefficient finite, the unpenalized fit
  # stationary (the unpenalized columns' score is 0 at the first lambda).
  fit <- varkelt(d$z, d$count, group = c(0, 0, 0, 1), family = "poisson", offset = one)
  expect_false(anyNA(fit$beta))
  expect_true(all(is.finite(fit$beta)))
  eta <- drop(cbind(1, d$z) %*% fit$beta[, 1, 1]) + one
  score <- crossprod(cbind(1, d$x), d$count - exp(eta))
  expect_lt(max(abs(score)), 1e-6 * sum(d$count))
  path <- varkelt(d$x, d$count, family = "poisson", offset = one)
  expect_true(all(is.finite(path$beta)))
  p <- predict(path, d$x[1:3, ], newoffset = one[1:3], type = "response")
  expect_true(all(is.finite(p)))

  stops <- list(
    list(call = quote(varkelt(d$x, d$count, family = "poisson", offset = rep(1e300, n))),
         message = "'offset' is too large"),
    list(call = quote(varkelt(d$x, d$count, family = "poisson", offset = rep(710, n),
                              intercept = FALSE)),
         message = "'offset' is too large for the Poisson model"),
    list(call = quote(varkelt(d$x, d$count, family = "poisson", offset = rep(-800, n),
                              intercept = FALSE)),
         message = "'offset' is too far from 0 for the Poisson model without an intercept"),
    list(call = quote(varkelt(d$x, d$class, family = "binomial", offset = rep(-1e300, n),
                              intercept = FALSE)),
         message = "'offset' is too far from 0 for the logistic model"),
    list(call = quote(cv.varkelt(d$x, d$count, family = "poisson", offset = one, nfolds = 4,
                                 seed = 3)),
         message = "no grid point has a finite held-out score in every fold.*'offset'"))
  for (case in stops) {
    # (Folds of the cross-validation may stop early on the way, with a
    # warning of their own.)
    message <- tryCatch({
      suppressWarnings(eval(case$call))
      "no error"
    }, error = conditionMessage)
    expect_match(message, case$message, label = deparse(case$call)[1])
    expect_false(grepl("please report it", message), label = deparse(case$call)[1])
  }
})

test_that("an unpenalized block without a finite optimum stops naming 'y'", {
  d <- st_data()
  # An unpenalized column that is 1 exactly where the count is 0 sends its
  # coefficient to -Inf; one that is the class separates the classes.
  zero <- cbind(e = as.numeric(d$count == 0), d$x)
  class <- cbind(e = d$class - 0.5, d$x)
  for (case in list(list(x = zero, y = d$count, family = "poisson"),
                    list(x = class, y = d$class, family = "binomial"))) {
    message <- tryCatch({
      varkelt(case$x, case$y, group = c(0, 1, 2, 3), family = case$family)
      "no error"
    }, error = conditionMessage)
    expect_match(message, "has no finite optimum for these 'y'", label = case$family)
    expect_false(grepl("please report it", message), label = case$family)
  }
})
