# cv.varkelt(): K-fold cross-validation over the whole lambda x concavity
# grid. The full-data grid gives the lambda values; every fold is then fitted
# at those values on blocks built from its training rows alone (centred by
# their own means, checked as a design of those rows), so that a fold's model
# is the one varkelt() fits on its training rows, and scored on its held-out
# rows on the caller's scale. The folds run one after the other, or through
# future.apply with parallel = TRUE; the library averages the fold scores
# and selects the grid point as its compiled drivers do.

cv.varkelt <- function(x, ...) {
  if (missing(x)) return(vk_formula_alias(match.call(), sys.call(), "cv.varkelt", parent.frame()))
  UseMethod("cv.varkelt")
}

cv.varkelt.default <- function(x, y, group, ..., nfolds = 10, foldid = NULL, seed = NULL,
                               parallel = FALSE, trace = FALSE) {
  vk_exact_names(sys.call(), c(names(formals(cv.varkelt.default)), names(formals(vk_make_design))))
  design <- vk_make_design(x, y, group, ...)
  out <- vk_cv_run(design, nfolds, foldid, seed, parallel, trace)
  out$call <- vk_user_call(sys.call(), match.call(), "cv.varkelt")
  out
}

cv.varkelt.formula <- function(x, data, ..., nfolds = 10, foldid = NULL, seed = NULL,
                               parallel = FALSE, trace = FALSE) {
  vk_exact_names(sys.call(), c(names(formals(cv.varkelt.formula)), names(formals(vk_make_design))))
  frame <- vk_model_frame(x, data, list(...))
  out <- vk_cv_run(vk_frame_design(frame), nfolds, foldid, seed, parallel, trace)
  out$fit <- vk_attach_terms(out$fit, frame)
  out$call <- vk_user_call(sys.call(), match.call(), "cv.varkelt")
  out
}

vk_cv_run <- function(design, nfolds, foldid, seed, parallel, trace) {
  if (!is.logical(parallel) || length(parallel) != 1 || is.na(parallel))
    vk_stop("'parallel' must be TRUE or FALSE")
  if (!is.logical(trace) || length(trace) != 1 || is.na(trace))
    vk_stop("'trace' must be TRUE or FALSE")
  if (parallel && !requireNamespace("future.apply", quietly = TRUE))
    vk_stop("parallel = TRUE needs the future.apply package; install it or use parallel = FALSE")
  folds <- vk_folds(design, nfolds, foldid, seed)
  out <- vk_cv_split(design, folds$id, folds$K, parallel, trace)
  design$nlambda <- out$full$nlambda
  vk_new_cv(design, out, folds)
}

# Fold ids 1..K, one per row. Drawn folds are balanced in size and, for a
# family whose y is two classes (the logistic model), stratified by class so
# that every held-out fold holds both classes (the ROC area of a one-class
# fold is undefined). A given foldid is recoded to 1..K in the order of its
# sorted distinct values.
vk_folds <- function(design, nfolds, foldid, seed) {
  n <- design$n
  y <- design$y
  classes <- vk_family(design$family)$classes
  if (!is.null(foldid)) {
    if (length(foldid) != n)
      vk_stop("'foldid' has length ", length(foldid), " but there are ", n, " rows")
    if (anyNA(foldid)) vk_stop("'foldid' has missing values")
    ids <- sort(unique(foldid))
    if (length(ids) < 2) vk_stop("'foldid' must define at least 2 folds")
    id <- match(foldid, ids)
    K <- length(ids)
  } else {
    if (!is.numeric(nfolds) || length(nfolds) != 1 || is.na(nfolds) || nfolds != round(nfolds) ||
        nfolds < 2 || nfolds > n)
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
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed)) vk_stop("'seed' must be one number")
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else rm(".Random.seed", envir = env))
  set.seed(seed)
  draw()
}

vk_sizes <- function(design) {
  list(n = design$n, q = ncol(design$Z), p = ncol(design$X), nk = length(design$kappa),
       nl = design$nlambda, N = length(design$kappa) * design$nlambda)
}

