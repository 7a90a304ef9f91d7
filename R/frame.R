# The formula interface's model frame, built as lm() builds it (weights,
# subset and offset evaluated among the data's variables), the fit's
# model.frame() and model.matrix(), and the padding of training-row results
# to the rows given under na.action = na.exclude.

# The model frame of a formula call, one group per term of its model matrix:
# every column that model.matrix() assigns to a term (the dummies of a
# factor, the columns of poly() or splines::bs(), an interaction) forms one
# group, named by the term. The intercept goes to the unpenalized block.
# `unpenalized` may name terms or model-matrix columns. `call` is the
# method's matched call (expand.dots = FALSE) and `env` the caller's frame:
# `weights`, `subset` and `offset` are evaluated as model.frame() evaluates
# them, in `data` first, so they may name its columns; offset() terms of the
# formula add to the offset. `arguments` is the method's frame, whose own
# arguments are taken as values when they reached it through another
# function's `...` (the call then holds `..1`, `..2`, which cannot be
# evaluated in `data`). Rows with missing values go through
# `na.action` (na.omit and na.exclude drop them, and a message counts them);
# infinite values, and missing ones that na.action keeps, are refused.
vk_model_frame <- function(call, env, args, na.action = na.omit, arguments = NULL) {
  formula <- eval(call$x, env)
  if (!inherits(formula, "formula")) vk_stop("'x' must be a formula for this method")
  if (!is.null(args$intercept))
    vk_stop("'intercept' cannot be given with a formula: use '- 1' or '+ 0' in the formula")
  if (is.character(na.action) && length(na.action) == 1)
    na.action <- get(na.action, mode = "function")
  if (!is.function(na.action))
    vk_stop("'na.action' must be a function such as na.omit (or its name)")
  extras <- c("subset", "weights", "offset")
  mf <- call[c(1L, match(c("x", "data", extras), names(call), 0L))]
  names(mf)[names(mf) == "x"] <- "formula"
  mf$formula <- formula
  for (name in intersect(extras, names(mf)))
    if (vk_forwarded(mf[[name]])) mf[[name]] <- get(name, envir = arguments)
  mf[[1L]] <- quote(stats::model.frame)
  mf$na.action <- na.action
  mf$drop.unused.levels <- TRUE
  frame <- eval(mf, env)
  model <- frame
  dropped <- attr(frame, "na.action")
  if (length(dropped))
    message(sprintf("varkelt: %d row%s with missing values %s dropped by na.action, %d left",
                    length(dropped), if (length(dropped) == 1) "" else "s",
                    if (length(dropped) == 1) "was" else "were", nrow(frame)))
  if (nrow(frame) == 0)
    vk_stop("no row of 'data' is left once the rows with missing values (or outside 'subset') ",
            "are dropped")
  terms <- attr(frame, "terms")
  if (attr(terms, "response") == 0) vk_stop("the formula has no response (left-hand side)")
  offset.argument <- !is.null(mf$offset)
  args$weights <- stats::model.weights(frame)
  args$offset <- stats::model.offset(frame)
  frame <- structure(frame[setdiff(names(frame), c("(weights)", "(offset)"))], terms = terms)
  missing <- vapply(frame, function(v) anyNA(v) || (is.numeric(v) && any(!is.finite(v))), logical(1))
  if (any(missing))
    vk_stop("'data' has missing or infinite values in variable(s) ", vk_quote(names(frame)[missing]),
            "; remove those rows before fitting (rows with missing values are dropped by ",
            "na.action = na.omit)")
  mm <- stats::model.matrix(terms, frame)
  assign <- attr(mm, "assign")
  labels <- attr(terms, "term.labels")
  intercept <- attr(terms, "intercept") == 1
  keep <- assign != 0
  x <- mm[, keep, drop = FALSE]
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  group <- factor(labels[assign[keep]], levels = labels)
  unpen <- args$unpenalized
  if (!is.null(unpen)) {
    if (!is.character(unpen)) vk_stop("'unpenalized' must name terms or columns of the model matrix")
    term <- unpen %in% labels
    cols <- unique(c(colnames(x)[group %in% unpen[term]], unpen[!term]))
    args$unpenalized <- cols
  }
  args$intercept <- intercept
  if (ncol(x) == 0) vk_stop("the formula has no predictor terms")
  list(x = x, y = stats::model.response(frame), group = group, args = args, terms = terms,
       xlevels = stats::.getXlevels(terms, frame), contrasts = attr(mm, "contrasts"),
       offset.argument = offset.argument, offset.expression = if (offset.argument) call$offset,
       model = model, na.action = dropped)
}

# An argument that came through another function's `...` (`..1`, `..2`, ...).
vk_forwarded <- function(e) is.symbol(e) && grepl("^\\.\\.[0-9]+$", as.character(e))

vk_attach_terms <- function(fit, frame) {
  fit$terms <- frame$terms
  fit$xlevels <- frame$xlevels
  fit$contrasts <- frame$contrasts
  fit$model <- frame$model
  fit$na.action <- frame$na.action
  if (frame$offset.argument) {
    fit$offset.argument <- TRUE
    fit$offset.expression <- frame$offset.expression
  }
  fit
}

# Results over the training rows (a row x point matrix, or a vector) padded
# with NA at the rows that na.action = na.exclude left out, as lm()'s
# fitted values and residuals are; other na.action results leave them as
# they are.
vk_pad_rows <- function(object, m, residuals = FALSE) {
  if (is.null(object$na.action)) return(m)
  if (residuals) stats::naresid(object$na.action, m) else stats::napredict(object$na.action, m)
}

model.frame.varkelt <- function(formula, ...) {
  if (is.null(formula$model))
    vk_stop("model.frame() needs a fit from the formula interface (varkelt(y ~ ., data = ...)); ",
            "this fit was given a matrix 'x', which model.matrix(fit) returns")
  formula$model
}

# The model matrix of a formula fit as lm()'s is (intercept column,
# "assign" and "contrasts" attributes); a matrix fit's x as it was given.
model.matrix.varkelt <- function(object, ...) {
  if (!is.null(object$model))
    return(stats::model.matrix(object$terms, object$model, contrasts.arg = object$contrasts))
  if (is.null(object[["x"]]))
    vk_stop("this fit holds no design matrix (it was made by an older version); refit it")
  object$x
}

model.frame.cv.varkelt <- function(formula, ...) model.frame.varkelt(formula$fit, ...)
model.matrix.cv.varkelt <- function(object, ...) model.matrix.varkelt(object$fit, ...)
