# Shared kernels: group index table, column scaling, group
# orthonormalisation, soft threshold, convergence tests and the ROC area,
# each checked against values worked out by hand or recomputed in plain R.

damping <- 0.009999999776482582  # 0.01 as a single-precision constant

group_index <- function(sizes) {
  r <- vk("fseinx_", first = integer(length(sizes)), last = integer(length(sizes)),
          sizes = vk_int(sizes), G = length(sizes))
  r[c("first", "last")]
}

scale_columns <- function(x) {
  x <- as.matrix(x)
  r <- vk("standard_", scale = double(ncol(x)), xs = double(length(x)), x = vk_dbl(x),
          n = nrow(x), m = ncol(x))
  list(scale = r$scale, xs = matrix(r$xs, nrow(x)))
}

orthonormalize <- function(x, rinv = matrix(0, ncol(x), ncol(x))) {
  k <- ncol(x)
  r <- vk("grpstd_", rinv = vk_dbl(rinv), xo = double(length(x)), x = vk_dbl(x),
          n = nrow(x), K = k)
  rinv <- matrix(r$rinv, k)
  rinv[lower.tri(rinv)] <- 0  # scratch, not part of the factor
  list(R = rinv, xo = matrix(r$xo, nrow(x)))
}

soft <- function(z, t, out = 0) {
  r <- vk("soft_", out = vk_dbl(out), z = vk_dbl(z), t = vk_dbl(t))
  r[c("out", "t")]
}

converged2 <- function(a, a0, b, b0, tol) {
  vk("converge2_", flag = -7L, a = vk_dbl(a), a0 = vk_dbl(a0), q = length(a),
     b = vk_dbl(b), b0 = vk_dbl(b0), p = length(b), tol = vk_dbl(tol))$flag
}

converged1 <- function(v, w, tol) {
  vk("converge1_", flag = -7L, v = vk_dbl(v), w = vk_dbl(w), m = length(v),
     tol = vk_dbl(tol))$flag
}

roc <- function(y, score) {
  vk("aucroc_", auc = 0, y = vk_dbl(y), score = vk_dbl(score), n = length(y))$auc
}

# Oriented Mann-Whitney area by counting every (class 0, class 1) pair; a NaN
# score on a class-1 row ranks below everything.
roc_pairwise <- function(y, score) {
  zero <- y == 0 & !is.na(y)
  s0 <- score[zero]
  s1 <- score[!zero]
  s1[is.na(s1)] <- -Inf
  if (anyNA(s0)) return(NaN)
  a <- (sum(outer(s0, s1, ">")) + 0.5 * sum(outer(s0, s1, "=="))) /
    (length(s0) * length(s1))
  if (is.nan(a) || a >= 0.5) a else 1 - a
}

test_that("fseinx_ lays groups out as consecutive column runs", {
  expect_identical(group_index(c(2, 3, 1)), list(first = c(1L, 3L, 6L), last = c(2L, 5L, 6L)))
  expect_identical(group_index(4), list(first = 1L, last = 4L))
  expect_identical(group_index(c(1, 1, 1)), list(first = 1:3, last = 1:3))

  set.seed(11)
  sizes <- sample(1:6, 40, replace = TRUE)
  expect_identical(group_index(sizes),
                   list(first = as.integer(cumsum(sizes) - sizes + 1L),
                        last = as.integer(cumsum(sizes))))
})

test_that("standard_ scales each column to sum of squares n without centring", {
  s <- scale_columns(cbind(c(1, 2, 3)))
  expect_equal(s$scale, sqrt(3 / 14))
  expect_equal(s$xs[, 1], sqrt(3 / 14) * c(1, 2, 3))
  expect_equal(mean(s$xs[, 1]), 2 * sqrt(3 / 14))

  set.seed(3)
  x <- matrix(rnorm(50 * 4, mean = 2), 50, 4)
  s <- scale_columns(x)
  expect_equal(s$scale, sqrt(50 / colSums(x^2)))
  expect_equal(s$xs, sweep(x, 2, s$scale, "*"))
  expect_equal(colSums(s$xs^2), rep(50, 4))
})