# Every fold's training rows are checked, by building the fold's blocks,
# before anything is fitted. With `keep` (the sequential road) the blocks so
# built are returned for the fold fits as long as together they take at most
# 1 GiB; later folds get NULL and are built again when their turn comes.
vk_check_folds <- function(design, id, K, keep) {
  budget <- if (keep) 2^30 / 8 else 0
  doubles <- design$n * (ncol(design$Z) + ncol(design$X) + 1)
  built <- vector("list", K)
  for (k in seq_len(K)) {
    b <- vk_fold_blocks(design$x, design, id != k, k)
    if (k * doubles <= budget) built[[k]] <- b
  }
  built
}

vk_cv_split <- function(design, id, K, parallel, trace) {
  s <- vk_sizes(design)
  built <- vk_check_folds(design, id, K, keep = !parallel)
  bar <- if (trace && !parallel) utils::txtProgressBar(min = 0, max = K + 1, style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  # The folds use the lambdas the full-data grid fitted (the user's own, or
  # the sequence up to saturation or to a stage that did not converge).
  full <- vk_grid_fit(design)
  design$nlambda <- full$nlambda
  s <- vk_sizes(design)
  if (!is.null(bar)) utils::setTxtProgressBar(bar, 1)
  lambda <- full$lamout[(seq_len(s$nl) - 1) * s$nk + 1]
  # A future worker shares its machine with the others: one thread each,
  # unless the user chose a count.
  common <- list(id = id, y = design$y, x = design$x,
                 layout = design[c("order", "sizes", "group.levels", "unpenalized", "intercept")],
                 lambda = lambda, kappa = as.double(design$kappa), routine = design$routines$fold,
                 tol = as.double(design$tol), maxit = as.integer(design$maxit),
                 threads = if (parallel && !isTRUE(design$threads.given)) 1L else design$threads)
  folds <- tryCatch({
    if (parallel) {
      if (trace) message("cv.varkelt: evaluating ", K, " folds through future.apply")
      # The data travel inside one list argument: future scans loose
      # arguments for globals element by element, which costs seconds on a
      # large design, but leaves a list's contents alone.
      future.apply::future_lapply(seq_len(K), vk_fold_worker, common = common, future.seed = NULL)
    } else if (is.null(bar) && !any(vapply(built, is.null, logical(1)))) {
      vk_folds_together(design, id, K, built, lambda)
    } else {
      out <- vector("list", K)
      for (k in seq_len(K)) {
        out[[k]] <- do.call(vk_fold_eval, c(list(k), common, list(blocks = built[[k]])))
        built[k] <- list(NULL)  # released as soon as the fold is scored
        if (!is.null(bar)) utils::setTxtProgressBar(bar, k + 1)
      }
      out
    }
  }, error = function(e) vk_library_stop(conditionMessage(e), design))

  # The drivers' last step: size and fold flags, the mean over the folds and
  # the selected grid point.
  fold_scores <- matrix(vapply(folds, `[[`, numeric(s$N), "score"), s$N)  # points x folds
  chosen <- vk_call("vkselect_", list(
    record = double(3 + s$q + s$p), score = double(s$N), size_flag = integer(s$N),
    fold_flag = integer(s$N), method = vk_method_number(design$routines), K = as.integer(K),
    points = as.integer(s$N), rows = as.integer(s$q + s$p), n = as.integer(s$n),
    fold_scores = as.vector(fold_scores),
    fold_flags = as.vector(vapply(folds, `[[`, integer(s$N), "flag")),
    df = full$df, lamout = full$lamout, kapout = full$kapout, coef = full$coef), design)
  c(chosen[c("record", "score", "size_flag", "fold_flag")], list(full = full, fold_scores = fold_scores))
}

# Every fold at once, on blocks already built: one call of the library's
# fold entry runs the folds together on its threads (as the compiled
# drivers do), with the scores and flags of each fold as its own call of
# the fold evaluator gives them.
vk_folds_together <- function(design, id, K, built, lambda) {
  sizes <- design$sizes
  N <- length(lambda) * length(design$kappa)
  held <- lapply(seq_len(K), function(k) id == k)
  joined <- function(part) unlist(lapply(built, function(b) as.vector(b[[part]])), use.names = FALSE)
  out <- vk_call("vkfolds_", list(
    score = double(N * K), flag = integer(N * K),
    method = vk_method_number(design$routines), K = as.integer(K),
    ntrain = vapply(held, function(h) sum(!h), 0L), nheld = vapply(held, sum, 0L),
    lambda = lambda, kappa = as.double(design$kappa), nlambda = length(lambda),
    nkappa = length(design$kappa), q = ncol(built[[1]]$Z), p = ncol(built[[1]]$X),
    G = length(sizes), sizes = sizes,
    y = unlist(lapply(held, function(h) design$y[!h]), use.names = FALSE),
    z = joined("Z"), x = joined("X"),
    yheld = unlist(lapply(held, function(h) design$y[h]), use.names = FALSE),
    zheld = joined("Zheld"), xheld = joined("Xheld"), tol = as.double(design$tol),
    maxit = as.integer(design$maxit)), design)
  lapply(seq_len(K), function(k) {
    at <- (k - 1) * N + seq_len(N)
    list(score = out$score[at], flag = out$flag[at])
  })
}

# A fold on a future worker, with the shared arguments in one list.
vk_fold_worker <- function(k, common) do.call(vk_fold_eval, c(list(k), common))

# One fold: training rows are those with another fold id, held-out rows
# those with this one, both in input order. The fold's blocks are `blocks`
# when given (built by vk_fold_blocks), else built here from the rows of x
# (on a future worker, where the fold runs).
vk_fold_eval <- function(k, id, y, x, layout, lambda, kappa, routine, tol, maxit, threads = NA,
                         blocks = NULL) {
  train <- id != k
  b <- if (is.null(blocks)) vk_fold_blocks(x, layout, train, k) else blocks
  sizes <- layout$sizes
  nl <- length(lambda)
  nk <- length(kappa)
  N <- nl * nk
  last <- cumsum(sizes)
  out <- vk_with_threads(threads, .C(routine, score = double(N), flag = integer(N),
            spare = integer(N), lambda = lambda, kappa = kappa, nlambda = as.integer(nl),
            nkappa = as.integer(nk), ntrain = as.integer(sum(train)),
            nheld = as.integer(sum(!train)), q = ncol(b$Z), p = ncol(b$X), G = length(sizes),
            sizes = sizes, first = as.integer(last - sizes + 1L), last = as.integer(last),
            y = y[train], z = b$Z, x = b$X, tol = tol, maxit = maxit, yheld = y[!train],
            zheld = b$Zheld, xheld = b$Xheld, NAOK = TRUE, PACKAGE = "varkelt"))
  out[c("score", "flag")]
}

vk_new_cv <- function(design, out, folds) {
  fit <- vk_grid_object(design, out$full)
  full <- out$full
  s <- vk_sizes(design)
  grid <- function(v) {
    m <- vk_grid_matrix(v, s$nl, s$nk)
    dimnames(m) <- dimnames(fit$df)
    m
  }
  rec <- out$record
  at <- which(full$lamout == rec[2] & full$kapout == rec[3])[1]
  selected <- if (is.na(at)) {
    warning("cv.varkelt: no grid point qualifies (every model is larger than the rows of a fold ",
            "or of the data); nothing is selected", call. = FALSE)
    NULL
  } else {
    l <- (at - 1) %/% s$nk + 1
    k <- (at - 1) %% s$nk + 1
    list(lambda = rec[2], kappa = rec[3], gamma = 1 / rec[3], score = rec[1],
         lambda.index = l, kappa.index = k)
  }
  coefficients <- if (is.null(selected)) NULL else fit$beta[, selected$lambda.index, selected$kappa.index]
  # Fold scores [lambda, concavity, fold]: each fold's column is in grid order.
  fold.scores <- array(vapply(seq_len(folds$K), function(k) grid(out$fold_scores[, k]),
                              matrix(0, s$nl, s$nk)),
                       c(s$nl, s$nk, folds$K), dimnames = c(dimnames(fit$df), list(NULL)))
  structure(list(
    cve = grid(out$score), fold.scores = fold.scores,
    measure = vk_family(design$family)$measure,
    size.flag = grid(out$size_flag) == 1, fold.flag = grid(out$fold_flag) == 1,
    lambda = fit$lambda, kappa = fit$kappa, gamma = fit$gamma, selected = selected,
    coefficients = coefficients, record = rec, foldid = folds$id, nfolds = folds$K, fit = fit),
    class = "cv.varkelt")
}

vk_cv_points <- function(object) {
  if (is.null(object$selected)) vk_stop("no grid point was selected by cross-validation")
  list(pairs = matrix(c(object$selected$lambda.index, object$selected$kappa.index), 1,
                      dimnames = list(NULL, c("l", "k"))), cross = FALSE)
}

coef.cv.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL, ...) {
  if (is.null(lambda) && is.null(gamma) && is.null(kappa) && is.null(which) && ...length() == 0) {
    if (is.null(object$coefficients)) vk_stop("no grid point was selected by cross-validation")
    return(object$coefficients)
  }
  coef(object$fit, lambda = lambda, gamma = gamma, kappa = kappa, which = which, ...)
}

