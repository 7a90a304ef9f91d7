# varkelt(): the whole lambda x concavity grid of group MCP or group SCAD
# fits, from a matrix and group labels or from a formula whose terms are the
# groups, returned in the user's column order.

varkelt <- function(x, ...) {
  if (missing(x)) return(vk_formula_alias(match.call(), sys.call(), "varkelt", parent.frame()))
  UseMethod("varkelt")
}

# varkelt(formula = y ~ ., data = d): a call naming the formula, which the
# generic's first argument cannot take by that name. The result keeps the
# call as written.
vk_formula_alias <- function(call, written, name, env) {
  at <- match("formula", names(call))
  if (is.na(at)) vk_stop("'x' is missing: give a matrix 'x' (with 'y' and 'group') or a formula")
  names(call)[at] <- "x"
  call[[1]] <- get(name, envir = asNamespace("varkelt"))
  out <- eval(call, env)
  out$call <- vk_user_call(written, call, name)
  out
}

# The fitting arguments are vk_make_design's: its formals are set as this
# method's once vk_make_design is defined (below), and the call hands each
# of them on by name, missing ones still missing.
varkelt.default <- function(x, ...) {
  vk_exact_names(sys.call(), names(formals(varkelt.default)))
  design <- eval(vk_forward_call("vk_make_design"))
  call <- vk_user_call(sys.call(), match.call(), "varkelt")
  if (length(design$alpha.values) > 1)
    return(vk_alpha_fits(design, function(d) {
      fit <- vk_fit_path(d)
      fit$call <- call
      fit
    }, call))
  fit <- vk_fit_path(design)
  fit$call <- call
  fit
}

# The call as the user wrote it (inside a method sys.call() is the call of
# the generic), under the generic's name. When the arguments came through
# another function's `...`, the written call shows only `...` or `..1`, so
# the matched call stands in for it.
vk_user_call <- function(written, matched, name) {
  forwarded <- vapply(as.list(written)[-1], function(a)
    is.symbol(a) && grepl("^\\.\\.(\\.|[0-9]+)$", as.character(a)), logical(1))
  call <- if (any(forwarded)) matched else written
  call[[1]] <- as.name(name)
  call
}

# `weights`, `subset` and `offset` are found among the variables of `data`
# first, as lm() finds them (vk_model_frame).
varkelt.formula <- function(x, data, na.action = na.omit, ..., weights, subset, offset) {
  vk_exact_names(sys.call(), c("x", "data", "na.action", "subset", names(formals(vk_make_design))))
  frame <- vk_model_frame(match.call(expand.dots = FALSE), parent.frame(), list(...), na.action,
                          environment())
  design <- vk_frame_design(frame)
  call <- vk_user_call(sys.call(), match.call(), "varkelt")
  one <- function(d) {
    fit <- vk_fit_path(d)
    fit$call <- call
    vk_attach_terms(fit, frame)
  }
  if (length(design$alpha.values) > 1) return(vk_alpha_fits(design, one, call))
  one(design)
}

