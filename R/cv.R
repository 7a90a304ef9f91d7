# cv.varkelt(): K-fold cross-validation over the whole lambda x concavity
# grid. The full-data grid gives the lambda values; every fold is then fitted
# at those values on blocks built from its training rows alone (centred by
# their own means, checked as a design of those rows), so that a fold's model
# is the one varkelt() fits on its training rows, and scored on its held-out
# rows on the caller's scale by the measure asked for (type.measure), which
# the library computes from each fold's held-out linear predictors. Every
# fold goes through the library's fold entry (vkfolds_): all of them in one
# call, or one per call with a progress bar or through future.apply with
# parallel = TRUE. The library's selection entry (vkselect_) then averages
# the fold scores and makes the "best" choice as its compiled drivers do, in
# the measure's direction, and forms the standard errors and the "1se"
# choice beside it; both choices come back as grid points.

cv.varkelt <- function(x, ...) {
  if (missing(x)) return(vk_formula_alias(match.call(), sys.call(), "cv.varkelt", parent.frame()))
  UseMethod("cv.varkelt")
}

cv.varkelt.default <- function(x, y, group, ..., nfolds = 10, foldid = NULL, seed = NULL,
                               parallel = FALSE, trace = FALSE, rule = c("best", "1se"),
                               type.measure = c("default", "deviance", "auc", "class", "mse",
                                                "mae", "auc.turned")) {
  vk_exact_names(sys.call(), c(names(formals(cv.varkelt.default)), names(formals(vk_make_design))))
  rule <- vk_check_rule(rule)
  design <- vk_make_design(x, y, group, ...)
  measure <- vk_check_measure(type.measure, design$family)
  if (missing(nfolds)) nfolds <- NULL
  out <- vk_cv_run(design, nfolds, foldid, seed, parallel, trace, rule, measure)
  out$call <- vk_user_call(sys.call(), match.call(), "cv.varkelt")
  out
}

cv.varkelt.formula <- function(x, data, ..., nfolds = 10, foldid = NULL, seed = NULL,
                               parallel = FALSE, trace = FALSE, rule = c("best", "1se"),
                               type.measure = c("default", "deviance", "auc", "class", "mse",
                                                "mae", "auc.turned"), na.action = na.omit) {
  vk_exact_names(sys.call(), c(names(formals(cv.varkelt.formula)), names(formals(vk_make_design))))
  rule <- vk_check_rule(rule)
  frame <- vk_model_frame(x, data, list(...), na.action)
  design <- vk_frame_design(frame)
  measure <- vk_check_measure(type.measure, design$family)
  if (missing(nfolds)) nfolds <- NULL
  out <- vk_cv_run(design, nfolds, foldid, seed, parallel, trace, rule, measure)
  out$fit <- vk_attach_terms(out$fit, frame)
  out$call <- vk_user_call(sys.call(), match.call(), "cv.varkelt")
  out
}

# The choice rule: "best" (the compiled drivers' choice) or "1se". With
# `default` given, NULL stands for it (the methods' rule = NULL is the
# object's own rule).
vk_check_rule <- function(rule, default = NULL) {
  choices <- c("best", "1se")
  if (is.null(rule) && !is.null(default)) return(default)
  if (identical(rule, choices)) return("best")
  if (!vk_is_scalar(rule, "string") || !(rule %in% choices))
    vk_stop("'rule' must be \"best\" (the best cross-validated score) or \"1se\" (the largest ",
            "lambda within one standard error of it); got ",
            if (is.character(rule) && length(rule) == 1) paste0("\"", rule, "\"")
            else paste(deparse(rule), collapse = " "))
  rule
}

# `measure` is the checked measure (vk_check_measure).
vk_cv_run <- function(design, nfolds, foldid, seed, parallel, trace, rule, measure) {
  if (!vk_is_scalar(parallel, "logical"))
    vk_stop("'parallel' must be TRUE or FALSE")
  if (!vk_is_scalar(trace, "logical"))
    vk_stop("'trace' must be TRUE or FALSE")
  if (parallel && !requireNamespace("future.apply", quietly = TRUE))
    vk_stop("parallel = TRUE needs the future.apply package; install it or use parallel = FALSE")
  folds <- vk_folds(design, nfolds, foldid, seed)
  out <- vk_cross_validate(design, folds$id, folds$K, parallel, trace, measure)
  design$nlambda <- out$full$nlambda
  vk_new_cv(design, out, folds, rule, measure)
}