predict.cv.varkelt <- function(object, newx = NULL, newdata = NULL,
                               type = c("link", "response", "class", "coefficients", "vars",
                                        "groups", "nvars", "ngroups"),
                               lambda = NULL, gamma = NULL, kappa = NULL, which = NULL, ...) {
  type <- match.arg(type)
  if (is.null(lambda) && is.null(gamma) && is.null(kappa) && is.null(which) && ...length() == 0)
    return(vk_predict(object$fit, newx, newdata, type, vk_cv_points(object)))
  predict(object$fit, newx = newx, newdata = newdata, type = type, lambda = lambda, gamma = gamma,
          kappa = kappa, which = which, ...)
}

# Fitted values and residuals of the training rows: at the cross-validated
# choice, or at the points of the full-data fit that the arguments give.
fitted.cv.varkelt <- function(object, type = c("response", "link"), lambda = NULL, gamma = NULL,
                              kappa = NULL, which = NULL, ...) {
  type <- match.arg(type)
  if (is.null(lambda) && is.null(gamma) && is.null(kappa) && is.null(which) && ...length() == 0) {
    set <- vk_point_set(object$fit, vk_cv_points(object))
    return(vk_finish(object$fit, vk_fitted_eta(object$fit, set), set, type))
  }
  fitted(object$fit, type = type, lambda = lambda, gamma = gamma, kappa = kappa, which = which, ...)
}