# The checked design from the fitting arguments (the signature of
# varkelt.default); missing arguments stay missing.
vk_make_design <- function(x, y, group, family = c("gaussian", "binomial", "poisson", "cox"),
                           penalty = c("mcp", "scad"), norm = c("l2", "l1"), gamma, kappa,
                           nlambda = 100, lambda.min, lambda, saturation, unpenalized = NULL,
                           intercept = TRUE, tol = 1e-4, maxit = 10000, threads = NULL,
                           group.multiplier = NULL, penalty.factor = NULL, weights = NULL,
                           offset = NULL, warm = c("lasso", "lambda"), trace = FALSE,
                           dfmax = NULL, gmax = NULL, ties = c("breslow", "efron"), alpha = 1,
                           ...) {
  dots <- vk_glmnet_names(list(...), if (!missing(lambda.min)) lambda.min)
  if (!is.null(dots$lambda.min)) lambda.min <- dots$lambda.min
  if (!vk_is_scalar(trace, "logical")) vk_stop("'trace' must be TRUE or FALSE")
  if (isTRUE(dots$trace)) trace <- TRUE
  do.call(vk_no_dots, dots$rest)
  if (missing(x)) vk_stop("'x' is missing")
  if (missing(y)) vk_stop("'y' is missing")
  threads <- vk_check_threads(threads)
  user_lambda <- if (missing(lambda) || is.null(lambda)) NULL else vk_check_lambda(lambda)
  if (!is.null(user_lambda)) nlambda <- length(user_lambda)
  family <- vk_choice(vk_family_name(family), c("gaussian", "binomial", "poisson", "cox"), "family")
  ties <- vk_choice(ties, c("breslow", "efron"), "ties")
  if (ties != "breslow" && family != "cox")
    vk_stop("'ties' is for family = \"cox\" (the handling of tied event times)")
  spelling <- vk_is_scalar(penalty, "string") && penalty %in% c("grMCP", "grSCAD")
  grpreg <- vk_grpreg_penalty(penalty, norm, if (missing(gamma)) NULL else gamma,
                              if (missing(kappa)) NULL else kappa, family)
  penalty <- grpreg$penalty
  norm <- grpreg$norm
  # The column checks run on the call's threads too.
  design <- vk_with_threads(threads$threads, vk_design(x, y, if (missing(group)) NULL else group,
            family = family, penalty = vk_choice(penalty, c("mcp", "scad"), "penalty"),
            norm = vk_choice(norm, c("l2", "l1"), "norm"),
            gamma = grpreg$gamma, kappa = grpreg$kappa,
            nlambda = nlambda, lambda.min = if (missing(lambda.min)) NULL else lambda.min,
            unpenalized = unpenalized, intercept = intercept, tol = tol, maxit = maxit,
            group.multiplier = group.multiplier, penalty.factor = penalty.factor,
            weights = weights, offset = offset, ties = ties))
  design$lambda.user <- user_lambda
  design$saturation <- vk_check_saturation(if (missing(saturation)) NULL else saturation, family)
  design$chain <- vk_check_warm(warm)
  design$dfmax <- vk_check_size_limit(dfmax, "dfmax")
  design$gmax <- vk_check_size_limit(gmax, "gmax")
  design$alpha.values <- vk_check_alpha(alpha)
  design$alpha <- design$alpha.values[1]
  design$trace <- trace
  # cv.varkelt() chooses as cv.grpreg does under grpreg's spellings.
  design$grpreg.spelling <- spelling
  c(design, threads)
}
formals(varkelt.default) <- formals(vk_make_design)

# The call of the function named `fun` that hands on the caller's arguments
# of the same names (and its `...`), for evaluation in the caller's frame.
vk_forward_call <- function(fun) {
  names <- names(formals(get(fun)))
  args <- lapply(names, as.name)
  names(args) <- ifelse(names == "...", "", names)
  as.call(c(list(as.name(fun)), args))
}

# One of `choices` (the first when the argument was left at its default),
# matched as match.arg() matches, but refused in a message that names the
# argument.
vk_choice <- function(value, choices, what) {
  if (identical(value, choices)) return(choices[1])
  at <- if (is.character(value) && length(value) == 1 && !is.na(value) && nzchar(value))
    pmatch(value, choices, duplicates.ok = TRUE)
  if (length(at) == 1 && !is.na(at)) return(choices[at])
  got <- if (is.character(value)) paste0("\"", value, "\"", collapse = ", ") else
    paste(deparse(value), collapse = " ")
  vk_stop("'", what, "' must be one of ", paste0("\"", choices, "\"", collapse = ", "),
          "; got ", got)
}

