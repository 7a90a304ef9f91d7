# Hostile numbers: NaN and Inf in the data and the tuning values, concavity
# values at and beyond their range, lambda ratios of 0 and 1, sweep limits
# of 0 and below, tolerances of 0, below 0, NaN and Inf, and degenerate
# shapes. Every call goes through the guarded caller of helper-contracts.R,
# so each case also checks that inputs and unread slots come back untouched
# and that nothing is written past an output's length.

set_values <- function(...) {
  new <- list(...)
  function(v) {
    v[names(new)] <- new
    v
  }
}
poke <- function(field, index, value) {
  function(v) {
    v[[field]][index] <- value
    v
  }
}
expect_contract <- function(run, label) {
  expect_identical(run$problems, NULL, label = label)
}
expect_completes <- function(run, label) {
  expect_contract(run, label)
  expect_identical(run$stopped, NULL, label = label)
}
expect_stops <- function(run, pattern, label, fixed = FALSE) {
  expect_contract(run, label)
  expect_true(is.character(run$stopped), label = label)
  expect_match(run$stopped %||% "", pattern, fixed = fixed, label = label)
}
`%||%` <- function(a, b) if (is.null(a)) b else a

drivers <- c("l2gmcpga_", "l1gscadga_", "l2gscadbi_", "l1gmcpbi_")
penalized_rows <- function(run, q, p) {
  matrix(run$out$coef, q + p)[q + seq_len(p), , drop = FALSE]
}

test_that("NaN in the response propagates to every lambda and criterion", {
  for (name in drivers) {
    # An infinite response is a value like any other for the linear model;
    # the logistic model refuses it with the values outside [0, 1].
    logistic <- ct_routines[[name]]$model == "bi"
    for (bad in if (logistic) NaN else c(NaN, Inf)) {
      label <- paste(name, bad)
      run <- ct_run(name, "singletons", poke("y", 5, bad))
      expect_completes(run, label)
      expect_false(any(is.finite(run$out$lamout)), label = label)
      expect_false(any(is.finite(run$out$aic)) || any(is.finite(run$out$bic)), label = label)
    }
  }
})

test_that("NaN and Inf in the blocks stop with the block's message or propagate", {
  for (name in drivers) {
    norm <- ct_routines[[name]]$norm
    for (bad in c(NaN, Inf)) {
      label <- paste(name, bad)
      # Column 1 is group 1, a group of one column.
      run <- ct_run(name, "singletons", poke("x", 5, bad))
      if (norm == 2) {
        expect_stops(run, "^group 1 of the penalized block ", label)
      } else {
        expect_completes(run, label)
        after_first <- -seq_len(ct_shapes$singletons$nkappa)
        expect_true(all(is.nan(run$out$aic[after_first])), label = label)
      }
      # A non-finite unpenalized column makes Z'Z unusable.
      run <- ct_run(name, "typical", function(v) { v$z[7, 2] <- bad; v })
      expect_stops(run, "^the unpenalized block ", label)
    }
  }
  # A NaN column scale carries NaN into that column's coefficients at every
  # grid point, including the unpenalized fit at lambda max.
  run <- ct_run("l1gscadga_", "singletons", poke("x", 5, NaN))
  expect_true(all(is.nan(penalized_rows(run, 1, 3)[1, ])))
})

