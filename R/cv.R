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
# the fold scores, each weighted by its held-out weight (the mean over the
# held-out rows, as cv.glmnet and cv.grpreg average), makes the "best" choice
# among the finite means in the measure's direction, and forms the standard
# errors and the "1se" choice beside it; both choices come back as grid
# points. A fold that stops early (a stage at its sweep limit) keeps the
# lambdas before its stop, and the scores and the choice are over the
# lambdas every fold reached.

cv.varkelt <- function(x, ...) {
  if (missing(x)) return(vk_formula_alias(match.call(), sys.call(), "cv.varkelt", parent.frame()))
  UseMethod("cv.varkelt")
}

cv.varkelt.default <- function(x, y, group, ..., nfolds = 10, foldid = NULL, seed = NULL,
                               parallel = FALSE, trace = FALSE, rule = c("best", "1se"),
                               type.measure = c("default", "deviance", "auc", "class", "mse", "C",
                                                "mae", "auc.turned"), choose.lasso = NULL) {
  vk_exact_names(sys.call(), c(names(formals(cv.varkelt.default)), names(formals(vk_make_design))))
  rule <- vk_check_rule(rule)
  design <- vk_make_design(x, y, group, ...)
  measure <- vk_check_measure(type.measure, design$family)
  design$choose.lasso <- vk_check_choose_lasso(choose.lasso, design)
  if (missing(nfolds)) nfolds <- NULL
  run <- if (length(design$alpha.values) > 1) vk_cv_alphas else vk_cv_run
  out <- run(design, nfolds, foldid, seed, parallel, trace, rule, measure)
  out$call <- vk_user_call(sys.call(), match.call(), "cv.varkelt")
  out
}