# glmnet's names of the fitting arguments: lambda.min.ratio is varkelt's
# lambda.min (the ratio of the smallest lambda of the grid to the largest)
# and is taken as it, and trace.it = 1 (glmnet's progress bar) asks for
# trace = TRUE; glmnet's dfmax is varkelt's own argument of that name
# (with grpreg's count, which leaves out the unpenalized columns glmnet
# counts), and pmax is answered with what varkelt offers instead.
# `lambda.min` is the value given under varkelt's own name (NULL: none).
# Returns the values taken (or NULL) and the other arguments.
vk_glmnet_names <- function(dots, lambda.min) {
  names <- names(dots)
  if (is.null(names) || !length(dots)) return(list(rest = dots))
  out <- list(rest = dots[!(names %in% c("lambda.min.ratio", "trace.it"))])
  if ("lambda.min.ratio" %in% names) {
    if (!is.null(lambda.min))
      vk_stop("give 'lambda.min' or glmnet's name for it, 'lambda.min.ratio', not both")
    out$lambda.min <- dots[["lambda.min.ratio"]]
  }
  if ("trace.it" %in% names) {
    it <- dots[["trace.it"]]
    if (!(vk_is_scalar(it, "logical") || (vk_is_scalar(it, "whole") && it %in% c(0, 1))))
      vk_stop("'trace.it' (glmnet's name for 'trace') must be 0 or 1 (or FALSE or TRUE)")
    out$trace <- as.logical(it)
  }
  if ("pmax" %in% names)
    vk_stop("'pmax' (glmnet's limit on the variables ever nonzero along the path) is not ",
            "offered: 'dfmax' stops the path after the first lambda with more nonzero ",
            "penalized coefficients than it, and 'gmax' after the first with more selected ",
            "groups")
  out
}

# A family given as glm() takes it: a family object (binomial(),
# gaussian(), poisson()) or its function, named by its $family, which must
# carry the family's canonical link, the one the library fits. A name the
# library does not have goes on to the check of `family` as it is.
vk_family_name <- function(family) {
  if (is.function(family)) family <- tryCatch(family(), error = function(e) family)
  if (!inherits(family, "family")) return(family)
  name <- family$family
  canonical <- c(gaussian = "identity", binomial = "logit", poisson = "log")
  if (!vk_is_scalar(name, "string")) vk_stop("'family' is a family object without a name")
  if (!is.na(canonical[name]) && !identical(family$link, canonical[[name]]))
    vk_stop("family = ", name, "(link = \"", family$link, "\") is not offered: varkelt fits the ",
            name, " family with its canonical link \"", canonical[[name]], "\" only")
  name
}

