# The threshold rules every model shares (src/kernels/rules.h), with the
# majorizer's weight w as data: w = 1 for the linear model, 1/4 for the
# logistic one (the Poisson model's weight is at least 1: its ranges are the
# linear model's). Their ranges of concavity as the library states them and as
# the R side applies them, and one closed form in w for both models.

test_that("the R side accepts kappa up to the library's range of each rule and no further", {
  # MCP divides by w - kappa; SCAD's middle branch by a - (1 + 1/w), a = 1/kappa.
  methods <- method_routines
  w <- ifelse(methods$logistic, 1 / 4, 1)
  upper <- ifelse(methods$penalty == "scad", 1 / (1 + 1 / w), w)
  ranges <- .Call("vkconcavity_call", PACKAGE = "varkelt")
  # The Poisson and Cox models' rows follow (Breslow's ties, then Efron's):
  # their weight is never below 1 (the linear model's ranges).
  own <- function(code) paste0(c("l2gmcp", "l2gscad", "l1gmcp", "l1gscad"), code, "_")
  internal <- c(own("po"), own("co"), own("ce"))
  expect_identical(ranges, matrix(c(rep(0, 20), upper, rep(c(1, 1 / 2), 6)), 20, 2,
                                  dimnames = list(c(methods$path, internal), c("lower", "upper"))))
  methods <- rbind(methods[, c("path", "penalty", "norm", "family")],
                   data.frame(path = c(own("po"), own("co")), penalty = c("mcp", "scad"),
                              norm = rep(c("l2", "l1"), each = 2),
                              family = rep(c("poisson", "cox"), each = 4)))
  upper <- c(upper, rep(c(1, 1 / 2), 4))
  for (i in seq_len(nrow(methods))) {
    family <- methods$family[i]
    penalty <- methods$penalty[i]
    norm <- methods$norm[i]
    check <- function(gamma = NULL, kappa = NULL)
      varkelt:::vk_concavity(gamma, kappa, family, penalty, norm)
    label <- methods$path[i]
    inside <- c(upper[i] * (1 - .Machine$double.eps), 1e-300)
    expect_identical(check(kappa = c(inside, 0)), c(0, rev(inside)), label = label)
    expect_match(vk_error(check(kappa = upper[i])),
                 paste0("'kappa' = ", format(upper[i]), " is outside the range where the ",
                        "penalty is defined: "), fixed = TRUE, label = label)
    expect_match(vk_error(check(gamma = c(1 / upper[i], 10))),
                 paste0("'gamma' = ", format(1 / upper[i]), " is outside"), fixed = TRUE,
                 label = label)
    expect_match(vk_error(check(kappa = -1e-300)), "'kappa' = -1e-300 is outside", fixed = TRUE,
                 label = label)
  }
})

# The minimizer of (w/2) b^2 - z b + penalty(|b|) at lambda, a = 1/kappa.
closed_threshold <- function(penalty, z, lambda, kappa, w) {
  soft <- function(z, t) sign(z) * max(abs(z) - t, 0)
  a <- 1 / kappa
  switch(penalty,
         lasso = soft(z, lambda) / w,
         mcp = if (abs(z) >= w * lambda / kappa) z / w else soft(z, lambda) / (w - kappa),
         scad = if (abs(z) <= (1 + w) * lambda) soft(z, lambda) / w
                else if (abs(z) >= w * a * lambda) z / w
                else soft(z, a * lambda / (a - 1)) * (a - 1) / (w * (a - 1) - 1))
}

test_that("one closed form in the weight gives both models' rules, for both norms", {
  # One coefficient whose score is z: the linear fixture has y = x z with
  # x'x / n = 1; the logistic one has x = (2z, -2z), y = (1, 0) and eta = 0,
  # so x'(y - mu) / n = z. MCP at kappa = w/2 (unpenalized from |z| = 2) and
  # SCAD at a = 4/w (lasso up to (1 + w), unpenalized from |z| = 4), so that
  # the scores take every branch of every rule.
  score <- function(family, z) {
    if (family == "gaussian") {
      x <- c(1, -1, 1, -1)
      d <- lin_data(x * z, rep(1, 4), x, 1)
      fit <- list(alpha = 0, beta = 0, r = d$y, w = rep(0.25, 4))
      return(function(routine, kappa) lin_stage(routine, fit, d, 1, kappa, tol = 1e10, maxit = 1L)$beta)
    }
    f <- list(y = c(1, 0), z = matrix(1, 2, 1), xw = cbind(c(2 * z, -2 * z)), n = 2L, q = 1L,
              p = 1L, G = 1L, sizes = 1L, first = 1L, last = 1L)
    s <- list(alpha = 0, beta = 0, eta = c(0, 0), w = c(0.5, 0.5))
    function(routine, kappa) lg_sweep(routine, f, s, 1, kappa)$beta
  }
  for (family in c("gaussian", "binomial")) {
    w <- if (family == "gaussian") 1 else 1 / 4
    model <- if (family == "gaussian") "ga" else "bi"
    kappa <- c(lasso = NA, mcp = w / 2, scad = w / 4)
    for (z in c(0.5, 1.2, -1.5, 3, 5)) {
      stage <- score(family, z)
      for (norm in c("l2", "l1")) {
        for (penalty in names(kappa)) {
          routine <- if (penalty == "lasso") method_row(model, norm, "mcp")$lasso
                     else method_row(model, norm, penalty)$concave
          k <- if (penalty == "lasso") NULL else kappa[[penalty]]
          expect_equal(stage(routine, k), closed_threshold(penalty, z, 1, kappa[[penalty]], w),
                       tolerance = 1e-14, label = paste(routine, "z", z))
        }
      }
    }
  }
})
