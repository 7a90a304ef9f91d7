# The interface never changes what the user passed. A shallow copy would
# share memory with the original and change along with it, so the originals
# are compared with deep copies (a serialize round trip), bit for bit,
# attributes included, after fits of every family, norm and penalty and a
# cross-validation with the user's own fold numbers.

deep_copy <- function(v) unserialize(serialize(v, NULL))

test_that("every argument comes back bit for bit, after fits and cross-validation", {
  set.seed(41)
  n <- 80
  x <- matrix(rnorm(n * 5), n, dimnames = list(NULL, paste0("v", 1:5)))
  xi <- matrix(sample(-4:4, n * 5, replace = TRUE), n)  # integer storage, coerced inside
  y <- drop(x[, 1:2] %*% c(1, -1)) + rnorm(n)
  yb <- factor(ifelse(runif(n) < plogis(x[, 1]), "yes", "no"))
  yl <- runif(n) < plogis(x[, 2])
  group <- c("a", "a", "b", "b", "c")
  foldid <- rep_len(1:4, n)
  gamma <- c(3, 6)
  frame <- data.frame(x, out = y)
  inputs <- list(x = x, xi = xi, y = y, yb = yb, yl = yl, group = group, foldid = foldid,
                 gamma = gamma, frame = frame)
  before <- lapply(inputs, deep_copy)

  for (norm in c("l2", "l1")) {
    for (penalty in c("mcp", "scad")) {
      varkelt(x, y, group, penalty = penalty, norm = norm, nlambda = 6, gamma = gamma)
      varkelt(xi, yb, group, family = "binomial", penalty = penalty, norm = norm, nlambda = 6)
    }
  }
  varkelt(x, yl, group, family = "binomial", nlambda = 6)
  cv.varkelt(x, y, group, nlambda = 6, foldid = foldid, gamma = gamma)
  cv.varkelt(x, yb, group, family = "binomial", nlambda = 6, nfolds = 3, seed = 2)
  fit <- varkelt(out ~ v1 + v2 + v3, data = frame, nlambda = 6)
  invisible(predict(fit, newdata = frame))

  after <- list(x = x, xi = xi, y = y, yb = yb, yl = yl, group = group, foldid = foldid,
                gamma = gamma, frame = frame)
  for (k in names(before)) {
    expect_identical(serialize(after[[k]], NULL), serialize(before[[k]], NULL), label = k)
  }
})