test_that("standard_ gives an all-zero column an infinite scale and leaves other columns alone", {
  x <- cbind(c(1, 2, 3), 0, c(-1, 0, 2))
  s <- scale_columns(x)
  expect_identical(s$scale[2], Inf)
  expect_equal(s$scale[-2], sqrt(3 / colSums(x[, -2]^2)))
  expect_equal(s$xs[, 3], s$scale[3] * x[, 3])
})

test_that("grpstd_ returns the inverse Cholesky factor of x'x/n and an orthonormal block", {
  set.seed(7)
  n <- 30
  x <- matrix(rnorm(n * 4), n, 4) %*% matrix(c(1, .5, 0, 0, 0, 1, .3, 0, 0, 0, 2, 1, 0, 0, 0, 1), 4)
  o <- orthonormalize(x)
  expect_equal(o$R, solve(chol(crossprod(x) / n)), tolerance = 1e-10)
  expect_equal(crossprod(o$xo) / n, diag(4), tolerance = 1e-10)
  expect_equal(o$xo, x %*% o$R, tolerance = 1e-10)
  # Back-transform: coefficients on the orthonormal scale, multiplied by the
  # upper triangle of rinv, give the same fitted values on the caller's x.
  b <- c(0.7, -1.2, 0, 2.5)
  expect_equal(drop(x %*% (o$R %*% b)), drop(o$xo %*% b), tolerance = 1e-10)
})

test_that("grpstd_ does not depend on what the caller leaves in rinv's lower triangle", {
  set.seed(8)
  x <- matrix(rnorm(12 * 3), 12, 3)
  clean <- orthonormalize(x)
  junk <- orthonormalize(x, rinv = matrix(c(99, -5, 1e10, NaN, 42, Inf, 3, 7, -1), 3))
  expect_equal(junk$R, clean$R, tolerance = 0)
  expect_equal(junk$xo, clean$xo, tolerance = 0)
})

test_that("grpstd_ on a group of size 1 is the column scale of standard_", {
  x <- cbind(c(0.5, -1, 2, 4, 0))
  o <- orthonormalize(x)
  s <- scale_columns(x)
  expect_equal(o$R[1, 1], sqrt(5 / sum(x^2)))
  expect_equal(o$R[1, 1], s$scale)
  expect_equal(o$xo, s$xs)
})

test_that("grpstd_ stops with an R error on a group it cannot orthonormalise", {
  set.seed(9)
  a <- rnorm(6)
  b <- rnorm(6)
  bad <- list(
    "dependent columns" = cbind(a, b, a - 2 * b),
    "duplicated column" = cbind(a, a),
    "zero column" = cbind(a, 0, b),
    "more columns than rows" = matrix(rnorm(3 * 4), 3, 4)
  )
  for (case in names(bad)) {
    msg <- vk_error(orthonormalize(bad[[case]]))
    expect_match(msg, "^grpstd: the group's columns are linearly dependent", info = case)
  }
})

test_that("soft_ thresholds z at t and writes a non-positive t back as 0", {
  cases <- data.frame(
    z = c(3, -3, 0.5, -0.5, 1, -1, 2.5, 2.5, -4, 0),
    t = c(1, 1, 1, 1, 1, 1, -2, 0, -0.5, 0),
    out = c(2, -2, 0, 0, 0, 0, 2.5, 2.5, -4, 0),
    t_after = c(1, 1, 1, 1, 1, 1, 0, 0, 0, 0)
  )
  for (i in seq_len(nrow(cases))) {
    r <- soft(cases$z[i], cases$t[i], out = 99)
    expect_identical(r$out, cases$out[i], info = paste("case", i))
    expect_identical(r$t, cases$t_after[i], info = paste("case", i))
  }
  # A NaN z matches no branch: out keeps whatever the caller had there.
  expect_identical(soft(NaN, 1, out = 7)$out, 7)
})

test_that(".Fortran('soft') reaches the same routine as .C('soft_')", {
  f <- vk_fortran("soft", out = 0, z = -3, t = -2)
  cc <- vk("soft_", out = 0, z = -3, t = -2)
  expect_identical(f, cc)
  expect_identical(f$out, -3)
  expect_identical(f$t, 0)
})