# grpreg's names of the 2-norm penalties: "grLasso" is the lasso column
# alone (gamma = Inf), "grMCP" and "grSCAD" are penalty = "mcp" and "scad"
# under norm = "l2", at grpreg's default gamma (3 and 4) when none is given.
# grpreg's logistic gamma g is 4 g here (the logistic stages majorize the
# loss with the weight 1/4 and take kappa = 1/gamma on that scale), so the
# gamma of a logistic fit is converted, and a message says so: the MCP fits
# then agree with grpreg's, the SCAD ones turn flat at the same point but
# grpreg's logistic SCAD update is another rule, so they only come close. grpreg's
# names of penalties that varkelt does not have are refused, naming what it
# offers. Other values of `penalty` pass unchanged, and so does a `kappa`.
vk_grpreg_penalty <- function(penalty, norm, gamma, kappa, family) {
  out <- list(penalty = penalty, norm = norm, gamma = gamma, kappa = kappa)
  if (!vk_is_scalar(penalty, "string") || penalty %in% c("mcp", "scad")) return(out)
  mapped <- c(grLasso = "mcp", grMCP = "mcp", grSCAD = "scad")
  if (is.na(mapped[penalty])) {
    if (penalty %in% c("cMCP", "gel", "gBridge", "gMCP", "gLasso", "gSCAD"))
      vk_stop("penalty = \"", penalty, "\" (a grpreg penalty) is not offered: varkelt fits ",
              "penalty = \"mcp\" or \"scad\" of each group's 2-norm (norm = \"l2\", group ",
              "selection: grpreg's \"grMCP\", \"grSCAD\" and, as the lasso column of the grid, ",
              "\"grLasso\") or of each group's 1-norm (norm = \"l1\", bi-level selection)")
    return(out)
  }
  if (!identical(norm, c("l2", "l1")) && !identical(norm, "l2"))
    vk_stop("penalty = \"", penalty, "\" acts on each group's 2-norm and cannot be given with ",
            "norm = ", paste(deparse(norm), collapse = " "), "; for the 1-norm use penalty = ",
            "\"mcp\" or \"scad\" with norm = \"l1\"")
  out$penalty <- mapped[[penalty]]
  out$norm <- "l2"
  if (penalty == "grLasso") {
    out$gamma <- Inf
    out$kappa <- NULL
    message("varkelt: penalty = \"grLasso\" is fitted as the group lasso alone: penalty = ",
            "\"mcp\", norm = \"l2\", gamma = Inf (the lasso column of the grid)",
            if (!is.null(gamma) || !is.null(kappa))
              "; the concavity given is not used by the lasso and is ignored")
    return(out)
  }
  # kappa is this library's own scale: it is taken as it is.
  if (!is.null(kappa)) return(out)
  given <- gamma
  if (is.null(gamma)) gamma <- c(grMCP = 3, grSCAD = 4)[[penalty]]
  if (family == "binomial") {
    if (!is.numeric(gamma) || length(gamma) == 0 || anyNA(gamma))
      vk_stop("'gamma' must be a numeric vector without NA")
    out$gamma <- 4 * gamma
    message("varkelt: penalty = \"", penalty, "\" is penalty = \"", out$penalty, "\", norm = ",
            "\"l2\"; grpreg's logistic gamma g is gamma 4g here, so ",
            if (is.null(given)) "grpreg's default " else "", "gamma = ",
            paste(vapply(gamma, format, ""), collapse = ", "), " is fitted as gamma = ",
            paste(vapply(out$gamma, format, ""), collapse = ", "),
            if (out$penalty == "scad")
              paste0(" (the penalty turns flat at the same point; grpreg's logistic SCAD update ",
                     "is another rule, so the fits come close but are not equal)"))
  } else {
    out$gamma <- gamma
  }
  out
}

# Argument names must be written in full: R would otherwise match `lam =`
# to whichever argument it abbreviates, silently. (A name that abbreviates
# none is an unused argument, reported as such.)
vk_exact_names <- function(call, allowed) {
  given <- names(as.list(call))[-1]
  given <- given[!is.na(given) & nzchar(given)]
  given <- setdiff(given, allowed)
  bad <- given[vapply(given, function(g) any(startsWith(allowed, g)), logical(1))]
  if (length(bad))
    vk_stop("argument name(s) ", vk_quote(bad), " must be written in full (abbreviations are not ",
            "matched); the arguments are ", paste(setdiff(allowed, "..."), collapse = ", "))
}

# A lambda sequence of the user's own: positive, finite and decreasing.
vk_check_lambda <- function(lambda) {
  if (!is.numeric(lambda) || length(lambda) == 0 || anyNA(lambda) || any(!is.finite(lambda)) ||
      any(lambda <= 0))
    vk_stop("'lambda' must be a sequence of positive numbers")
  if (length(lambda) > 1 && any(diff(lambda) >= 0))
    vk_stop("'lambda' must be strictly decreasing (the path is fitted from the largest value down)")
  as.double(lambda)
}

# The fraction of the null deviance below which the path stops (after the
# first lambda where the lasso or a concave fit falls below it): by default
# the family's (0.01 for the logistic model, where the fitted probabilities
# saturate, and 0, fit every lambda, for the linear model).
vk_check_saturation <- function(saturation, family) {
  if (is.null(saturation)) return(vk_family(family)$saturation)
  if (!vk_is_scalar(saturation, "number") || saturation < 0 || saturation >= 1)
    vk_stop("'saturation' must be a number in [0, 1) (0 fits every lambda)")
  as.double(saturation)
}