test_that("lambda ratios of 0, 1, above 1, negative and NaN give their lambda grids", {
  for (name in drivers) {
    s <- ct_shapes$singletons
    ratio_of <- function(r) ct_run(name, "singletons", set_values(ratio = r, tol = 1e-10))
    base <- ratio_of(0.5)
    lmax <- base$out$lamout[1]
    per_lambda <- function(v) v[seq(1, length(v), by = s$nkappa)]

    run <- ratio_of(0)
    expect_completes(run, name)
    expect_identical(per_lambda(run$out$lamout), c(lmax, 0, 0))

    for (r in c(1, 2, Inf)) {
      run <- ratio_of(r)
      expect_completes(run, paste(name, r))
      lambda <- per_lambda(run$out$lamout)
      expect_equal(lambda, lmax * c(1, r^0.5, r), tolerance = 1e-14, label = paste(name, r))
      # At and above lambda max nothing enters (up to rounding at lmax itself).
      expect_lt(max(abs(penalized_rows(run, s$q, 3))), 1e-10, label = paste(name, r))
    }

    for (r in c(-1, NaN)) {
      run <- ratio_of(r)
      expect_completes(run, paste(name, r))
      expect_true(all(is.nan(per_lambda(run$out$lamout)[-1])), label = paste(name, r))
    }
  }

  # At lambda 0 the linear lasso is least squares on the caller's columns.
  run <- ct_run("l2gmcpga_", "singletons", set_values(ratio = 0, tol = 1e-12))
  v <- ct_values(ct_routines$l2gmcpga_, "singletons")
  ls <- qr.coef(qr(cbind(v$z, v$x)), v$y)
  coef <- matrix(run$out$coef, 4)
  expect_equal(coef[, 3], unname(ls), tolerance = 1e-8)
})

test_that("concavity values beyond their range, and a NaN lasso entry, reach the outputs as they are", {
  for (name in drivers) {
    # The first concavity value stands for the lasso and is never read.
    for (kappa in list(c(NaN, 0.1), c(0, Inf), c(0, -1), c(0, 1), c(0, 0.25))) {
      label <- paste(name, paste(kappa, collapse = " "))
      run <- ct_run(name, "singletons", set_values(kappa = kappa))
      expect_completes(run, label)
      expect_true(ct_same(run$out$kapout, rep(kappa, 3)), label = label)
    }
  }
})

# One sweep (the largest tolerance accepts the first) on four rows with orthogonal +-1
# columns, orthogonal to the intercept: every coefficient sees z = z_true
# exactly, so the result is the rule's value at z_true.
hadamard <- cbind(c(1, -1, 1, -1), c(1, 1, -1, -1))
one_sweep <- function(name, z_true, lambda, kappa) {
  k <- length(z_true)
  x <- hadamard[, seq_len(k), drop = FALSE]
  y <- drop(x %*% z_true)
  logistic <- ct_routines[[name]]$model == "bi"
  values <- list(alpha = 0, beta = numeric(k), w = rep(0.25, 4), lambda = lambda, kappa = kappa,
                 y = y, z = rep(1, 4), x = x, n = 4L, q = 1L, p = k, G = 1L, sizes = k,
                 first = 1L, last = k, tol = .Machine$double.xmax, maxit = 1L)
  if (logistic) values$eta <- numeric(4) else values$r <- y
  routine <- ct_routines[[name]]
  run <- ct_call(routine, values, ct_canary_sets$nan, ct_shape_env(values))
  list(problems = run$problems, stopped = run$stopped, beta = run$outputs$beta$value)
}