# Fold ids 1..K, one per row. Drawn folds are balanced in size and, for a
# family whose y is two classes (the logistic model), stratified by class so
# that every held-out fold holds both classes (the ROC area of a one-class
# fold is undefined). A given foldid is recoded to 1..K in the order of its
# sorted distinct values; nfolds (NULL: not given, 10) must then agree with
# it.
vk_folds <- function(design, nfolds, foldid, seed) {
  n <- design$n
  y <- design$y.all
  classes <- vk_family(design$family)$classes
  if (!is.null(foldid)) {
    if (length(foldid) != n)
      vk_stop("'foldid' has length ", length(foldid), " but there are ", n, " rows")
    if (anyNA(foldid)) vk_stop("'foldid' has missing values")
    ids <- sort(unique(foldid))
    if (length(ids) < 2) vk_stop("'foldid' must define at least 2 folds")
    id <- match(foldid, ids)
    K <- length(ids)
    if (!is.null(nfolds) && !identical(as.numeric(nfolds), as.numeric(K)))
      vk_stop("'foldid' defines ", K, " folds but 'nfolds' is ", paste(format(nfolds), collapse = ", "),
              "; give one of them (with 'foldid', 'nfolds' is not needed)")
  } else {
    if (is.null(nfolds)) nfolds <- 10
    if (!vk_is_scalar(nfolds, "whole") || nfolds < 2 || nfolds > n)
      vk_stop("'nfolds' must be a whole number between 2 and the number of rows (", n, ")")
    K <- as.integer(nfolds)
    if (classes) {
      smaller <- min(sum(y == 0), sum(y == 1))
      if (smaller < K)
        vk_stop("'nfolds' = ", K, " exceeds the number of rows in the smaller class of y (", smaller,
                "): every held-out fold needs both classes; use nfolds <= ", smaller)
    }
    id <- vk_with_seed(seed, function() {
      id <- integer(n)
      if (classes) {
        zero <- which(y == 0)
        one <- which(y == 1)
        id[zero[sample.int(length(zero))]] <- rep_len(seq_len(K), length(zero))
        id[one[sample.int(length(one))]] <- (seq_along(one) - 1L + length(zero)) %% K + 1L
      } else {
        id[sample.int(n)] <- rep_len(seq_len(K), n)
      }
      id
    })
  }
  if (classes) {
    both <- vapply(seq_len(K), function(k) length(unique(y[id == k])) == 2, logical(1))
    if (!all(both))
      vk_stop("fold(s) ", paste(which(!both), collapse = ", "), " of 'foldid' hold only one class of y; ",
              "the held-out ROC area needs both classes in every fold")
  }
  list(id = as.integer(id), K = as.integer(K))
}

# Runs `draw` with the RNG seeded by `seed` (when given) and puts the
# caller's RNG state back afterwards.
vk_with_seed <- function(seed, draw) {
  if (is.null(seed)) return(draw())
  if (!vk_is_scalar(seed, "whole") || abs(seed) > .Machine$integer.max)
    vk_stop("'seed' must be one whole number (set.seed() would drop its fraction: seeds 1.2 ",
            "and 1.7 would draw the same folds)")
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else rm(".Random.seed", envir = env))
  set.seed(seed)
  draw()
}

# The dimensions of a design's grid fit: rows fitted, unpenalized and penalized
# columns, concavity values, lambdas and grid points.
vk_dimensions <- function(design) {
  list(n = if (is.null(design$nfit)) design$n else design$nfit, q = ncol(design$Z), p = design$p, nk = length(design$kappa),
       nl = design$nlambda, N = length(design$kappa) * design$nlambda)
}

# Every fold's training rows are checked, by building the fold's blocks,
# before anything is fitted. With `keep` (the sequential road) the blocks so
# built are returned for the fold fits: they hold the folds' row numbers,
# centres and unpenalized blocks, not their penalized blocks, which the fold
# entry gathers from x.
vk_check_folds <- function(design, id, K, keep) {
  # A sparse x's folds are laid out when their turn comes (vk_sparse_folds_run).
  keep <- keep && !vk_is_sparse(design$x)
  built <- vector("list", K)
  notes <- character(0)
  for (k in seq_len(K)) {
    b <- if (vk_is_sparse(design$x)) vk_sparse_fold_check(design$x, design$fitted.layout, id != k)
         else vk_fold_blocks(design$x, design$fitted.layout, id != k, vk_fold_data(design))
    if (length(b$notes))
      notes <- c(notes, paste0("fold ", k, ": ", paste(b$notes, collapse = "; ")))
    if (length(b$sizes) == 0)
      vk_stop("cv.varkelt: the training rows of fold ", k, " (the rows outside it) leave no ",
              "penalized column to select: ", paste(b$notes, collapse = "; "),
              "; choose other folds ('foldid', 'nfolds' or 'seed')")
    if (isTRUE(vk_family(design$family)$positive) && all(design$y[id != k] == 0))
      vk_stop("cv.varkelt: the training rows of fold ", k, " (the rows outside it) have y = 0 in ",
              "every row, and a ", design$family, " fit of them has no finite intercept; choose ",
              "other folds ('foldid', 'nfolds' or 'seed')")
    if (keep) built[[k]] <- b
  }
  if (length(notes))
    warning("cv.varkelt: the training rows of some folds fit fewer columns than the full data ",
            "(each fold is fitted as a design of its own rows): ", paste(notes, collapse = "; "),
            call. = FALSE)
  built
}