# A limit on the model size along the path (`what` is "dfmax", the nonzero
# penalized coefficients, or "gmax", the selected groups): NULL or Inf, no
# limit, else a whole number from 0 up. Returns the limit as an integer
# (NULL: none; a limit above the largest integer can never be passed).
vk_check_size_limit <- function(limit, what) {
  if (is.null(limit)) return(NULL)
  counted <- c(dfmax = "nonzero penalized coefficients", gmax = "selected groups")[[what]]
  if (!vk_is_scalar(limit, "whole") || limit < 0)
    vk_stop("'", what, "' must be one whole number from 0 up (the most ", counted, " a fit ",
            "may have before the path stops), or NULL for no limit; got ",
            paste(deparse(limit), collapse = " "))
  if (limit > .Machine$integer.max) return(NULL)
  as.integer(limit)
}

# Where each concave chain starts, as the library's chain code: "lasso"
# (0), each lambda's concave fits from its lasso solution, or "lambda" (1),
# each concavity value's fit continued from its own fit at the lambda
# before.
vk_check_warm <- function(warm) {
  choices <- c("lasso", "lambda")
  if (identical(warm, choices)) return(0L)
  if (!vk_is_scalar(warm, "string") || !(warm %in% choices))
    vk_stop("'warm' must be \"lasso\" (each concave fit starts from the lasso fit at its ",
            "lambda) or \"lambda\" (each continues from its own fit at the lambda before)")
  match(warm, choices) - 1L
}

# The thread count of the compiled calls: the argument, else the option
# varkelt.threads, else the library's own default (NA here: VARKELT_THREADS
# is left as the user's environment has it). `threads.given` says whether
# the user chose a count.
vk_check_threads <- function(threads) {
  if (is.null(threads)) threads <- getOption("varkelt.threads")
  if (is.null(threads)) {
    # The library reads VARKELT_THREADS at the call, and refuses what it
    # cannot read as a count: say so here, as the user's setting.
    env <- Sys.getenv("VARKELT_THREADS")
    if (!vk_threads_env_valid(env)) vk_threads_env_stop(env)
    return(list(threads = NA_integer_, threads.given = FALSE))
  }
  if (!vk_is_scalar(threads, "whole") || threads < 1 || threads > 256)
    vk_stop("'threads' (or the option varkelt.threads) must be a whole number from 1 to 256")
  list(threads = as.integer(threads), threads.given = TRUE)
}

vk_frame_design <- function(frame) {
  do.call(vk_make_design, c(list(x = frame$x, y = frame$y, group = frame$group), frame$args))
}

vk_no_dots <- function(...) {
  if (...length() == 0) return(invisible())
  names <- ...names()
  vk_stop("unused argument(s): ",
          paste(ifelse(is.null(names) | names == "", "<unnamed>", names), collapse = ", "))
}

# The grid fit itself (vk_grid_fit), then everything in the user's layout.
# Arrays are [coefficient, lambda, concavity]; per-point summaries are
# nlambda x nkappa matrices.
# With trace = TRUE a bar follows the grid points as they are fitted.
vk_fit_path <- function(design) {
  tracker <- if (isTRUE(design$trace)) vk_bar_tracker()
  on.exit(vk_progress_stop(tracker))
  vk_progress_stretch(tracker, 0, 1, length(design$kappa) * design$nlambda)
  out <- vk_grid_fit(design)
  vk_progress_move(tracker, 1)
  vk_grid_object(design, out)
}

# The fit object of a grid from vk_grid_fit (varkelt()'s, and the full-data
# fit of cv.varkelt()).
vk_grid_object <- function(design, out) {
  design$nlambda <- out$nlambda
  vk_new_fit(design, lamout = out$lamout, coef = out$coef, df = out$df,
             ngroups = out$ngroups, aic = out$aic, bic = out$bic)
}