test_that("converge2_ compares vector lengths with the single-precision damping constant", {
  # Every entry changed but the length did not.
  expect_identical(converged2(3, 4, 4, 3, tol = 1e-12), 1L)
  # From all zeros to length 0.5: d = 0.5 / damping, a hair above 50, so a
  # tolerance of exactly 50 fails (it would pass with 0.01 exactly).
  d <- 0.5 / damping
  expect_gt(d, 50)
  expect_identical(converged2(0.5, 0, c(0, 0), c(0, 0), tol = d), 1L)
  expect_identical(converged2(0.5, 0, c(0, 0), c(0, 0), tol = 50), 0L)
  expect_identical(converged2(numeric(0), numeric(0), 0.5, 0, tol = d * (1 - 1e-12)), 0L)
  # The previous vector is the one in the denominator.
  expect_identical(converged2(1, 0, numeric(0), numeric(0), tol = 1), 0L)
  expect_identical(converged2(0, 1, numeric(0), numeric(0), tol = 1), 1L)
})

test_that("converge2_ tolerance edges: q = p = 0, zero, negative and NaN ratios", {
  none <- numeric(0)
  expect_identical(converged2(none, none, none, none, tol = 0), 1L)
  same <- list(a = c(1, 2), a0 = c(2, 1), b = 3, b0 = -3)
  expect_identical(do.call(converged2, c(same, tol = 0)), 1L)
  expect_identical(do.call(converged2, c(same, tol = -1e-300)), 0L)
  expect_identical(converged2(none, none, none, none, tol = -1), 0L)
  # A NaN length makes the ratio NaN, which never exceeds tol.
  expect_identical(converged2(NaN, 1, 2, 2, tol = 1e-8), 1L)
})

test_that("converge1_ is the same length test on one vector", {
  expect_identical(converged1(numeric(0), numeric(0), tol = 0), 1L)
  expect_identical(converged1(numeric(0), numeric(0), tol = 3), 1L)
  expect_identical(converged1(numeric(0), numeric(0), tol = -1), 0L)
  expect_identical(converged1(c(3, 4), c(4, 3), tol = 0), 1L)
  expect_identical(converged1(c(0.3, 0.4), c(0, 0), tol = 50), 0L)
  expect_identical(converged1(1, 0, tol = 1), 0L)
  expect_identical(converged1(0, 1, tol = 1), 1L)
})

test_that("converge1_ and converge2_ agree with the length ratio recomputed in R", {
  set.seed(21)
  for (rep in 1:30) {
    q <- sample(0:3, 1)
    p <- sample(0:6, 1)
    a <- rnorm(q); a0 <- a + rnorm(q, sd = 1e-3)
    b <- rnorm(p); b0 <- b + rnorm(p, sd = 1e-3)
    d <- abs(sqrt(sum(a^2, b^2)) - sqrt(sum(a0^2, b0^2))) / (sqrt(sum(a0^2, b0^2)) + damping)
    if (d == 0) next
    for (tol in c(d * (1 - 1e-9), d * (1 + 1e-9))) {
      want <- as.integer(d <= tol)
      expect_identical(converged2(a, a0, b, b0, tol), want)
      expect_identical(converged1(c(a, b), c(a0, b0), tol), want)
    }
  }
})

test_that("aucroc_ gives the oriented rank-sum area on hand-worked cases", {
  cases <- list(
    list(y = c(0, 0, 1, 1), s = c(0.1, 0.4, 0.35, 0.8), auc = 0.75),
    list(y = c(0, 0, 1, 1), s = c(0.1, 0.2, 0.8, 0.9), auc = 1),
    list(y = c(0, 0, 1, 1), s = c(0.8, 0.9, 0.1, 0.2), auc = 1),
    list(y = c(0, 1), s = c(0.2, 0.9), auc = 1),
    list(y = c(0, 1), s = c(0.9, 0.2), auc = 1),
    list(y = c(0, 1), s = c(0.5, 0.5), auc = 0.5),
    list(y = c(0, 1, 0, 1, 1), s = rep(0.3, 5), auc = 0.5),
    # Pairs 0.2 > NaN, 0.7 > NaN and 0.7 > 0.5 out of 8: a = 3/8.
    list(y = c(0, 0, 1, 1, 1, 1), s = c(0.2, 0.7, NaN, 0.5, 0.9, 0.95), auc = 0.625),
    # Anything but 0 is class 1; -0 is 0.
    list(y = c(0, 0, 2, -1), s = c(0.1, 0.4, 0.35, 0.8), auc = 0.75),
    list(y = c(0, 0, NaN, 1), s = c(0.1, 0.4, 0.35, 0.8), auc = 0.75),
    list(y = c(-0, 0, 1, 1), s = c(0.1, 0.4, 0.35, 0.8), auc = 0.75)
  )
  for (i in seq_along(cases)) {
    expect_identical(roc(cases[[i]]$y, cases[[i]]$s), cases[[i]]$auc, info = paste("case", i))
  }
  expect_identical(1 / cases[[11]]$y[1], -Inf)  # the fixture really holds -0
})