test_that("concavity values at or beyond the end of their range give the rule's value", {
  # The logistic fixture: y = X z_true with beta = 0 and eta = 0 gives
  # res = y - 1/2, so z = z_true and the lasso value is 4 soft(z, level).
  cases <- list(
    # 2-norm linear, t = 5 > 2c, c = sqrt(2): MCP with kappa >= 1 or
    # negative keeps z; SCAD with kappa = 0 (v infinite) reaches its
    # middle formula with an infinite v: NaN; kappa = 1/2 keeps z
    list("l2lmga_", c(3, 4), 1, 2, c(3, 4)),
    list("l2lmga_", c(3, 4), 1, -1, c(3, 4)),
    list("l2scadga_", c(3, 4), 1, 0, c(NaN, NaN)),
    list("l2scadga_", c(3, 4), 1, 0.5, c(3, 4)),
    list("l2scadga_", c(3, 4), 1, -1, c(3, 4)),
    # 1-norm linear, one column: MCP with kappa = 1 divides soft(z, h) = 0
    # by 1 - kappa = 0 below the knot, and keeps z above it
    list("l1lmga_", 0.5, 1, 1, NaN),
    list("l1lmga_", 2, 1, 1, 2),
    list("l1scadga_", 3, 1, 0, NaN),
    list("l1scadga_", 1.5, 1, 0, 0.5),
    # 1-norm logistic, one column: MCP with kappa = 0.25 divides by
    # 0.25 - kappa = 0 below |z| = L, keeps 4 z from there
    list("l1lmbi_", 0.25, 0.5, 0.25, NaN),
    list("l1lmbi_", 0.75, 0.5, 0.25, 3),
    # 2-norm logistic SCAD with kappa = 0.2 (a = 5) never reaches the rows
    # that divide by a - 5: c = 0.2 sqrt(2), soft rule for c < v <= 1.25 c,
    # 4 z above
    list("l2scadbi_", c(0.18, 0.24), 0.2, 0.2, 4 * (1 - 0.2 * sqrt(2) / 0.3) * c(0.18, 0.24)),
    list("l2scadbi_", c(0.3, 0.4), 0.2, 0.2, c(1.2, 1.6))
  )
  for (case in cases) {
    label <- sprintf("%s z (%s) lambda %g kappa %g", case[[1]], paste(case[[2]], collapse = ", "),
                     case[[3]], case[[4]])
    got <- one_sweep(case[[1]], case[[2]], case[[3]], case[[4]])
    expect_identical(got$problems, character(0), label = label)
    expect_null(got$stopped, label = label)
    expect_equal(got$beta, case[[5]], tolerance = 1e-14, label = label)
  }
})

# Without an unpenalized block, a stage above lambda max repeats its start
# exactly: the first sweep converges for any tolerance of 0 or more.
above_lambda_max <- function(name, tol = 1e-6, maxit = 3L) {
  ct_run(name, "no_unpenalized", set_values(lambda = 1e3, tol = tol, maxit = maxit))
}

test_that("sweep limits of 0 and below still run one sweep", {
  messages <- c(ini = "Lasso solution diverges! \\n", lm = "MCP solution diverges!",
                scad = "MCP solution diverges!")
  for (name in c("l2iniga_", "l1lmga_", "l2scadbi_", "l1inibi_")) {
    kind <- sub("^l[12](ini|lm|scad).*$", "\\1", name)
    for (maxit in c(0L, -5L)) {
      label <- paste(name, maxit)
      expect_completes(above_lambda_max(name, maxit = maxit), label)
      expect_stops(ct_run(name, "no_unpenalized", set_values(maxit = maxit)), messages[[kind]],
                   label, fixed = TRUE)
    }
  }
  for (name in c("l2maxbi_", "l1maxbi_")) {
    expect_stops(ct_run(name, "typical", set_values(maxit = 0L)),
                 "Diverge of alpha initials!\\n", name, fixed = TRUE)
  }
  for (name in drivers) {
    expect_stops(ct_run(name, "typical", set_values(maxit = 1L)), "diverges|Diverge", name)
  }
})

test_that("tolerances of 0 and below 0", {
  for (name in c("l2iniga_", "l1scadga_", "l2lmbi_", "l1inibi_")) {
    # The lengths repeat exactly: tol = 0 converges, a negative tol never does.
    run <- above_lambda_max(name, tol = 0)
    expect_completes(run, name)
    expect_identical(run$out$beta, double(length(run$out$beta)))
    expect_stops(above_lambda_max(name, tol = -1e-3), "diverges!", name, fixed = TRUE)
  }
})