cv.varkelt.formula <- function(x, data, ..., nfolds = 10, foldid = NULL, seed = NULL,
                               parallel = FALSE, trace = FALSE, rule = c("best", "1se"),
                               type.measure = c("default", "deviance", "auc", "class", "mse", "C",
                                                "mae", "auc.turned"), choose.lasso = NULL,
                               na.action = na.omit, weights, subset, offset) {
  vk_exact_names(sys.call(), c(names(formals(cv.varkelt.formula)), names(formals(vk_make_design))))
  rule <- vk_check_rule(rule)
  frame <- vk_model_frame(match.call(expand.dots = FALSE), parent.frame(), list(...), na.action,
                          environment())
  design <- vk_frame_design(frame)
  measure <- vk_check_measure(type.measure, design$family)
  design$choose.lasso <- vk_check_choose_lasso(choose.lasso, design)
  if (missing(nfolds)) nfolds <- NULL
  run <- if (length(design$alpha.values) > 1) vk_cv_alphas else vk_cv_run
  out <- run(design, nfolds, foldid, seed, parallel, trace, rule, measure)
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

# Whether the lasso column of the grid (gamma = Inf) may be chosen: as
# given, or by default not under grpreg's spellings "grMCP" and "grSCAD"
# (cv.grpreg chooses a lambda of the concave penalty it fitted), and
# otherwise yes. A grid of the lasso column alone is always chosen from.
vk_check_choose_lasso <- function(choose.lasso, design) {
  concave <- length(design$kappa) > 1
  if (is.null(choose.lasso)) return(!(isTRUE(design$grpreg.spelling) && concave))
  if (!vk_is_scalar(choose.lasso, "logical"))
    vk_stop("'choose.lasso' must be TRUE (the lasso column may be chosen), FALSE (the choice is ",
            "among the concave columns) or NULL (the default: FALSE under penalty = \"grMCP\" ",
            "or \"grSCAD\", TRUE otherwise)")
  if (!choose.lasso && !concave)
    vk_stop("'choose.lasso' = FALSE leaves nothing to choose: the grid has the lasso column ",
            "(gamma = Inf) alone; give concavity values ('gamma' or 'kappa') or choose.lasso = TRUE")
  choose.lasso
}

# `measure` is the checked measure (vk_check_measure).
vk_cv_run <- function(design, nfolds, foldid, seed, parallel, trace, rule, measure) {
  if (!vk_is_scalar(parallel, "logical"))
    vk_stop("'parallel' must be TRUE or FALSE")
  if (!vk_is_scalar(trace, "logical"))
    vk_stop("'trace' must be TRUE or FALSE")
  # glmnet's name trace.it reaches the design.
  trace <- trace || isTRUE(design$trace)
  if (parallel && !requireNamespace("future.apply", quietly = TRUE))
    vk_stop("parallel = TRUE needs the future.apply package; install it or use parallel = FALSE")
  folds <- vk_folds(design, nfolds, foldid, seed, measure)
  out <- if (vk_cv_progressr(trace, parallel))
    progressr::with_progress(vk_cross_validate(design, folds$id, folds$K, parallel, trace, measure),
                             enable = TRUE)
  else vk_cross_validate(design, folds$id, folds$K, parallel, trace, measure)
  design$nlambda <- out$full$nlambda
  vk_new_cv(design, out, folds, rule, measure)
}

# Fold ids 1..K, one per row. Drawn folds are balanced in size and, for a
# family whose y is two classes (the logistic model), stratified by class.
# The ROC area of a one-class fold is undefined: under an ROC measure every
# held-out fold must hold both classes (the deviance and the
# misclassification rate take any fold, down to leave-one-out). A given
# foldid is recoded to 1..K in the order of its sorted distinct values;
# nfolds (NULL: not given, 10) must then agree with it.
vk_folds <- function(design, nfolds, foldid, seed, measure) {
  n <- design$n
  y <- design$y.all
  classes <- vk_family(design$family)$classes
  # A Cox response's folds are stratified by status, so that every fold
  # holds events to score.
  if (design$family == "cox") {
    y <- design$status
    classes <- TRUE
  }
  both <- classes && measure$name %in% c("auc", "auc.turned")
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
    if (both) {
      smaller <- min(sum(y == 0), sum(y == 1))
      if (smaller < K)
        vk_stop("'nfolds' = ", K, " exceeds the number of rows in the smaller class of y (", smaller,
                "): the held-out ROC area needs both classes in every fold; use nfolds <= ",
                smaller, " or type.measure = \"deviance\" or \"class\"")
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
  if (both) {
    two <- vapply(seq_len(K), function(k) length(unique(y[id == k])) == 2, logical(1))
    if (!all(two))
      vk_stop("fold(s) ", paste(which(!two), collapse = ", "), " of 'foldid' hold only one class of y; ",
              "the held-out ROC area needs both classes in every fold (type.measure = ",
              "\"deviance\" or \"class\" takes any fold)")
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
# entry gathers from x. A fold whose held-out rows all have weight 0 has
# nothing to score: it is left out (`use`, the folds that are scored, says
# which), with a warning. Returns the blocks (`built`), `use` and each
# fold's held-out weight (`weight`: its number of rows, or the sum of their
# weights), the weight of its score in the mean.
vk_check_folds <- function(design, id, K, keep) {
  w <- design$weights
  weight <- vapply(seq_len(K), function(k) if (is.null(w)) sum(id == k) else sum(w[id == k]),
                   numeric(1))
  use <- which(weight > 0)
  # A Cox fold needs a held-out event to score.
  if (design$family == "cox") {
    none <- which(vapply(seq_len(K), function(k) sum(design$status[id == k]), numeric(1)) == 0)
    if (length(none))
      vk_stop("cv.varkelt: fold(s) ", paste(none, collapse = ", "), " hold no event (every ",
              "held-out status is 0), which the Cox model's scores need; choose other folds ",
              "('foldid', 'nfolds' or 'seed')")
  }
  built <- vector("list", K)
  notes <- character(0)
  classes <- vk_family(design$family)$classes
  for (k in use) {
    train <- id != k
    if (!is.null(w) && all(w[train] == 0))
      vk_stop("cv.varkelt: every training row of fold ", k, " (the rows outside it) has weight 0 ",
              "in 'weights': there is nothing to fit; choose other folds ('foldid', 'nfolds' or ",
              "'seed') or other weights")
    fitted <- if (is.null(w)) train else train & w > 0
    if (classes && length(unique(design$y.all[fitted])) < 2)
      vk_stop("cv.varkelt: the training rows of fold ", k, " (the rows outside it) hold only one ",
              "class of y, and a logistic fit of them has no finite intercept; choose other ",
              "folds ('foldid', 'nfolds' or 'seed')")
    b <- vk_fold_blocks(design$x, design$fitted.layout, train, vk_fold_data(design))
    if (length(b$notes))
      notes <- c(notes, paste0("fold ", k, ": ", paste(b$notes, collapse = "; ")))
    if (length(b$sizes) == 0)
      vk_stop("cv.varkelt: the training rows of fold ", k, " (the rows outside it) leave no ",
              "penalized column to select: ", paste(b$notes, collapse = "; "),
              "; choose other folds ('foldid', 'nfolds' or 'seed')")
    if (isTRUE(vk_family(design$family)$positive) && all(design$y[train] == 0))
      vk_stop("cv.varkelt: the training rows of fold ", k, " (the rows outside it) have y = 0 in ",
              "every row, and a ", design$family, " fit of them has no finite intercept; choose ",
              "other folds ('foldid', 'nfolds' or 'seed')")
    if (keep) built[[k]] <- b
  }
  if (length(use) < K)
    warning(sprintf(paste0("cv.varkelt: fold%s %s hold%s only rows of weight 0 in 'weights' and ",
                           "%s left out (nothing to score); the scores are over the other %d folds"),
                    if (K - length(use) == 1) "" else "s", paste(setdiff(seq_len(K), use), collapse = ", "),
                    if (K - length(use) == 1) "s" else "", if (K - length(use) == 1) "is" else "are",
                    length(use)), call. = FALSE)
  if (length(notes))
    warning("cv.varkelt: the training rows of some folds fit fewer columns than the full data ",
            "(each fold is fitted as a design of its own rows): ", paste(notes, collapse = "; "),
            call. = FALSE)
  list(built = built, use = use, weight = weight)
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
# (`full`), the fold scores and turned flags (points x folds; NA for a fold
# left out), the points that could be chosen (`usable`), the folds scored
# (`use`) and the number of lambdas every fold reached (`reached`).
vk_cross_validate <- function(design, id, K, parallel, trace, measure) {
  checked <- vk_check_folds(design, id, K, keep = !parallel)
  built <- checked$built
  use <- checked$use
  # With trace = TRUE one scale follows the full-data grid (its share one
  # part in K + 1) and then the grid points of the folds; folds on future
  # workers report through progressr.
  progress <- vk_cv_progress(trace, parallel, length(use), environment())
  tracker <- progress$tracker
  on.exit(vk_progress_stop(tracker))
  share <- 1 / (length(use) + 1)
  vk_progress_stretch(tracker, 0, share, length(design$kappa) * design$nlambda)
  # The folds use the lambdas the full-data grid fitted (the user's own, or
  # the sequence up to saturation, a size limit or a stage that did not
  # converge), and no size limit of their own.
  full <- vk_grid_fit(design)
  design$nlambda <- full$nlambda
  s <- vk_dimensions(design)
  # Folds on future workers report to the progressor themselves.
  if (!is.null(progress$progressor)) tracker$at <- 1
  vk_progress_stretch(tracker, share, 1, length(use) * s$N)
  # The folds are fitted on the response's unit scale, as the full grid was.
  lambda <- full$lamout.unit[(seq_len(s$nl) - 1) * s$nk + 1]
  # A future worker shares its machine with the others: one thread each,
  # unless the user chose a count.
  common <- list(id = id, data = vk_fold_data(design), x = design$x,
                 layout = design$fitted.layout,
                 lambda = lambda, kappa = as.double(design$kappa), alpha = vk_unit_alpha(design),
                 method = design$method, measure = measure$code,
                 tol = as.double(design$tol),
                 maxit = as.integer(design$maxit), chain = as.integer(design$chain),
                 # The folds take the full-data grid's form (rows or cross products).
                 cross = vk_cross_products(design),
                 threads = if (parallel && !isTRUE(design$threads.given)) 1L else design$threads,
                 progressor = progress$progressor)
  # Every road goes through the library's fold entry: all folds in one call,
  # or one fold per call (K = 1) when the folds' blocks were not all built
  # here, and on future workers.
  # Each call hands back how it ended; a fold that stops early keeps the
  # lambdas before its stop (vk_folds_run), and any other stop of the first
  # fold in fold order that has one stops the fit, as in a single call.
  runs <- tryCatch({
    if (parallel) {
      # The data travel inside one list argument: future scans loose
      # arguments for globals element by element, which costs seconds on a
      # large design, but leaves a list's contents alone.
      future.apply::future_lapply(use, vk_fold_worker, common = common, future.seed = NULL)
    } else if (!any(vapply(built[use], is.null, logical(1)))) {
      list(vk_folds_run(common, use, built[use]))
    } else {
      runs <- list()
      for (k in use) {
        runs[[length(runs) + 1]] <- vk_folds_run(common, k, built[k])
        built[k] <- list(NULL)  # released as soon as the fold is scored
        if (runs[[length(runs)]]$outcome[1] != vk_ending[["converged"]]) break
      }
      runs
    }
  }, error = function(e) {
    if (parallel) vk_parallel_stop(e)
    vk_compiled_stop(conditionMessage(e))
  })
  vk_progress_move(tracker, 1)
  for (run in runs) vk_fold_stop(run, design)
  folds <- unlist(lapply(runs, `[[`, "folds"), recursive = FALSE)
  stops <- unlist(lapply(runs, `[[`, "stops"), recursive = FALSE)
  reached <- min(vapply(folds, `[[`, 0L, "reach"))
  if (length(stops)) vk_stopped_folds_warning(stops, reached, full, design)

  # The drivers' last step: size and fold flags, the mean over the folds
  # (weighted by their held-out weight) and the selected grid point, the
  # best finite mean in the measure's direction among the points of the
  # lambdas every fold reached (and, unless it may be chosen, outside the
  # lasso column); with them the standard errors and the 1se choice, as
  # grid points (0: none).
  column <- function(part, mode) matrix(vapply(folds, `[[`, mode(s$N), part), s$N)  # points x folds
  fold_scores <- column("score", numeric)
  vk_check_fold_scores(fold_scores, design)
  usable <- rep(seq_len(s$nl) <= reached, each = s$nk)
  if (!isTRUE(design$choose.lasso)) usable[(seq_len(s$nl) - 1) * s$nk + 1] <- FALSE
  selection <- vk_call("vkselect_", list(
    record = double(3 + s$q + s$p), score = double(s$N), se = double(s$N),
    size_flag = integer(s$N), fold_flag = integer(s$N), chosen = integer(2),
    method = design$method, direction = if (measure$larger) 1L else -1L,
    K = as.integer(length(use)), points = as.integer(s$N), nkappa = as.integer(s$nk),
    rows = as.integer(s$q + s$p), n = as.integer(s$n),
    fold_scores = as.vector(fold_scores), fold_flags = as.vector(column("flag", integer)),
    df = full$df, lamout = full$lamout, kapout = full$kapout, coef = full$coef,
    given = c(1L, 1L), fold_weight = as.double(checked$weight[use]),
    usable = as.integer(usable)), design)
  # Every fold's column, NA for those left out.
  every <- function(m, value) {
    out <- matrix(value, s$N, K)
    out[, use] <- m
    out
  }
  c(selection[c("record", "score", "se", "size_flag", "fold_flag", "chosen")],
    list(full = full, fold_scores = every(fold_scores, NA_real_),
         fold_flipped = every(column("flipped", integer) == 1L, FALSE),
         usable = usable, use = use, reached = reached,
         fold.weights = ifelse(seq_len(K) %in% use, checked$weight, 0)))
}

# The error of a run of folds that stopped with nothing to keep, naming the
# fold (nothing when it converged).
vk_fold_stop <- function(run, design) {
  if (run$outcome[1] == vk_ending[["converged"]]) return(invisible())
  if (run$fold == 0) vk_outcome_stop(run$outcome, run$message, design)
  tryCatch(vk_outcome_stop(run$outcome, run$message, design), error = function(e) {
    text <- conditionMessage(e)
    if (identical(text, "interrupted")) stop(e)
    stop(sub("^varkelt: ", sprintf("cv.varkelt: in fold %d (its training rows) ", run$fold), text),
         call. = FALSE)
  })
}

# One warning for the folds that stopped early (`stops`, from vk_folds_run),
# each with the lambda and stage of its stop; the scores and the choice are
# over the `reached` lambdas every fold fitted.
vk_stopped_folds_warning <- function(stops, reached, full, design) {
  nk <- length(design$kappa)
  nl <- full$nlambda
  lambda <- full$lamout[(seq_len(nl) - 1) * nk + 1]
  labels <- vk_kappa_labels(design$kappa, design$penalty)
  each <- vapply(stops, function(st) {
    stage <- if (st$stage == vk_stage[["lasso"]]) "the lasso stage" else
      paste0("the ", toupper(design$penalty), " stage at ", labels[st$kappa])
    sprintf("fold %d at lambda %d (%s; %s)", st$fold, st$lambda,
            format(lambda[st$lambda], digits = 4), stage)
  }, character(1))
  warning(sprintf(paste0("cv.varkelt: %d fold%s stopped early: a stage did not converge within ",
                         "maxit = %d sweeps in %s; each keeps the lambdas before its stop, and ",
                         "the scores and the choice are over the %d of %d lambdas every fold ",
                         "reached (lambda >= %s). To fit further: increase 'maxit', loosen 'tol' ",
                         "(now %g) or raise 'lambda.min'"),
                  length(stops), if (length(stops) == 1) "" else "s", design$maxit,
                  paste(each, collapse = "; "), reached, nl, format(lambda[reached], digits = 4),
                  design$tol), call. = FALSE)
}

# How many of the lambdas a fold stopped at `outcome` keeps: those before a
# lasso or concave stage at its sweep limit at lambda k, or up to a
# saturated lambda k; NA for any other stop (or nothing to keep).
vk_fold_reach <- function(outcome) {
  ending <- outcome[1]
  k <- outcome[3]
  kept <- if (ending == vk_ending[["saturated"]]) k else
    if (ending == vk_ending[["sweep.limit"]] && outcome[2] %in% vk_stage[c("lasso", "concave")]) k - 1L
    else NA_integer_
  if (is.na(kept) || kept < 1) NA_integer_ else as.integer(kept)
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

# Folds `which` (fold numbers) in calls of the library's fold entry, which
# runs them together on its threads as the compiled drivers do, gathering
# each fold's penalized blocks from x where it lies; `blocks` holds each
# fold's blocks from vk_fold_blocks, or NULL for a fold whose blocks are
# built here (on a future worker, where the fold runs). A fold's training
# rows are those with another fold id, its held-out rows those with this
# one, both in input order. The folds are scored by the measure of code
# common$measure. A call ends at the first stop in fold order; a fold that
# stopped early (vk_fold_reach) is fitted again at the lambdas before its
# stop, with the folds whose scoring the stop cut off, until every fold is
# scored. Returns, for each fold, its scores, size flags and turned scores,
# one per grid point (NaN past its reach), and the number of lambdas it
# reached (`folds`); the early stops (`stops`: fold, lambda, concavity and
# stage); and how the calls ended (`outcome`, `message` and the fold of a
# stop that left nothing, `fold`, for vk_fold_stop).
vk_folds_run <- function(common, which, blocks) {
  centre <- common$layout$intercept || isTRUE(common$layout$centre)
  given <- function(v) if (is.null(v)) double(0) else as.double(v)
  parts <- lapply(seq_along(which), function(j) {
    b <- blocks[[j]]
    if (is.null(b)) b <- vk_fold_blocks(common$x, common$layout, common$id != which[j], common$data)
    list(rows = as.integer(b$rows), held = as.integer(b$held), column = as.integer(b$columns),
         centre = if (centre) as.double(b$center) else double(0),
         sizes = as.integer(b$sizes), y = as.double(b$y), z = b$Z, yheld = as.double(b$yheld),
         zheld = b$Zheld, xheld = given(b$Xheld), multiplier = given(b$multiplier),
         weight = given(b$weight), offset = given(b$offset), wheld = given(b$wheld),
         oheld = given(b$oheld))
  })
  K <- length(which)
  nl <- length(common$lambda)
  N <- nl * length(common$kappa)
  folds <- vector("list", K)
  stops <- list()
  repeat {
    todo <- which(vapply(folds, is.null, logical(1)))
    out <- vk_with_threads(common$threads, .Call("vkfolds_call", common$x, parts[todo],
      list(method = common$method, measure = as.integer(common$measure), maxit = common$maxit,
           tol = common$tol, chain = common$chain, lambda = common$lambda, kappa = common$kappa,
           cross = isTRUE(common$cross), alpha = common$alpha),
      PACKAGE = "varkelt"))
    for (j in which(out$done == 1L)) {
      at <- (j - 1) * N + seq_len(N)
      f <- todo[j]
      folds[[f]] <- list(score = out$score[at], flag = out$flag[at], flipped = out$flipped[at],
                         reach = if (is.null(parts[[f]]$reach)) nl else parts[[f]]$reach)
    }
    if (out$outcome[1] == vk_ending[["converged"]] && all(out$done == 1L)) break
    f <- if (out$fold >= 1) todo[out$fold] else NA_integer_
    kept <- vk_fold_reach(out$outcome)
    before <- if (is.na(f) || is.null(parts[[f]]$reach)) nl else parts[[f]]$reach
    if (out$outcome[1] == vk_ending[["converged"]] || is.na(f) || is.na(kept) || kept >= before)
      return(list(folds = folds, stops = stops, outcome = out$outcome, message = out$message,
                  fold = if (is.na(f)) 0L else which[f]))
    parts[[f]]$reach <- kept
    stops[[length(stops) + 1]] <- list(fold = which[f], lambda = out$outcome[3],
                                       kappa = out$outcome[4], stage = out$outcome[2])
  }
  list(folds = folds, stops = stops, outcome = integer(4), message = "", fold = 0L)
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

# A fold on a future worker, with the shared arguments in one list; with
# a progressor, its grid points move the caller's progress (one step of the
# progressor a fold).
vk_fold_worker <- function(k, common) {
  tracker <- if (!is.null(common$progressor)) vk_progressor_tracker(common$progressor, 1)
  on.exit(vk_progress_stop(tracker))
  vk_progress_stretch(tracker, 0, 1, length(common$lambda) * length(common$kappa))
  out <- vk_folds_run(common, k, list(NULL))
  vk_progress_move(tracker, 1)
  out
}

# The progress of a cross-validation of `K` folds with trace = TRUE: a
# text bar, or with parallel = TRUE progressr's progressor of K + 1 steps
# (the full-data grid and one a fold), shown by progressr's handlers (a
# text bar unless the user chose others), whose updates come from the
# workers while they fit. Without progressr the bar follows the full-data
# grid and moves on when the folds end.
vk_cv_progress <- function(trace, parallel, K, envir) {
  if (!trace) return(list())
  if (!parallel) return(list(tracker = vk_bar_tracker()))
  if (!requireNamespace("progressr", quietly = TRUE)) {
    message("cv.varkelt: progress from the parallel folds needs the progressr package; the bar ",
            "moves once the folds have ended")
    return(list(tracker = vk_bar_tracker()))
  }
  # The progressor ends when `envir` (the cross-validation's frame) does.
  progressor <- progressr::progressor(steps = K + 1, envir = envir)
  list(tracker = vk_progressor_tracker(progressor, K + 1), progressor = progressor)
}

# Whether the progress of a cross-validation goes through progressr: its
# handlers then show it, inside with_progress().
vk_cv_progressr <- function(trace, parallel) {
  trace && parallel && requireNamespace("progressr", quietly = TRUE)
}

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
  usable <- grid(out$usable)
  # Past the lambdas every fold reached there is no mean score.
  unreached <- seq_len(s$nl) > out$reached
  cve <- grid(out$score)
  cvse <- grid(out$se)
  cve[unreached, ] <- NA_real_
  cvse[unreached, ] <- NA_real_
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
            "or of the data, or its mean score is not a finite number",
            if (!isTRUE(design$choose.lasso)) ", outside the lasso column", "); nothing is selected",
            call. = FALSE)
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
    usable = usable, choose.lasso = isTRUE(design$choose.lasso), reached = out$reached,
    fold.weights = out$fold.weights,
    lambda = fit$lambda, kappa = fit$kappa, gamma = fit$gamma, rule = rule,
    best = best, se1 = se1, selected = selected,
    lambda.min = either(best, "lambda"), lambda.1se = either(se1, "lambda"),
    gamma.min = either(best, "gamma"), gamma.1se = either(se1, "gamma"),
    coefficients = coefficients, record = rec, foldid = folds$id, nfolds = folds$K, fit = fit),
    class = "cv.varkelt")
}