# The grid's size is checked before anything is allocated or fitted: its
# coefficients and summaries take about q + p + 8 doubles per grid point, and
# a grid above getOption("varkelt.max.grid.gb", 16) GiB is refused.
vk_check_grid_size <- function(design) {
  points <- as.double(length(design$kappa)) * design$nlambda
  ncoef <- ncol(design$Z) + design$p
  if (points > .Machine$integer.max)
    vk_stop("the grid has ", format(points, big.mark = ","), " points (nlambda = ", design$nlambda,
            " times ", length(design$kappa), " concavity values), more than the ",
            format(.Machine$integer.max, big.mark = ","), " a fit can hold; lower 'nlambda'")
  bytes <- points * (ncoef + 8) * 8
  limit <- getOption("varkelt.max.grid.gb", 16)
  if (bytes > limit * 2^30)
    vk_stop("the grid of nlambda = ", design$nlambda, " lambdas times ", length(design$kappa),
            " concavity values would take ", format(bytes / 2^30, digits = 3), " GiB for its ",
            ncoef, " coefficients per point; lower 'nlambda' (or fit fewer concavity values, or ",
            "raise options(varkelt.max.grid.gb = ", limit, ")")
  invisible(points)
}

# Whether the grid of a design (and so each of its folds) runs in the
# cross-product form (its sweeps on the p x p cross products of the working
# block instead of its n rows): never for a sparse x, else for
# tall problems, n at least 10 p with p at most 3000, where forming X'X once
# costs less than the sweeps it saves and its p^2 entries stay small;
# options(varkelt.gram = TRUE or FALSE) forces the choice for a method the
# library has the form for (the linear methods; the capabilities table).
vk_cross_products <- function(design) {
  if (vk_is_sparse(design$x) || !vk_stores(design$method, "cross")) return(FALSE)
  n <- design$nfit
  p <- design$p
  forced <- getOption("varkelt.gram")
  if (!is.null(forced)) {
    if (!vk_is_scalar(forced, "logical"))
      vk_stop("options(varkelt.gram =) must be TRUE, FALSE or NULL (the default: chosen by ",
              "the shape of x), not ", deparse(forced)[1])
    return(forced)
  }
  p > 0 && p <= 3000 && n >= 10 * p
}

# One call of the library's grid: the path driver's grid, at the user's
# lambda values when given, stopped at saturation or past a size limit
# (dfmax, gmax), and kept up to a stage that does not converge. The
# penalized block is read from x where it lies (the library gathers and
# centres its columns), the response on its unit scale; the outputs are
# back in the units of y and cover the fitted lambdas only, and nlambda
# says how many there are.
vk_grid_fit <- function(design) {
  vk_check_grid_size(design)
  q <- ncol(design$Z)
  p <- design$p
  nk <- length(design$kappa)
  nl <- design$nlambda
  user_lambda <- !is.null(design$lambda.user)
  scale <- design$scale
  n <- design$nfit
  settings <- list(
    method = design$method, y = design$y, z = design$Z, column = as.integer(design$order),
    centre = if (design$layout$centre) as.double(design$center), sizes = design$sizes,
    kappa = as.double(design$kappa), nlambda = as.integer(nl),
    lambda = if (user_lambda) vk_lambda_to_unit(design$lambda.user, design),
    ratio = as.double(design$lambda.min.ratio), tol = as.double(design$tol),
    maxit = as.integer(design$maxit), saturation = as.double(design$saturation),
    cross = vk_cross_products(design),
    chain = as.integer(design$chain), multiplier = as.double(design$fitted.layout$multiplier),
    rows = as.integer(design$rows), weight = as.double(design$weight),
    offset = as.double(design$offset.fit), dfmax = design$dfmax, gmax = design$gmax,
    alpha = vk_unit_alpha(design),
    # For tests: the Cox model's exact step-checked stages in place of its
    # once-per-sweep risk sets (the stages those fall back to).
    exact = if (isTRUE(getOption("varkelt.exact.order"))) TRUE)
  out <- if (vk_is_sparse(design$x)) vk_sparse_grid(settings, design$x, design) else
    vk_dotcall("vkgrid_call", list(design$x, settings), design)
  fitted <- vk_path_ending(out$outcome, out$message, design, vk_lambda_from_unit(out$lamout, design),
                           out$df - q, out$ngroups)
  keep <- seq_len(fitted * nk)
  # AIC and BIC = n (log RSS + ...) + penalty: the RSS in the units of y
  # adds n log(scale^2).
  shift <- 2 * n * log(2) * sum(scale)
  criteria <- vk_user_weight_criteria(out$aic[keep] + shift, out$bic[keep] + shift,
                                      out$df[keep], design$family, design$weights, design$status)
  list(lamout = vk_lambda_from_unit(out$lamout[keep], design), kapout = out$kapout[keep],
       coef = vk_from_unit(out$coef[seq_len((q + p) * fitted * nk)], scale), df = out$df[keep],
       ngroups = out$ngroups[keep], aic = criteria$aic, bic = criteria$bic,
       nlambda = fitted, lamout.unit = out$lamout[keep])
}