test_that("degenerate shapes stop with the library's messages or complete", {
  for (name in c(drivers, "bfl2gmcpgalm_", "cvl2gscadga_", "cvl1gmcpbi_")) {
    run <- ct_run(name, "typical", set_values(sizes = c(3L, 2L, 2L)))
    expect_stops(run, "^group 3 ", name)
    run <- ct_run(name, "typical", set_values(sizes = c(3L, -2L, 5L)))
    expect_stops(run, "^group 2 ", name)
    # An empty group is carried; columns outside every group are refused.
    expect_completes(ct_run(name, "typical", set_values(sizes = c(3L, 0L, 2L, 1L), G = 4L)), name)
    expect_stops(ct_run(name, "typical", set_values(sizes = c(3L, 2L), G = 2L)),
                 "^the group sizes add up to 5 but the penalized block has 6 columns", name)
    expect_stops(ct_run(name, "typical", set_values(sizes = integer(0), G = 0L)),
                 "^the group sizes add up to 0 but the penalized block has 6 columns", name)
  }
  # An empty grid has nothing to return: the call stops, naming the count.
  for (name in c("l2gmcpga_", "bfl1gscadbi_", "bfl2gmcpgalm_", "l2cvscadga_", "l1cvbi_",
                 "cvl1gscadga_", "cvl2gmcpbi_")) {
    for (empty in list(list(nlambda = 0L, lambda = numeric(0)),
                       list(nlambda = -3L, lambda = numeric(0)),
                       list(nkappa = 0L, kappa = numeric(0)),
                       list(nkappa = -1L, kappa = numeric(0)))) {
      count <- names(empty)[1]
      run <- ct_run(name, "typical", function(v) { v[names(empty)] <- empty; v$N <- 0L; v })
      expect_stops(run, sprintf("%s must be at least 1 (it is %d)", count, empty[[1]]),
                   paste(name, count, empty[[1]]), fixed = TRUE)
    }
  }
})

test_that("group sizes whose running sum leaves the range of an int stop before any index", {
  big <- .Machine$integer.max
  for (name in c("fseinx_", drivers, "bfl2gmcpgalm_", "bfl1gscadbi_", "cvl2gscadga_",
                 "cvl1gmcpbi_")) {
    expect_stops(ct_run(name, "typical", set_values(sizes = c(3L, big, 1L))),
                 "the group sizes add up to 2147483650 by group 2, beyond the range", name,
                 fixed = TRUE)
    expect_stops(ct_run(name, "typical", set_values(sizes = c(big, 0L, 0L))),
                 "group 2 would start at column 2147483648, beyond the range", name,
                 fixed = TRUE)
  }
  expect_stops(ct_run("fseinx_", "typical", set_values(sizes = c(-big, -2L, 1L))),
               "the group sizes add up to -2147483649 by group 2", "fseinx_", fixed = TRUE)
  # Up to the largest int the table is formed.
  run <- ct_run("fseinx_", "typical", set_values(sizes = c(big - 2L, 1L, 1L)))
  expect_completes(run, "fseinx_")
  expect_identical(run$out$last, c(big - 2L, big - 1L, big))
  expect_identical(run$out$first, c(1L, big - 1L, big))
})

test_that("no rows, or a fold with no training rows, stops with a block's message", {
  for (name in c(drivers, "bfl2gmcpgalm_", "cvl2gscadga_", "cvl1gmcpbi_")) {
    run <- ct_run(name, "typical", function(v) {
      v$n <- 0L; v$y <- numeric(0); v$z <- v$z[0, ]; v$x <- v$x[0, ]; v$foldid <- integer(0); v
    })
    expect_stops(run, "penalized block|unpenalized block", name)
  }
  for (name in c("cvl2gmcpga_", "cvl1gscadbi_")) {
    run <- ct_run(name, "typical", set_values(K = 1L, foldid = rep(1L, 60)))
    expect_stops(run, "penalized block|unpenalized block", name)
  }
})

test_that("no columns at all (q = p = 0): fold evaluators and drivers complete", {
  no_columns <- function(v) {
    v[c("p", "G")] <- list(0L, 0L)
    v[c("sizes", "first", "last")] <- list(integer(0))
    v$x <- v$x[, 0, drop = FALSE]
    if (!is.null(v$xheld)) v$xheld <- v$xheld[, 0, drop = FALSE]
    v
  }
  for (name in c("l2cvga_", "l1cvscadbi_", "cvl2gmcpga_", "cvl1gscadbi_")) {
    run <- ct_run(name, "no_unpenalized", no_columns)
    expect_completes(run, name)
  }
})