# What every fold's blocks are built from beside x and the layout: the
# response on every row, the user's weights (unless they are all equal) and
# the offset, whether the linear model's response is fitted less its offset
# and the family (whose offset each fold centres: vk_fold_blocks).
vk_fold_data <- function(design) {
  w <- design$weights
  list(y = design$y.all, weights = if (!is.null(w) && any(w != w[1])) w,
       offset = design$offset, unit = vk_family(design$family)$unit.scale,
       family = design$family)
}

# The whole cross-validation of a design on the folds `id` (1..K): every
# fold's training rows checked, the full-data grid, every fold fitted and
# scored at its lambdas, and the library's selection on the fold scores.
# Returns the selection entry's outputs (record, mean scores and standard
# errors, size and fold flags, the chosen grid points), the full-data grid
# (`full`) and the fold scores and turned flags (points x folds).
vk_cross_validate <- function(design, id, K, parallel, trace, measure) {
  built <- vk_check_folds(design, id, K, keep = !parallel)
  bar <- if (trace && !parallel) utils::txtProgressBar(min = 0, max = K + 1, style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  # The folds use the lambdas the full-data grid fitted (the user's own, or
  # the sequence up to saturation or to a stage that did not converge).
  full <- vk_grid_fit(design)
  design$nlambda <- full$nlambda
  s <- vk_dimensions(design)
  if (!is.null(bar)) utils::setTxtProgressBar(bar, 1)
  # The folds are fitted on the response's unit scale, as the full grid was.
  lambda <- full$lamout.unit[(seq_len(s$nl) - 1) * s$nk + 1]
  # A future worker shares its machine with the others: one thread each,
  # unless the user chose a count.
  common <- list(id = id, data = vk_fold_data(design), x = design$x,
                 layout = design$fitted.layout,
                 lambda = lambda, kappa = as.double(design$kappa),
                 method = design$method, measure = measure$code,
                 tol = as.double(design$tol),
                 maxit = as.integer(design$maxit), chain = as.integer(design$chain),
                 threads = if (parallel && !isTRUE(design$threads.given)) 1L else design$threads)
  # Every road goes through the library's fold entry: all folds in one call,
  # or one fold per call (K = 1) with a progress bar and on future workers.
  # Each call hands back how it ended; the first fold in fold order that did
  # not converge stops the fit, as in a single call.
  runs <- tryCatch({
    if (parallel) {
      if (trace) message("cv.varkelt: evaluating ", K, " folds through future.apply")
      # The data travel inside one list argument: future scans loose
      # arguments for globals element by element, which costs seconds on a
      # large design, but leaves a list's contents alone.
      future.apply::future_lapply(seq_len(K), vk_fold_worker, common = common,
                                  future.seed = NULL)
    } else if (is.null(bar) && !any(vapply(built, is.null, logical(1)))) {
      list(vk_folds_run(common, seq_len(K), built))
    } else {
      runs <- list()
      for (k in seq_len(K)) {
        runs[[k]] <- vk_folds_run(common, k, built[k])
        built[k] <- list(NULL)  # released as soon as the fold is scored
        if (runs[[k]]$outcome[1] != vk_ending[["converged"]]) break
        if (!is.null(bar)) utils::setTxtProgressBar(bar, k + 1)
      }
      runs
    }
  }, error = function(e) {
    if (parallel) vk_parallel_stop(e)
    vk_compiled_stop(conditionMessage(e))
  })
  for (run in runs) vk_outcome_stop(run$outcome, run$message, design)
  folds <- unlist(lapply(runs, `[[`, "folds"), recursive = FALSE)

  # The drivers' last step: size and fold flags, the mean over the folds and
  # the selected grid point, the best in the measure's direction; with them
  # the standard errors and the 1se choice, as grid points (0: none).
  column <- function(part, mode) matrix(vapply(folds, `[[`, mode(s$N), part), s$N)  # points x folds
  fold_scores <- column("score", numeric)
  vk_check_fold_scores(fold_scores, design)
  selection <- vk_call("vkselect_", list(
    record = double(3 + s$q + s$p), score = double(s$N), se = double(s$N),
    size_flag = integer(s$N), fold_flag = integer(s$N), chosen = integer(2),
    method = design$method, direction = if (measure$larger) 1L else -1L,
    K = as.integer(K), points = as.integer(s$N), nkappa = as.integer(s$nk),
    rows = as.integer(s$q + s$p), n = as.integer(s$n),
    fold_scores = as.vector(fold_scores), fold_flags = as.vector(column("flag", integer)),
    df = full$df, lamout = full$lamout, kapout = full$kapout, coef = full$coef), design)
  c(selection[c("record", "score", "se", "size_flag", "fold_flag", "chosen")],
    list(full = full, fold_scores = fold_scores, fold_flipped = column("flipped", integer) == 1L))
}

# Fold scores (points x folds) that are not finite in some fold at every
# grid point leave nothing to choose from. A Poisson held-out row whose
# offset lies far above those of its fold's training rows gets a fitted
# count beyond the largest double: its deviance is Inf at every lambda.
vk_check_fold_scores <- function(fold_scores, design) {
  finite <- is.finite(fold_scores)
  if (any(rowSums(!finite) == 0)) return(invisible())
  folds <- which(colSums(!finite) > 0)
  vk_stop("cv.varkelt: no grid point has a finite held-out score in every fold (fold",
          if (length(folds) > 1) "s", " ", paste(folds, collapse = ", "), " ha",
          if (length(folds) > 1) "ve" else "s", " none)",
          if (design$family == "poisson" && !is.null(design$offset))
            paste0("; a held-out row whose 'offset' lies far above those of the training rows has ",
                   "a fitted count beyond the largest double (exp(", 709.78, ")), so its deviance ",
                   "is Inf at every lambda (the folds without that row cannot score it)"))
}

# Folds `which` (fold numbers) in one call of the library's fold entry, which
# runs them together on its threads as the compiled drivers do, gathering
# each fold's penalized blocks from x where it lies; `blocks` holds each
# fold's blocks from vk_fold_blocks, or NULL for a fold whose blocks are
# built here (on a future worker, where the fold runs). A fold's training
# rows are those with another fold id, its held-out rows those with this
# one, both in input order. The folds are scored by the measure of code
# common$measure. Returns, for each fold, its scores, size flags and turned
# scores, one per grid point (`folds`), and how the call ended (`outcome`
# and `message`, for vk_outcome_stop).
vk_folds_run <- function(common, which, blocks) {
  if (vk_is_sparse(common$x)) return(vk_sparse_folds_run(common, which))
  intercept <- common$layout$intercept
  given <- function(v) if (is.null(v)) double(0) else as.double(v)
  parts <- lapply(seq_along(which), function(j) {
    b <- blocks[[j]]
    if (is.null(b)) b <- vk_fold_blocks(common$x, common$layout, common$id != which[j], common$data)
    list(rows = as.integer(b$rows), held = as.integer(b$held), column = as.integer(b$columns),
         centre = if (intercept) as.double(b$center) else double(0),
         sizes = as.integer(b$sizes), y = as.double(b$y), z = b$Z, yheld = as.double(b$yheld),
         zheld = b$Zheld, xheld = given(b$Xheld), multiplier = given(b$multiplier),
         weight = given(b$weight), offset = given(b$offset), wheld = given(b$wheld),
         oheld = given(b$oheld))
  })
  K <- length(which)
  N <- length(common$lambda) * length(common$kappa)
  out <- vk_with_threads(common$threads, .Call("vkfolds_call", common$x, parts, common$method,
    as.integer(c(common$measure, common$maxit, common$chain)), common$tol, common$lambda,
    common$kappa, PACKAGE = "varkelt"))
  folds <- lapply(seq_len(K), function(j) {
    at <- (j - 1) * N + seq_len(N)
    list(score = out$score[at], flag = out$flag[at], flipped = out$flipped[at])
  })
  list(folds = folds, outcome = out$outcome, message = out$message)
}

# What the future framework reports for its workers, told as what it is: a
# user's interrupt while the folds ran is raised again as an interrupt (a
# handler of the caller's sees it; unhandled, the call ends with
# "interrupted"), and a worker that cannot load varkelt is the workers'
# library path, not a fault of the fit. Anything else falls through. (The
# library's own outcomes come back from the workers as codes; these are the
# framework's and R's own conditions, which have only their class and text.)
vk_parallel_stop <- function(e) {
  text <- conditionMessage(e)
  if (inherits(e, "FutureInterruptError") || grepl("interrupt", text, ignore.case = TRUE)) {
    signalCondition(structure(class = c("interrupt", "condition"),
                              list(message = "interrupted", call = NULL)))
    stop("interrupted", call. = FALSE)
  }
  if (grepl("there is no package called .?varkelt|package or namespace load failed for .?varkelt|could not find function \"vk_fold_worker\"", text))
    vk_stop("cv.varkelt: the parallel workers could not load varkelt (", trimws(text), "). ",
            "Workers start R processes of their own, which search only their own libraries: ",
            "install varkelt where they look (e.g. set R_LIBS to its library before starting R, ",
            "or give future::plan() its rscript_libs), or use parallel = FALSE")
  invisible()
}

# A fold on a future worker, with the shared arguments in one list.
vk_fold_worker <- function(k, common) vk_folds_run(common, k, list(NULL))

vk_new_cv <- function(design, out, folds, rule, measure) {
  fit <- vk_grid_object(design, out$full)
  s <- vk_dimensions(design)
  grid <- function(v) {
    m <- vk_grid_matrix(v, s$nl, s$nk)
    dimnames(m) <- dimnames(fit$df)
    m
  }
  # Fold arrays [lambda, concavity, fold]: each fold's column is in grid order.
  folded <- function(m, value) {
    array(vapply(seq_len(folds$K), function(k) grid(m[, k]), matrix(value, s$nl, s$nk)),
          c(s$nl, s$nk, folds$K), dimnames = c(dimnames(fit$df), list(NULL)))
  }
  fold.scores <- folded(out$fold_scores, 0)
  cve <- grid(out$score)
  cvse <- grid(out$se)
  rec <- out$record
  # A 1-based grid point (concavity fastest) as its lambda and concavity.
  point <- function(at) {
    l <- (at - 1) %/% s$nk + 1
    k <- (at - 1) %% s$nk + 1
    list(lambda = fit$lambda[l], kappa = fit$kappa[k], gamma = fit$gamma[k],
         score = unname(cve[l, k]), se = unname(cvse[l, k]), lambda.index = l, kappa.index = k)
  }
  best <- se1 <- NULL
  if (out$chosen[1] == 0L) {
    warning("cv.varkelt: no grid point qualifies (every model is larger than the rows of a fold ",
            "or of the data); nothing is selected", call. = FALSE)
  } else {
    # The record's score, lambda and kappa are those of the best point.
    best <- point(as.numeric(out$chosen[1]))
    se1 <- point(as.numeric(out$chosen[2]))
  }
  # The choice is made on the scores of the unit-scale fit; the scores shown
  # are in the units of y (a squared error in the square of them).
  power <- measure$power
  if (power > 0 && any(design$scale != 0)) {
    back <- function(v) vk_from_unit(v, design$scale, power)
    cve[] <- back(cve)
    cvse[] <- back(cvse)
    fold.scores[] <- back(fold.scores)
    rec[1] <- back(rec[1])
    if (!is.null(best)) {
      best$score <- unname(cve[best$lambda.index, best$kappa.index])
      best$se <- unname(cvse[best$lambda.index, best$kappa.index])
      se1$score <- unname(cve[se1$lambda.index, se1$kappa.index])
      se1$se <- unname(cvse[se1$lambda.index, se1$kappa.index])
    }
  }
  selected <- if (rule == "1se") se1 else best
  coefficients <- if (is.null(selected)) NULL else fit$beta[, selected$lambda.index, selected$kappa.index]
  # Only the turned ROC area turns fold scores.
  flipped <- if (measure$turned) folded(out$fold_flipped, FALSE)
  either <- function(p, field) if (is.null(p)) NA_real_ else p[[field]]
  structure(list(
    cve = cve, cvse = cvse, fold.scores = fold.scores, measure = measure$label,
    type.measure = measure$name,
    fold.flipped = flipped, flipped = if (is.null(flipped)) NA_integer_ else sum(flipped),
    size.flag = grid(out$size_flag) == 1, fold.flag = grid(out$fold_flag) == 1,
    lambda = fit$lambda, kappa = fit$kappa, gamma = fit$gamma, rule = rule,
    best = best, se1 = se1, selected = selected,
    lambda.min = either(best, "lambda"), lambda.1se = either(se1, "lambda"),
    gamma.min = either(best, "gamma"), gamma.1se = either(se1, "gamma"),
    coefficients = coefficients, record = rec, foldid = folds$id, nfolds = folds$K, fit = fit),
    class = "cv.varkelt")
}