# The library's criteria of a weighted fit are those of its weights rescaled
# to sum to the number of rows of positive weight, N; the fit's criteria use
# the user's weights w as given, as glm() and lm() do: the logistic and
# Poisson log-likelihoods are sum(w * l_i), sum(w) / N times the rescaled
# one (integer weights give the likelihood of the repeated rows), and the
# linear model's is lm()'s, rows of variance sigma^2 / w, whose -2 logLik is
# the rescaled fit's less sum(log(w')) over the rescaled weights w'. BIC
# counts the N rows of positive weight (glm()'s and lm()'s nobs).
vk_user_weight_criteria <- function(aic, bic, df, family, weights, status = NULL) {
  if (is.null(weights)) return(list(aic = aic, bic = bic))
  if (!is.null(status)) status <- status[weights > 0]
  w <- weights[weights > 0]
  n <- length(w)
  if (family == "gaussian") {
    shift <- -sum(log(w * (n / sum(w))))
    return(list(aic = aic + shift, bic = bic + shift))
  }
  # -2 logLik of the rescaled weights is aic - 2 df (and bic - log(N) df).
  f <- sum(w) / n
  # The Cox partial likelihood scales as f l' - f log(f) W, W the rescaled
  # weights' events: the log of each risk sum takes log f.
  # `status` is that of the rows of positive weight; BIC counts its events.
  if (family == "cox") {
    shift <- 2 * f * log(f) * sum(w * status / f)
    k <- log(sum(status))
    return(list(aic = 2 * df + f * (aic - 2 * df) + shift, bic = k * df + f * (bic - k * df) + shift))
  }
  list(aic = 2 * df + f * (aic - 2 * df), bic = log(n) * df + f * (bic - log(n) * df))
}