test_that("negative counts stop with a message and write nothing outside the outputs", {
  # The arrays keep the sizes of the valid shape; only the count is wrong.
  cases <- list(
    list("l2maxga_", "n"), list("l1maxbi_", "n"), list("l1gmcpga_", "n"), list("cvl1gmcpbi_", "n"),
    list("l1cvga_", "ntrain"), list("l2gmcpga_", "q"), list("bfl1gscadbi_", "q"),
    list("l2cvbi_", "q"), list("cvl2gscadga_", "q")
  )
  for (case in cases) {
    routine <- ct_routines[[case[[1]]]]
    values <- ct_values(routine, "typical")
    env <- ct_shape_env(values)
    for (bad in c(-1L, -100000L)) {
      label <- paste(case[[1]], case[[2]], bad)
      values[[case[[2]]]] <- bad
      run <- ct_call(routine, values, ct_canary_sets$nan, env)
      expect_identical(run$problems, character(0), label = label)
      expect_true(is.character(run$stopped), label = label)
      expect_false(grepl("BLAS/LAPACK", run$stopped %||% ""), label = label)
    }
  }
})

test_that("fold numbers outside 1..K and held-out NaN", {
  for (name in c("cvl2gscadga_", "cvl1gmcpbi_")) {
    run <- ct_run(name, "typical", function(v) {
      v$foldid[1:5] <- c(-1L, 99L, NA, 0L, .Machine$integer.max); v
    })
    expect_completes(run, name)
  }
  # A NaN held-out response: class 1 for the ROC area, NaN for the error.
  run <- ct_run("l2cvga_", "singletons", poke("yheld", 2, NaN))
  expect_completes(run, "l2cvga_")
  expect_true(all(is.nan(run$out$score)))
  run <- ct_run("l1cvscadbi_", "singletons", poke("yheld", 2, NaN))
  expect_completes(run, "l1cvscadbi_")
  expect_false(anyNA(run$out$score))
})

test_that("kernels take NaN and Inf without writing outside their outputs", {
  cases <- list(
    list("aucroc_", poke("score", 3, NaN)), list("aucroc_", poke("y", 3, NaN)),
    list("aucroc_", poke("score", 3, Inf)),
    list("standard_", poke("x", 1, NaN)), list("standard_", poke("x", 1, Inf)),
    list("standard_", function(v) { v$x[] <- 0; v }),
    list("converge2_", poke("a", 1, NaN)), list("converge2_", poke("b0", 1, Inf)),
    list("converge1_", poke("w", 1, NaN)), list("soft_", set_values(z = Inf, t = Inf))
  )
  for (case in cases) {
    expect_completes(ct_run(case[[1]], "typical", case[[2]]), case[[1]])
  }
  # grpstd_ stops rather than return a factor of a non-finite group.
  expect_stops(ct_run("grpstd_", "typical", poke("x", 1, NaN)), "^grpstd: ", "grpstd_")
  # soft_ leaves its output as it was when no comparison holds: a NaN value
  # or a NaN threshold.
  for (edit in list(set_values(z = NaN), set_values(t = NaN))) {
    run <- ct_run("soft_", "typical", edit)
    expect_identical(run$problems, "out: 1 of 1 entries left unwritten")
  }
})

