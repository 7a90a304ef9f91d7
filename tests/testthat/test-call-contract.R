# The contract of the .Call entries with the R side: the grid and fold
# entries read a named settings list, refusing a missing, mistyped or
# unknown entry by its name; every .Call the R code makes is registered; and
# the codes R reads from the library at load are the ones its entries hand
# back.

cc_problem <- local({
  set.seed(7)
  n <- 40L
  x <- matrix(rnorm(n * 6), n)
  list(x = x, y = drop(x[, 1:2] %*% c(1, -1)) + rnorm(n), n = n)
})

cc_settings <- function(...) {
  d <- cc_problem
  s <- list(method = "l1gmcpga_", y = d$y, z = matrix(1, d$n, 1), column = 1:6,
            centre = colMeans(d$x), sizes = c(2L, 2L, 2L), kappa = c(0, 1/3), nlambda = 3L,
            ratio = 0.1, tol = 1e-6, maxit = 1000L, saturation = 0, cross = FALSE, chain = 0L)
  utils::modifyList(s, list(...))
}

test_that("a malformed settings list is refused with a message naming the entry", {
  d <- cc_problem
  grid <- function(settings, x = d$x) .Call("vkgrid_call", x, settings, PACKAGE = "varkelt")
  expect_identical(grid(cc_settings())$outcome, c(0L, 0L, 0L, 0L))
  without <- function(name) {
    s <- cc_settings()
    s[[name]] <- NULL
    s
  }
  cases <- list(
    list(without("maxit"), "settings entry 'maxit' must be one integer"),
    list(cc_settings(maxit = 1000), "settings entry 'maxit' must be one integer"),
    list(cc_settings(maxit = NA_integer_), "settings entry 'maxit' must be one integer"),
    list(cc_settings(tol = 1L), "settings entry 'tol' must be one double"),
    list(without("method"), "settings entry 'method' must be one string"),
    list(cc_settings(cross = NA), "settings entry 'cross' must be TRUE or FALSE"),
    list(cc_settings(chain = 2L), "settings entry 'chain' must be one integer from 0 to 1 (it is 2)"),
    list(cc_settings(nlambda = 0L), "settings entry 'nlambda' must be one integer from 1 to"),
    list(cc_settings(y = as.integer(d$y)), "settings entry 'y' must be a double vector of one element or more"),
    list(cc_settings(z = rep(1, d$n)), "settings entry 'z' must be a double matrix of 40 rows"),
    list(cc_settings(column = as.double(1:6)), "settings entry 'column' must be an integer vector"),
    list(cc_settings(centre = 1:5 + 0), "settings entry 'centre' must be a double vector of 6 elements, or none"),
    list(cc_settings(lambda = c(1, 0.5)), "settings entry 'lambda' must be a double vector of 3 elements, or none"),
    list(cc_settings(weight = rep(1, d$n - 1)), "settings entry 'weight' must be a double vector of 40 elements, or none"),
    list(cc_settings(weight = replace(rep(1, d$n), 3, 0)), "settings entry 'weight' must hold positive, finite weights"),
    list(cc_settings(multiplier = c(1, 1)), "settings entry 'multiplier' must be a double vector of 3 elements, or none"),
    list(cc_settings(rows = rep(50L, d$n)), "settings entry 'rows' holds a row number out of range (1 to 40)"),
    list(cc_settings(column = c(1:5, 7L)), "settings entry 'column' holds a column number out of range (1 to 6)"),
    # A misspelt optional entry would otherwise be dropped without a word.
    list(cc_settings(wieght = rep(1, d$n)), "unknown settings entry 'wieght'"),
    list(c(cc_settings(), list(maxit = 10L)), "settings entry 'maxit' is given twice"),
    list(unname(cc_settings()), "the settings must be a named list"))
  for (case in cases)
    expect_error(grid(case[[1]]), paste0("vkgrid_call: ", case[[2]]), fixed = TRUE,
                 label = case[[2]])
  # x itself: its rows are the fit's unless the settings choose them.
  expect_error(grid(cc_settings(), rbind(d$x, d$x)),
               "vkgrid_call: x has 80 rows, not n = 40: give the rows the fit uses in settings entry 'rows'",
               fixed = TRUE)
  expect_identical(grid(cc_settings(rows = d$n + seq_len(d$n)), rbind(d$x, d$x))[c("coef", "df")],
                   grid(cc_settings())[c("coef", "df")])
  expect_error(grid(cc_settings(), as.data.frame(d$x)), "vkgrid_call: x must be a double matrix",
               fixed = TRUE)
})