# How many lambdas the grid fitted, saying why it stopped early: a message
# at saturation or past a size limit (`size` and `groups`, grid-ordered:
# the penalized columns in each fit's model and its selected groups), a
# warning for a stage that did not converge after the first lambda (the
# lambdas before it are returned; at the first there is nothing to
# return); any other ending is the error of vk_outcome_stop.
vk_path_ending <- function(outcome, message, design, lamout, size = NULL, groups = NULL) {
  nk <- length(design$kappa)
  nl <- design$nlambda
  ending <- outcome[1]
  k <- outcome[3]
  at <- function(k) format(lamout[(k - 1) * nk + 1], digits = 4)
  if (ending == vk_ending[["converged"]]) return(as.integer(nl))
  if (ending == vk_ending[["saturated"]]) {
    message(sprintf(paste0("varkelt: the path stops at lambda %d of %d (lambda = %s): the deviance ",
                           "of a fit there fell below %g of the null deviance (the model saturates); ",
                           "saturation = 0 fits every lambda"),
                    k, nl, at(k), design$saturation))
    return(k)
  }
  if (ending == vk_ending[["size.limit"]]) {
    at_k <- (k - 1) * nk + seq_len(nk)
    past <- c(if (!is.null(design$dfmax) && max(size[at_k]) > design$dfmax)
                sprintf("%d nonzero penalized coefficients, more than dfmax = %d",
                        max(size[at_k]), design$dfmax),
              if (!is.null(design$gmax) && max(groups[at_k]) > design$gmax)
                sprintf("%d selected groups, more than gmax = %d", max(groups[at_k]), design$gmax))
    message(sprintf(paste0("varkelt: the path stops at lambda %d of %d (lambda = %s): a fit there ",
                           "has %s; the lambdas after it are not fitted"),
                    k, nl, at(k), paste(past, collapse = " and ")))
    return(k)
  }
  partial <- ending == vk_ending[["sweep.limit"]] && k >= 1 &&
    outcome[2] %in% vk_stage[c("lasso", "concave")]
  fitted <- k - 1L
  if (!partial || fitted < 1) vk_outcome_stop(outcome, message, design)
  stage <- if (outcome[2] == vk_stage[["lasso"]]) "lasso" else toupper(design$penalty)
  warning(sprintf(paste0("varkelt: the %s stage at lambda %d of %d (lambda = %s, %s) did not ",
                         "converge within maxit = %d sweeps; the path is returned up to lambda %d. ",
                         "To fit further: increase 'maxit', loosen 'tol' (now %g) or raise 'lambda.min'"),
                  stage, k, nl, at(k), vk_kappa_labels(design$kappa, design$penalty)[outcome[4]],
                  design$maxit, fitted, design$tol), call. = FALSE)
  fitted
}

# Grid-ordered vectors (concavity fastest) to nlambda x nkappa matrices.
vk_grid_matrix <- function(v, nl, nk) t(matrix(v, nk, nl))

vk_new_fit <- function(design, lamout, coef, df, ngroups, aic, bic) {
  nk <- length(design$kappa)
  nl <- design$nlambda
  lambda <- lamout[(seq_len(nl) - 1) * nk + 1]
  labels <- vk_kappa_labels(design$kappa, design$penalty)
  # Grid-ordered columns (concavity fastest) to [row, lambda, concavity].
  layout <- function(m, names) {
    a <- aperm(array(m, c(nrow(m), nk, nl)), c(1, 3, 2))
    dimnames(a) <- list(names, NULL, labels)
    a
  }
  user <- vk_user_coef(design, coef)
  beta <- layout(user, rownames(user))
  grid <- function(v) {
    m <- vk_grid_matrix(v, nl, nk)
    dimnames(m) <- list(NULL, labels)
    m
  }
  structure(list(
    beta = beta, lambda = lambda, kappa = design$kappa, gamma = 1 / design$kappa,
    alpha = if (is.null(design$alpha)) 1 else design$alpha,
    x = design$x, y = design$y.user, scale = design$scale,
    df = grid(df), ngroups = grid(ngroups), aic = grid(aic), bic = grid(bic),
    family = design$family, penalty = design$penalty, norm = design$norm, n = design$n,
    ties = if (design$family == "cox") design$ties, time = design$time, status = design$status,
    method = design$method,
    nobs = design$nfit, weights = design$weights, offset = design$offset,
    group = design$group, group.levels = design$group.levels,
    unpenalized = design$names[design$unpenalized], intercept = design$intercept,
    y.levels = design$levels, lambda.min.ratio = design$lambda.min.ratio, tol = design$tol,
    maxit = design$maxit, xnames = design$names, xnames.given = design$names.given),
    class = "varkelt")
}

vk_kappa_labels <- function(kappa, penalty) {
  label <- if (penalty == "scad") "a" else "gamma"
  c("lasso", if (length(kappa) > 1)
    paste0(label, "=", vapply(1 / kappa[-1], format, character(1), digits = 4)))
}