# Values no fit can use. Each row: routine, shape, the arguments to set
# (`set`) or one entry to change (`poke`: argument, index, value), and the
# message the host sees. The rows run in a child R process, so that a crash
# fails the test with the row that caused it instead of ending the session.
stop_case <- function(name, pattern, shape = "typical", set = NULL, poke = NULL) {
  list(name = name, shape = shape, set = set, poke = poke, pattern = pattern)
}
stop_cases <- c(
  # A NaN or infinite tolerance accepts the first sweep, whatever it did.
  unlist(lapply(c("l2gmcpga_", "l1gmcpbi_", "l2iniga_", "l1scadbi_", "l2maxbi_", "l1cvga_",
                  "cvl2gmcpbi_", "bfl1gscadga_"), function(name) list(
    stop_case(name, "^tol must be a finite number \\(it is NaN\\)$", set = list(tol = NaN)),
    stop_case(name, "^tol must be a finite number \\(it is Inf\\)$", set = list(tol = Inf)))),
    recursive = FALSE),
  # A NaN concavity value matches no comparison of its rule.
  lapply(c("l1gscadga_", "l1gmcpbi_", "l2gmcpga_", "cvl1gmcpga_", "bfl2gmcpgalm_", "l1cvbi_",
           "l2cvscadga_"), function(name)
    stop_case(name, "^kappa\\[2\\] is NaN: every concavity value after the first must be a number$",
              set = list(kappa = c(0, NaN, 0.05)))),
  lapply(c("l1lmga_", "l1scadga_", "l2lmga_", "l1lmbi_", "l2scadbi_"), function(name)
    stop_case(name, "^kappa is NaN: a concavity value must be a number$", set = list(kappa = NaN))),
  # Lambda values of the caller: a number of at least 0.
  lapply(c("l1cvga_", "l1cvbi_", "l2cvscadga_", "l2cvbi_"), function(name)
    stop_case(name, "^lambda\\[2\\] must be a number of at least 0 \\(it is NaN\\)$",
              poke = list("lambda", 2, NaN))),
  list(stop_case("l1cvscadga_", "^lambda\\[1\\] must be a number of at least 0 \\(it is -1\\)$",
                 poke = list("lambda", 1, -1))),
  lapply(c("l2iniga_", "l1lmbi_", "l1scadga_"), function(name)
    stop_case(name, "^lambda must be a number of at least 0 \\(it is -0.5\\)$",
              set = list(lambda = -0.5))),
  # No fold at all: the mean of no scores would still select a grid point.
  unlist(lapply(c("cvl2gscadga_", "cvl1gmcpbi_"), function(name) lapply(c(0L, -2L), function(K)
    stop_case(name, sprintf("^K must be at least 1 \\(it is %d\\)$", K), set = list(K = K)))),
    recursive = FALSE),
  # Group tables that do not match their sizes, or leave columns out.
  lapply(c("l2lmga_", "l1inibi_", "l2maxga_", "l1maxbi_", "l2cvga_", "l1cvscadbi_"), function(name)
    stop_case(name, paste0("^group 1 has index table entry first 1, last 3, which does not match ",
                           "its size 2 \\(first 1, last 2\\)$"), set = list(sizes = c(2L, 3L, 1L)))),
  lapply(c("l2iniga_", "l2cvbi_", "l1gscadbi_", "bfl2gmcpga_"), function(name)
    stop_case(name, "^the group sizes add up to 5 but the penalized block has 6 columns",
              set = list(sizes = c(3L, 2L), G = 2L, first = c(1L, 4L), last = c(3L, 5L)))),
  # A logistic response outside [0, 1] has no maximum likelihood fit.
  lapply(c("l2maxbi_", "l1gmcpbi_", "cvl2gscadbi_", "bfl1gmcpbi_", "l2cvscadbi_"),
    function(name) stop_case(name, paste0("^the response must lie between 0 and 1 for the ",
                                          "logistic model \\(row 5 is 2\\)$"),
                             poke = list("y", 5, 2))),
  list(stop_case("l2gscadbi_", "\\(row 3 is -Inf\\)$", poke = list("y", 3, -Inf))),
  # Non-finite values in the unpenalized block are named as such.
  lapply(c("l2maxga_", "l1maxbi_", "l2gmcpga_", "cvl1gscadbi_"), function(name)
    stop_case(name, paste0("^the unpenalized block has a non-finite value \\(NaN or Inf\\) in ",
                           "row 7, column 2$"), poke = list("z", 67, NaN))),
  list(stop_case("grpstd_", "^grpstd: the group has non-finite values \\(NaN or Inf\\)$",
                 poke = list("x", 4, Inf)))
)

