# The input checks of varkelt() and cv.varkelt(): every bad input stops
# before anything is fitted, with a message that names the argument and
# says what it must be.

d <- ui_fixture()
b <- ui_binary_fixture()

test_that("bad inputs stop with a message naming the argument", {
  x <- d$x
  y <- d$y
  g <- d$group
  xna <- x; xna[3, 2] <- NA
  yinf <- y; yinf[5] <- Inf
  ynan <- y; ynan[1] <- NaN
  bf <- factor(rep(c("a", "b", "c"), length.out = d$n))
  cases <- list(
    list(quote(varkelt(matrix("a", 5, 2), 1:5)), "'x' must be a numeric matrix"),
    list(quote(varkelt(data.frame(a = 1:5, b = letters[1:5]), 1:5)), "'x' must be numeric; column\\(s\\) 'b'"),
    list(quote(varkelt(matrix(numeric(0), 0, 3), numeric(0))), "'x' is empty \\(0 rows"),
    list(quote(varkelt(xna, y, g)), "'x' has 1 missing or infinite value.*row 3, column 2"),
    list(quote(varkelt(x, yinf, g)), "'y' has 1 missing or infinite"),
    list(quote(varkelt(x, ynan, g)), "'y' has 1 missing or infinite"),
    list(quote(varkelt(x, y[-1], g)), "'y' has length 79 but 'x' has 80 rows"),
    list(quote(varkelt(x, y, g[-1])), "'group' has length 6 but 'x' has 7 columns"),
    list(quote(varkelt(x, y, replace(g, 2, NA))), "'group' has missing labels"),
    list(quote(varkelt(x, bf, g, family = "binomial")), "exactly two classes.*it has 3"),
    list(quote(varkelt(x, y > 100, g, family = "binomial")), "must have two classes"),
    list(quote(varkelt(x, rep(1:2, 40), g, family = "binomial")), "must be 0/1.*values found: 1, 2"),
    list(quote(varkelt(x, as.character(bf), g)), "'y' must be numeric for family = \"gaussian\""),
    list(quote(varkelt(x, y, g, unpenalized = "nope")), "'unpenalized' names column\\(s\\) not in 'x': 'nope'"),
    list(quote(varkelt(x, y, g, unpenalized = 1:7)), "every column of 'x' is unpenalized"),
    list(quote(varkelt(x, y, g, gamma = 1)), "'gamma' = 1 is outside .*gamma > 1"),
    list(quote(varkelt(x, y, g, penalty = "scad", gamma = c(3, 2))), "'gamma' = 2 is outside .*a = gamma > 2"),
    list(quote(varkelt(x, y, g, penalty = "scad", kappa = 0.6)), "'kappa' = 0.6 is outside"),
    list(quote(varkelt(x, y, g, kappa = -0.1)), "'kappa' = -0.1 is outside"),
    list(quote(varkelt(b$x, b$y, g, family = "binomial", gamma = 3)),
         "'gamma' = 3 is outside .*fixed weight 1/4.*gamma > 4"),
    list(quote(varkelt(b$x, b$y, g, family = "binomial", penalty = "scad", gamma = 5)),
         "'gamma' = 5 is outside .*a = gamma > 5"),
    list(quote(varkelt(x, y, g, gamma = 3, kappa = 0.2)), "either 'gamma' or 'kappa'"),
    list(quote(varkelt(x, y, g, lambda.min = 1.5)), "'lambda.min' .* must lie in \\(0, 1\\)"),
    list(quote(varkelt(x, y, g, nlambda = 0)), "'nlambda' must be a whole number >= 1"),
    list(quote(varkelt(x, y, g, tol = -1)), "'tol' must be a number in \\(0, 1\\)"),
    list(quote(varkelt(x, y, g, lamda.min = 0.1)), "unused argument\\(s\\): lamda.min"),
    list(quote(cv.varkelt(x, y, g, nfolds = 1)), "'nfolds' must be a whole number between 2 and the number of rows \\(80\\)"),
    list(quote(cv.varkelt(x, y, g, nfolds = 81)), "'nfolds' must be a whole number between 2"),
    list(quote(cv.varkelt(x, y, g, foldid = rep(1:4, 10))), "'foldid' has length 40 but there are 80 rows"),
    list(quote(cv.varkelt(x, y, g, foldid = rep(1, 80))), "'foldid' must define at least 2 folds"),
    list(quote(cv.varkelt(b$x, b$y, g, family = "binomial", type.measure = "auc",
                          foldid = replace(rep(1:3, 50), b$y == 1, 1))),
         "fold\\(s\\) 2, 3 of 'foldid' hold only one class"),
    list(quote(cv.varkelt(b$x, b$y, g, family = "binomial",
                          foldid = replace(rep(1:3, 50), b$y == 1, 1))),
         "the training rows of fold 1 \\(the rows outside it\\) hold only one class of y"),
    list(quote(cv.varkelt(b$x[1:30, ], c(rep(1, 4), rep(0, 26)), g, family = "binomial", nfolds = 5,
                          type.measure = "auc.turned")),
         "'nfolds' = 5 exceeds .*smaller class of y \\(4\\)"),
    list(quote(varkelt(y ~ ., data = data.frame(y = y, a = replace(x[, 1], 2, NA)), na.action = na.pass)),
         "'data' has missing or infinite values in variable\\(s\\) 'a'"),
    list(quote(varkelt(x, rep(3.5, 80), g)), "'y' has no spread \\(every value is 3.5\\)"),
    list(quote(varkelt(x, rep(0, 80), g, intercept = FALSE)), "'y' is 0 in every row"),
    list(quote(varkelt(x, y, g, tol = 1e10)), "'tol' must be a number in \\(0, 1\\)"),
    list(quote(varkelt(x, y, g, unpenalized = c(1, NA))), "'unpenalized' has missing values"),
    list(quote(varkelt(x, y, g, unpenalized = c(TRUE, NA, rep(FALSE, 5)))), "'unpenalized' has missing values"),
    list(quote(cv.varkelt(x, y, g, seed = 1.2)), "'seed' must be one whole number"),
    list(quote(cv.varkelt(x, y, g, foldid = rep(1:4, 20), nfolds = 5)),
         "'foldid' defines 4 folds but 'nfolds' is 5"),
    list(quote(varkelt(x, y, g, nlambda = 2^30, gamma = c(3, 2))),
         "the grid has 3,221,225,472 points .*lower 'nlambda'"),
    list(quote(varkelt(x, y, g, nlambda = 1e9)), "would take 238 GiB .*lower 'nlambda'")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
})