test_that("the sparse grid and the folds read their settings by name too", {
  skip_if_not_installed("Matrix")
  d <- cc_problem
  s <- Matrix::Matrix(d$x * (abs(d$x) > 0.5), sparse = TRUE)
  sparse <- function(settings, x = s) .Call("vksparse_grid_call", x, settings, PACKAGE = "varkelt")
  # The same list as the dense grid's, on the same numbers.
  dense <- .Call("vkgrid_call", as.matrix(s), cc_settings(centre = Matrix::colMeans(s)),
                 PACKAGE = "varkelt")
  fit <- sparse(cc_settings(centre = Matrix::colMeans(s)))
  expect_identical(fit$outcome, c(0L, 0L, 0L, 0L))
  expect_identical(fit$df, dense$df)
  expect_lt(max(abs(fit$coef - dense$coef)), 1e-10)
  # Row weights read from the same list as the dense grid's.
  weighted <- cc_settings(centre = Matrix::colMeans(s), weight = rep(c(0.5, 1.5), length.out = d$n))
  expect_lt(max(abs(sparse(weighted)$coef -
                    .Call("vkgrid_call", as.matrix(s), weighted, PACKAGE = "varkelt")$coef)), 1e-10)
  cases <- list(
    list(cc_settings(maxit = NULL), "settings entry 'maxit' must be one integer"),
    list(cc_settings(cross = TRUE), "settings entry 'cross' must be FALSE: a sparse x has no cross-product form"),
    list(cc_settings(rows = rev(seq_len(d$n))), "rows must be increasing row numbers"))
  for (case in cases)
    expect_error(sparse(case[[1]]), paste0("vksparse_grid_call: ", case[[2]]), fixed = TRUE,
                 label = case[[2]])
  expect_error(sparse(cc_settings(), d$x),
               "vksparse_grid_call: x must be a sparse matrix of class \"dgCMatrix\"", fixed = TRUE)

  fold <- list(rows = 1:30, held = 31:40, column = 1:6, centre = double(0), sizes = c(2L, 2L, 2L),
               y = d$y[1:30], z = matrix(1, 30, 1), yheld = d$y[31:40], zheld = matrix(1, 10, 1),
               xheld = double(0), multiplier = double(0), weight = double(0), offset = double(0),
               wheld = double(0), oheld = double(0))
  folds <- function(settings) .Call("vkfolds_call", d$x, list(fold), settings, PACKAGE = "varkelt")
  shared <- list(method = "l1gmcpga_", measure = 0L, maxit = 1000L, tol = 1e-6, chain = 0L,
                 lambda = c(1, 0.5), kappa = c(0, 1/3))
  expect_identical(folds(shared)$outcome, c(0L, 0L, 0L, 0L))
  expect_error(folds(shared[-2]), "vkfolds_call: settings entry 'measure' must be one integer",
               fixed = TRUE)
  expect_error(folds(utils::modifyList(shared, list(chain = 3L))),
               "vkfolds_call: settings entry 'chain' must be one integer from 0 to 1 (it is 3)",
               fixed = TRUE)
  expect_error(folds(c(shared, list(count = 1L))), "vkfolds_call: unknown settings entry 'count'",
               fixed = TRUE)
  # The same fold read from the sparse matrix: its rows must be increasing.
  sparse_folds <- function(fold) .Call("vkfolds_call", s, list(fold), shared, PACKAGE = "varkelt")
  dense_fold <- .Call("vkfolds_call", as.matrix(s), list(fold), shared, PACKAGE = "varkelt")
  expect_lt(max(abs(sparse_folds(fold)$score - dense_fold$score)), 1e-10)
  expect_error(sparse_folds(utils::modifyList(fold, list(held = 40:31))),
               "vkfolds_call: the held-out rows of fold 1 must be increasing for a sparse x",
               fixed = TRUE)
})

test_that("every .Call of the R code is registered, with the arguments it is given", {
  registered <- getDLLRegisteredRoutines("varkelt")$.Call
  counts <- vapply(registered, function(r) r$numParameters, 0L)
  names(counts) <- vapply(registered, function(r) r$name, "")
  code <- unlist(lapply(ls(asNamespace("varkelt"), all.names = TRUE), function(name) {
    f <- get(name, envir = asNamespace("varkelt"))
    if (is.function(f)) deparse(f)
  }))
  called <- unique(unlist(regmatches(code, gregexpr("(?<=\\.Call\\(\")\\w+|(?<=vk_dotcall\\(\")\\w+",
                                                    code, perl = TRUE))))
  expect_true(length(called) >= 8)
  expect_true(all(called %in% names(counts)), label = paste(setdiff(called, names(counts)), collapse = ", "))
  # The grids and the folds take their settings as one list.
  expect_identical(counts[c("vkgrid_call", "vksparse_grid_call", "vkfolds_call", "vkcodes_call")],
                   c(vkgrid_call = 2L, vksparse_grid_call = 2L, vkfolds_call = 3L, vkcodes_call = 0L))
})

test_that("the codes read at load are those the library's entries hand back", {
  codes <- .Call("vkcodes_call", PACKAGE = "varkelt")
  expect_identical(varkelt:::vk_ending, codes$ending)
  expect_identical(varkelt:::vk_stage, codes$stage)
  # Each code once, and every name the R side's tables use among them.
  for (set in codes) expect_false(anyDuplicated(set) > 0 || anyDuplicated(names(set)) > 0)
  measures <- vapply(varkelt:::vk_measures, `[[`, "", "code")
  expect_true(all(measures %in% names(codes$measure)))
  # The endings as the entries report them: a grid that runs out of sweeps,
  # one that saturates and one whose method is unknown.
  grid <- function(...) .Call("vkgrid_call", cc_problem$x, cc_settings(...), PACKAGE = "varkelt")$outcome
  expect_identical(grid(maxit = 1L)[1:2], unname(c(codes$ending["sweep.limit"], codes$stage["lasso"])))
  expect_identical(grid(saturation = 0.99)[1], unname(codes$ending["saturated"]))
  expect_identical(grid(method = "none_")[1], unname(codes$ending["input"]))
})