run_stop_cases <- function(cases) {
  dir <- tempfile("hostile")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(cases, file.path(dir, "cases.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    'args <- commandArgs(trailingOnly = TRUE)',
    '.libPaths(c(args[1], .libPaths()))',
    'for (f in c("helper-varkelt.R", "helper-catalogue.R", "helper-contracts.R")) sys.source(file.path(args[2], f), envir = globalenv())',
    'cases <- readRDS(file.path(args[3], "cases.rds"))',
    'out <- lapply(cases, function(k) {',
    '  edit <- function(v) {',
    '    v[names(k$set)] <- k$set',
    '    if (!is.null(k$poke)) v[[k$poke[[1]]]][k$poke[[2]]] <- k$poke[[3]]',
    '    v',
    '  }',
    '  r <- ct_run(k$name, k$shape, edit)',
    '  r[c("problems", "stopped")]',
    '})',
    'saveRDS(out, file.path(args[3], "out.tmp"))',
    'file.rename(file.path(args[3], "out.tmp"), file.path(args[3], "out.rds"))'), script)
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(script), shQuote(dirname(find.package("varkelt"))),
                      shQuote(normalizePath(test_path())), shQuote(dir)),
                    stdout = FALSE, stderr = FALSE)
  out <- file.path(dir, "out.rds")
  list(status = status, out = if (file.exists(out)) readRDS(out))
}

test_that("values no fit can use stop with a message naming them, in the caller's host", {
  got <- run_stop_cases(stop_cases)
  if (is.null(got$out)) {
    # The child ended without results: find the rows it cannot survive.
    dead <- Filter(function(k) is.null(run_stop_cases(list(k))$out), stop_cases)
    fail(paste("the child R process ended (status", got$status, ") at:",
               paste(vapply(dead, `[[`, "", "name"), collapse = ", ")))
    return()
  }
  for (i in seq_along(stop_cases)) {
    k <- stop_cases[[i]]
    label <- paste(k$name, deparse(c(k$set, k$poke)))
    expect_stops(got$out[[i]], k$pattern, label)
  }
})

# A column of any finite magnitude fits as its units say: scaled by a power
# of ten far outside the range where its sum of squares is representable,
# its coefficients scale back and everything else stays as it was.
test_that("columns and groups of extreme magnitude fit as their units say", {
  d <- ct_values(ct_routines$l2gmcpga_, "typical")
  for (name in c("l1gmcpga_", "l2gscadga_", "l1gscadbi_", "l2gmcpbi_")) {
    base <- ct_run(name, "typical")
    for (factor in c(1e200, 1e-200)) {
      label <- paste(name, factor)
      # Column 2 lies in group 1 with two columns of ordinary size.
      run <- ct_run(name, "typical", function(v) { v$x[, 2] <- v$x[, 2] * factor; v })
      expect_completes(run, label)
      rows <- d$q + 2
      coef <- matrix(run$out$coef, d$q + d$p)
      coef[rows, ] <- coef[rows, ] * factor
      expect_equal(coef, matrix(base$out$coef, d$q + d$p), tolerance = 1e-9, label = label)
      expect_equal(run$out$aic, base$out$aic, tolerance = 1e-9, label = label)
      expect_identical(run$out$df, base$out$df, label = label)
    }
  }
  # Beyond that, the scale itself has no double: the call says so.
  tiny <- function(v) { v$x[, 2] <- v$x[, 2] * 1e-320; v }
  expect_stops(ct_run("l1gmcpga_", "typical", tiny),
               "^column 2 of the penalized block is out of range", "l1gmcpga_")
  expect_stops(ct_run("l2gmcpga_", "typical", tiny),
               "^group 1 of the penalized block is out of range", "l2gmcpga_")
  # Through the user's interface, a column in other units.
  set.seed(4)
  x <- matrix(rnorm(600), 100)
  y <- x[, 1] - x[, 4] + rnorm(100)
  for (norm in c("l1", "l2")) {
    a <- varkelt(x, y, c(1, 1, 2, 2, 3, 3), norm = norm, nlambda = 10)
    xb <- x
    xb[, 2] <- xb[, 2] * 1e200
    b <- varkelt(xb, y, c(1, 1, 2, 2, 3, 3), norm = norm, nlambda = 10)
    expect_equal(fitted(b), fitted(a), tolerance = 1e-9, label = norm)
    expect_equal(b$beta[3, , ] * 1e200, a$beta[3, , ], tolerance = 1e-9, label = norm)
  }
})
