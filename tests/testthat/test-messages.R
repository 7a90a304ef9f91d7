# The messages a user sees when a fit cannot go on: a setting of the user's
# own (VARKELT_THREADS) or memory that ran out is named as such, an
# interrupt a handler resumed ends the call as "interrupted", a stage at its
# sweep limit is named with what to change, and "please report it" is kept
# for stops the input checks should have prevented.

msg_data <- local({
  set.seed(3)
  x <- matrix(rnorm(40 * 6), 40)
  list(x = x, y = drop(x[, 1:2] %*% c(1, -1)) + rnorm(40), group = rep(1:3, each = 2))
})

with_env_threads <- function(value, expr) {
  old <- Sys.getenv("VARKELT_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
  Sys.setenv(VARKELT_THREADS = value)
  force(expr)
}

env_message <- function(value) {
  paste0("the environment variable VARKELT_THREADS is \"", value, "\", but it must be a whole ",
         "number from 1 to 256 (or unset, to use every available core)")
}

test_that("varkelt() refuses VARKELT_THREADS exactly when the library does, as the user's setting", {
  d <- msg_data
  # A grid straight from the library, which reads the variable itself.
  library_refuses <- function(value) !is.na(vk_error(with_env_threads(value, vk("l2gmcpga_",
    lam = double(2), kap = double(2), coef = double(7 * 2), aic = double(2), bic = double(2),
    df = integer(2), ng = integer(2), spare = integer(2), y = d$y, z = matrix(1, 40, 1),
    x = d$x, n = 40L, q = 1L, p = 6L, G = 3L, sizes = c(2L, 2L, 2L), nkappa = 1L, kappa = 0,
    nlambda = 2L, ratio = 0.1, tol = 1e-6, maxit = 100L))))
  accepted <- c("", "4", " 3", "3 ", "\t2", "+2", "007", "256", "1\t")
  refused <- c("0", "-3", "abc", "2.5", "257", "4x", " ", "3 x", "1e2", "0x10",
               "99999999999999999999")
  for (value in c(accepted, refused)) {
    expect_identical(library_refuses(value), value %in% refused, label = sprintf("'%s'", value))
    seen <- vk_error(with_env_threads(value, varkelt(d$x, d$y, d$group, nlambda = 3)))
    if (value %in% refused) {
      expect_true(startsWith(seen, env_message(value)), label = sprintf("'%s': %s", value, seen))
      expect_false(grepl("report", seen), label = value)
    } else {
      expect_identical(seen, NA_character_, label = sprintf("'%s'", value))
    }
  }
  expect_true(startsWith(vk_error(with_env_threads("abc", cv.varkelt(d$x, d$y, d$group,
    nlambda = 3, nfolds = 3, seed = 1))), env_message("abc")))
  # A count given to the call or as the option takes the variable's place.
  expect_s3_class(with_env_threads("abc", varkelt(d$x, d$y, d$group, nlambda = 3, threads = 2)),
                  "varkelt")
  old <- options(varkelt.threads = 1)
  on.exit(options(old))
  expect_s3_class(with_env_threads("abc", varkelt(d$x, d$y, d$group, nlambda = 3)), "varkelt")
})

test_that("each ending of the library reaches the user with the party to act on it", {
  settings <- list(penalty = "mcp", maxit = 50L, tol = 1e-4, family = "gaussian")
  # An entry's outcome codes (ending, stage, lambda, concavity) and message.
  shown <- function(code, text) vk_error(varkelt:::vk_outcome_stop(code, text, settings))
  report <- "(this should have been caught by the input checks; please report it)"
  cases <- list(
    list(code = c(3, 0, 0, 0), text = "interrupted", exact = "interrupted"),
    list(code = c(5, 0, 0, 0), text = "VARKELT_THREADS must be a whole number from 1 to 256 (it is \"x9\")",
         env = "x9", starts = env_message("x9")),
    list(code = c(4, 0, 0, 0), text = "varkelt: not enough memory for the scratch arrays",
         starts = "varkelt: there was not enough memory for the fit's working arrays. To fix:"),
    list(code = c(2, 1, 3, 1), text = "Lasso solution diverges! \\n",
         starts = "varkelt: the lasso stage did not converge within maxit = 50 sweeps (library message: \"Lasso solution diverges!\")"),
    list(code = c(2, 2, 3, 2), text = "MCP solution diverges!",
         starts = "varkelt: the MCP stage did not converge within maxit = 50 sweeps"),
    list(code = c(2, 3, 0, 0), text = "Diverge of alpha initials!\\n",
         starts = "varkelt: the unpenalized logistic fit did not converge within maxit = 50 sweeps"),
    list(code = c(6, 0, 0, 0), text = "varkelt: internal error", ends = report),
    list(code = c(6, 0, 0, 0), text = "the unpenalized block is rank-deficient (Z'Z is not positive definite)",
         ends = report),
    # The codes decide, not the text.
    list(code = c(6, 0, 0, 0), text = "Lasso solution diverges! \\n", ends = report),
    list(code = c(4, 0, 0, 0), text = "interrupted",
         starts = "varkelt: there was not enough memory"))
  for (case in cases) {
    code <- as.integer(case$code)
    seen <- if (is.null(case$env)) shown(code, case$text) else with_env_threads(case$env, shown(code, case$text))
    if (!is.null(case$exact)) expect_identical(seen, case$exact)
    if (!is.null(case$starts)) {
      expect_true(startsWith(seen, case$starts), label = seen)
      expect_false(grepl("report", seen), label = seen)
    }
    if (!is.null(case$ends)) expect_true(endsWith(seen, report), label = seen)
  }
  expect_null(varkelt:::vk_outcome_stop(c(0L, 0L, 0L, 0L), "", settings))
})

test_that("parallel folds: a worker without varkelt is the workers' library path, an interrupt stays one", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("parallelly")
  # The worker gets this session's library path without the library varkelt
  # was loaded from. Its path is set with .libPaths() on startup, which drops
  # whatever R_LIBS (set by R CMD check, say) would have given it.
  own_library <- normalizePath(dirname(find.package("varkelt")))
  worker_libraries <- setdiff(normalizePath(.libPaths()), own_library)
  skip_if(length(find.package("varkelt", lib.loc = c(worker_libraries, .Library.site, .Library),
                              quiet = TRUE)) > 0,
          "varkelt is also installed in another library the workers use")
  skip_if(length(find.package("future", lib.loc = c(worker_libraries, .Library.site, .Library),
                              quiet = TRUE)) == 0,
          "future is installed only beside varkelt")
  if (length(worker_libraries) == 0) worker_libraries <- .Library
  d <- msg_data
  cl <- parallelly::makeClusterPSOCK(1, rscript_libs = worker_libraries)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE)
  seen <- vk_error(suppressMessages(cv.varkelt(d$x, d$y, d$group, parallel = TRUE, nfolds = 3,
                                               nlambda = 4)))
  expect_match(seen, "^cv.varkelt: the parallel workers could not load varkelt")
  expect_match(seen, "R_LIBS", fixed = TRUE)
  expect_false(grepl("report", seen))

  # What future reports for an interrupt on a worker reaches the caller's
  # handlers as an interrupt, and the call ends "interrupted".
  raised <- structure(class = c("FutureInterruptError", "FutureError", "error", "condition"),
                      list(message = "A future was interrupted", call = NULL))
  heard <- FALSE
  stopped <- vk_error(withCallingHandlers(varkelt:::vk_parallel_stop(raised),
                                          interrupt = function(e) heard <<- TRUE))
  expect_true(heard)
  expect_identical(stopped, "interrupted")
  # Anything else is left to the caller.
  expect_null(varkelt:::vk_parallel_stop(simpleError("some other failure")))
})

test_that("a stage that hits its sweep limit says which stage and what to change", {
  d <- ui_fixture()
  b <- ui_binary_fixture()
  # At the first lambda there is no path to keep.
  msg <- vk_error(varkelt(d$x, d$y, d$group, lambda = 1e-3, maxit = 1))
  expect_match(msg, "the lasso stage did not converge within maxit = 1 sweeps")
  expect_match(msg, "library message: \"Lasso solution diverges!\"", fixed = TRUE)
  expect_match(msg, "increase 'maxit' \\(now 1\\); loosen 'tol' \\(now 0.0001\\)")
  # The full-data path keeps its first lambda (with a warning); the folds
  # keep nothing, which stops the call.
  msg <- vk_error(suppressWarnings(
    cv.varkelt(b$x, b$y, b$group, family = "binomial", maxit = 1, nfolds = 3, seed = 1)))
  expect_match(msg, "did not converge within maxit = 1 sweeps.*separable")
})