test_that("aucroc_ is NaN without both classes or with a NaN class-0 score", {
  cases <- list(
    "no rows" = list(y = numeric(0), s = numeric(0)),
    "one row" = list(y = 0, s = 0.4),
    "class 0 only" = list(y = c(0, 0, 0), s = c(0.1, 0.5, 0.2)),
    "class 1 only" = list(y = c(1, 1, 2), s = c(0.1, 0.5, 0.2)),
    "NaN score on class 0" = list(y = c(0, 0, 1, 1), s = c(0.1, NaN, 0.35, 0.8))
  )
  for (case in names(cases)) {
    expect_identical(roc(cases[[case]]$y, cases[[case]]$s), NaN, info = case)
  }
})

test_that("aucroc_ matches a pairwise Mann-Whitney count on tied random scores", {
  set.seed(1234)
  for (rep in 1:40) {
    n <- sample(c(2:12, 50, 200, 1000), 1)
    y <- rbinom(n, 1, runif(1, 0.1, 0.9))
    if (rep %% 5 == 0) y[sample(n, 1)] <- 2
    score <- round(runif(n) + 0.3 * y, sample(0:2, 1))
    if (rep %% 4 == 0) score[sample(which(y != 0), min(2, sum(y != 0)))] <- NaN
    expect_equal(roc(y, score), roc_pairwise(y, score), tolerance = 1e-14,
                 info = paste("rep", rep, "n", n))
  }
})

test_that("every kernel routine is in the dynamic symbol table of varkelt.so", {
  skip_if(Sys.which("nm") == "", "nm is not installed")
  out <- system2("nm", c("-D", "--defined-only", shQuote(vk_dll_path())), stdout = TRUE)
  defined <- sub("^.* ", "", out)
  kernels <- c("fseinx_", "standard_", "grpstd_", "soft_", "converge1_", "converge2_", "aucroc_")
  expect_true(all(kernels %in% defined), info = paste(setdiff(kernels, defined), collapse = " "))
})

# Every internal header stands on its own and leaves the system headers
# that follow it working (a system header included inside a namespace would
# swallow a later include of the same header).
test_that("every source header compiles alone and before the system headers", {
  src <- normalizePath(file.path(test_path(), "..", "..", "src"), mustWork = FALSE)
  skip_if(!dir.exists(file.path(src, "kernels")), "the source tree is not beside the tests")
  cxx <- strsplit(trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX17"),
                                 stdout = TRUE)), " +")[[1]]
  skip_if(!nzchar(Sys.which(cxx[1])), "no C++ compiler")
  headers <- list.files(src, "\\.h$", recursive = TRUE)
  unit <- tempfile(fileext = ".cpp")
  on.exit(unlink(unit))
  for (h in headers) {
    writeLines(c(sprintf('#include "%s"', sub("^include/", "", h)), "#include <cmath>",
                 "#include <vector>", "#if defined(__x86_64__) || defined(__i386__)",
                 "#include <immintrin.h>",
                 '__attribute__((target("avx2"))) __m256d twice(__m256d a) { return _mm256_add_pd(a, a); }',
                 "#endif", "int main() { return 0; }"), unit)
    out <- suppressWarnings(system2(cxx[1], c(cxx[-1], "-fsyntax-only", "-I", shQuote(src),
                                              "-I", shQuote(file.path(src, "include")),
                                              "-I", shQuote(R.home("include")), shQuote(unit)),
                                    stdout = TRUE, stderr = TRUE))
    expect_identical(attr(out, "status"), NULL, label = paste(h, paste(head(out, 3), collapse = " ")))
  }
})