residuals.cv.varkelt <- function(object, type = c("response", "deviance"), lambda = NULL,
                                 gamma = NULL, kappa = NULL, which = NULL, ...) {
  type <- match.arg(type)
  if (is.null(lambda) && is.null(gamma) && is.null(kappa) && is.null(which) && ...length() == 0) {
    return(vk_residuals(object$fit, vk_point_set(object$fit, vk_cv_points(object)), type))
  }
  residuals(object$fit, type = type, lambda = lambda, gamma = gamma, kappa = kappa, which = which, ...)
}

print.cv.varkelt <- function(x, digits = 4, ...) {
  fit <- x$fit
  fam <- vk_family(fit$family)
  cat(sprintf("%d-fold cross-validation of a %s %s fit (%s penalty), score: %s\n", x$nfolds,
              fit$family, if (fit$norm == "l2") "group" else "1-norm group", toupper(fit$penalty),
              fam$measure.text))
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  s <- x$selected
  if (is.null(s)) {
    cat("No grid point qualifies.\n")
    return(invisible(x))
  }
  labels <- vk_kappa_labels(fit$kappa, fit$penalty)
  cat(sprintf("Selected: lambda = %.4g (number %d of %d), %s, %s = %.5g, df = %d\n", s$lambda,
              s$lambda.index, length(fit$lambda), labels[s$kappa.index], x$measure, s$score,
              fit$df[s$lambda.index, s$kappa.index]))
  best <- apply(ifelse(x$size.flag | x$fold.flag, NA, x$cve), 2, function(v)
    if (all(is.na(v))) NA else if (fam$larger) max(v, na.rm = TRUE) else min(v, na.rm = TRUE))
  cat("Best score per concavity value:\n")
  print(round(best, digits))
  groups <- vk_active_groups(fit, x$coefficients)
  cat("Selected groups (", length(groups), " of ", length(fit$group.levels), "): ",
      if (length(groups)) paste(groups, collapse = ", ") else "none", "\n", sep = "")
  invisible(x)
}
