# Argument contracts of every exported routine, and a caller that checks
# them. Each argument is described by its kind (d: double, i: integer), its
# length as an expression in the problem shape and its role:
#   in      read only: must come back bit for bit as it was passed;
#   inout   the fit state (or soft_'s threshold): may change within its length;
#   out     written by the routine: passed full of an "unwritten" canary;
#   unread  a slot the routine neither reads nor writes: passed full of canary.
# Every array, scalars included, is passed with a guard zone of canaries
# after its stated length, and the tail must come back untouched. The same
# call is made twice with two different canary sets (NaN payloads, then huge
# finite values): outputs that differ between the two runs were computed
# from a guard zone or an unread slot.

ct_guard <- 16L

ct_nan <- function(payload) {
  readBin(writeBin(c(as.integer(payload), 2146959360L), raw()), "double")  # 0x7FF80000 high word
}
ct_canary_sets <- list(
  nan = list(d = c(guard = ct_nan(0xDEAD1), unread = ct_nan(0xDEAD2), out = ct_nan(0xDEAD3)),
             i = c(guard = 1515870810L, unread = 1010580540L, out = 1802201963L)),
  huge = list(d = c(guard = 1e300, unread = -3e299, out = 7e299),
              i = c(guard = -1515870810L, unread = -1010580540L, out = -1802201963L))
)

# Bit patterns, so that NaN payloads and signed zeros compare exactly.
ct_bits <- function(v) {
  if (is.double(v)) readBin(writeBin(v, raw()), "integer", n = 2L * length(v)) else v
}
ct_same <- function(a, b) identical(ct_bits(a), ct_bits(b))

# "name:kind:length:role" -> list of argument descriptions.
ct_sig <- function(...) {
  lapply(strsplit(c(...), ":", fixed = TRUE), function(f) {
    list(name = f[1], kind = f[2], len = str2lang(f[3]), role = f[4])
  })
}

ct_sig_max <- function(logistic) ct_sig(
  "lmax:d:1:out", "alpha:d:q:out", "beta:d:p:out", "w:d:n*q:out",
  if (logistic) "eta:d:n:out" else "r:d:n:out",
  "y:d:n:in", "z:d:n*q:in", "x:d:n*p:in", "n:i:1:in", "q:i:1:in", "p:i:1:in", "G:i:1:in",
  "sizes:i:G:in", "first:i:G:in", "last:i:G:in",
  if (logistic) c("tol:d:1:in", "maxit:i:1:in"))

ct_sig_stage <- function(logistic, concave) ct_sig(
  "alpha:d:q:inout", "beta:d:p:inout", if (logistic) "eta:d:n:inout" else "r:d:n:inout",
  "w:d:n*q:in", "lambda:d:1:in", if (concave) "kappa:d:1:in",
  if (logistic) "y:d:n:in" else "unread:d:n:unread",
  "z:d:n*q:in", "x:d:n*p:in", "n:i:1:in", "q:i:1:in", "p:i:1:in", "G:i:1:in",
  "sizes:i:G:in", "first:i:G:in", "last:i:G:in", "tol:d:1:in", "maxit:i:1:in")

ct_sig_criteria <- function(trailing) ct_sig(
  "df:i:1:out", "ngroups:i:1:out", "spare:i:1:unread", "aic:d:1:out", "bic:d:1:out",
  "coef:d:q+p:in", "y:d:n:in", "z:d:n*q:in", "x:d:n*p:in", "n:i:1:in", "q:i:1:in",
  "p:i:1:in", "G:i:1:in", "sizes:i:G:unread", "first:i:G:in", "last:i:G:in",
  if (trailing) c("kappa:d:1:unread", "lambda:d:1:unread"))

ct_sig_size <- function(trailing) ct_sig(
  "df:i:1:out", "u2:i:1:unread", "coef:d:q+p:in", "y:d:n:unread", "z:d:n*q:unread",
  "x:d:n*p:unread", "n:i:1:unread", "q:i:1:in", "p:i:1:in", "G:i:1:in",
  "sizes:i:G:unread", "first:i:G:in", "last:i:G:in",
  if (trailing) c("kappa:d:1:unread", "lambda:d:1:unread"))

ct_sig_size1 <- ct_sig(
  "df:i:1:out", "u2:i:1:unread", "coef:d:q+p:in", "y:d:n:unread", "z:d:n*q:unread",
  "x:d:n*p:unread", "n:i:1:unread", "q:i:1:in", "p:i:1:in")

ct_sig_flag <- ct_sig(
  "flag:i:1:out", "u2:i:1:unread", "u3:i:1:unread", "beta:d:p:in", "y:d:n:unread",
  "z:d:n*q:unread", "x:d:n*p:unread", "limit:i:1:in", "q:i:1:in", "p:i:1:unread",
  "G:i:1:in", "sizes:i:G:unread", "first:i:G:in", "last:i:G:in")

ct_sig_flag1 <- ct_sig(
  "flag:i:1:out", "u2:i:1:unread", "u3:i:1:unread", "beta:d:p:in", "y:d:n:unread",
  "z:d:n*q:unread", "x:d:n*p:unread", "limit:i:1:in", "q:i:1:in", "p:i:1:in")

ct_sig_grid_inputs <- c(
  "y:d:n:in", "z:d:n*q:in", "x:d:n*p:in", "n:i:1:in", "q:i:1:in", "p:i:1:in", "G:i:1:in",
  "sizes:i:G:in", "nkappa:i:1:in", "kappa:d:nkappa:in", "nlambda:i:1:in", "ratio:d:1:in",
  "tol:d:1:in", "maxit:i:1:in")

ct_sig_path <- ct_sig(
  "lamout:d:N:out", "kapout:d:N:out", "coef:d:(q+p)*N:out", "aic:d:N:out", "bic:d:N:out",
  "df:i:N:out", "ngroups:i:N:out", "spare:i:N:unread", ct_sig_grid_inputs)

ct_sig_full <- ct_sig(
  "lamout:d:N:out", "kapout:d:N:out", "coef:d:(q+p)*N:out", "df:i:N:out",
  "spare:i:N:unread", ct_sig_grid_inputs)

ct_sig_fold <- ct_sig(
  "score:d:N:out", "flag:i:N:out", "spare:i:N:unread", "lambda:d:nlambda:in",
  "kappa:d:nkappa:in", "nlambda:i:1:in", "nkappa:i:1:in", "ntrain:i:1:in", "nheld:i:1:in",
  "q:i:1:in", "p:i:1:in", "G:i:1:in", "sizes:i:G:in", "first:i:G:in", "last:i:G:in",
  "y:d:ntrain:in", "z:d:ntrain*q:in", "x:d:ntrain*p:in", "tol:d:1:in", "maxit:i:1:in",
  "yheld:d:nheld:in", "zheld:d:nheld*q:in", "xheld:d:nheld*p:in")

ct_sig_cv <- ct_sig(
  "record:d:3+q+p:out", "cvscore:d:N:out", "lamout:d:N:out", "kapout:d:N:out",
  "coef:d:(q+p)*N:out", "sizeflag:i:N:out", "df:i:N:out", "spare8:i:N:unread",
  "foldflag:i:N:out", "spare10:d:1:unread", "foldid:i:n:in", "K:i:1:in",
  ct_sig_grid_inputs)

ct_kernel_sigs <- list(
  fseinx_ = ct_sig("first:i:G:out", "last:i:G:out", "sizes:i:G:in", "G:i:1:in"),
  standard_ = ct_sig("scale:d:p:out", "xs:d:n*p:out", "x:d:n*p:in", "n:i:1:in", "m:i:1:in"),
  grpstd_ = ct_sig("rinv:d:k*k:out", "xo:d:n*k:out", "x:d:n*k:in", "n:i:1:in", "K:i:1:in"),
  soft_ = ct_sig("out:d:1:out", "z:d:1:in", "t:d:1:inout"),
  converge1_ = ct_sig("flag:i:1:out", "v:d:p:in", "w:d:p:in", "m:i:1:in", "tol:d:1:in"),
  converge2_ = ct_sig("flag:i:1:out", "a:d:q:in", "a0:d:q:in", "q:i:1:in", "b:d:p:in",
                      "b0:d:p:in", "p:i:1:in", "tol:d:1:in"),
  aucroc_ = ct_sig("auc:d:1:out", "y:d:n:in", "score:d:n:in", "n:i:1:in")
)

# The routine table: name, family, model ("ga" linear, "bi" logistic), norm
# (2 or 1) and signature.
ct_routines <- local({
  r <- list()
  add <- function(name, family, sig, model = NA, norm = NA)
    r[[name]] <<- list(name = name, family = family, sig = sig, model = model, norm = norm)
  for (k in names(ct_kernel_sigs)) add(k, "kernel", ct_kernel_sigs[[k]])
  # The start and the lasso stage serve both penalties of a model and norm.
  methods <- each_method()
  for (m in methods) {
    if (m$penalty == "mcp") {
      add(m$start, "max", ct_sig_max(m$logistic), m$model, m$norm_number)
      add(m$lasso, "stage", ct_sig_stage(m$logistic, FALSE), m$model, m$norm_number)
    }
    add(m$concave, "stage", ct_sig_stage(m$logistic, TRUE), m$model, m$norm_number)
  }
  add("l2scadb_", "stage", ct_sig_stage(TRUE, TRUE), "bi", 2)
  add("fmsevabic_", "criteria", ct_sig_criteria(FALSE), "ga", 2)
  add("f1msevab_", "criteria", ct_sig_criteria(FALSE), "ga", 1)
  add("bimsevab_", "criteria", ct_sig_criteria(TRUE), "bi", 2)
  add("bi1msevab_", "criteria", ct_sig_criteria(TRUE), "bi", 1)
  add("fmsev_", "size", ct_sig_size(FALSE), "ga", 2)
  add("bimsev_", "size", ct_sig_size(TRUE), "bi", 2)
  add("f1msev_", "size", ct_sig_size1, "ga", 1)
  add("bi1msev_", "size", ct_sig_size1, "bi", 1)
  add("fmsev2_", "flag", ct_sig_flag, "ga", 2)
  add("bimsev2_", "flag", ct_sig_flag, "bi", 2)
  add("f1msev2_", "flag", ct_sig_flag1, "ga", 1)
  add("bi1msev2_", "flag", ct_sig_flag1, "bi", 1)
  for (m in methods) {
    add(m$path, "path", ct_sig_path, m$model, m$norm_number)
    add(m$full, "full", ct_sig_full, m$model, m$norm_number)
    add(m$cv, "cv", ct_sig_cv, m$model, m$norm_number)
  }
  add("bfl2gmcpgalm_", "full", ct_sig_full, "ga", 2)
  for (m in methods) add(m$fold, "fold", ct_sig_fold, m$model, m$norm_number)
  # grpstd_'s strict lower triangle is scratch, not an output.
  r$grpstd_$scratch <- list(rinv = quote(lower.tri(matrix(0, k, k))))
  # cvl1gscadga_ may leave its lambda output (argument 3) as passed.
  r$cvl1gscadga_$optional <- "lamout"
  r
})

# Problem shapes. n, q, p, group sizes, grid size and number of folds; the
# families each shape is meaningful for.
ct_shapes <- list(
  typical = list(n = 60L, q = 2L, sizes = c(3L, 2L, 1L), nkappa = 3L, nlambda = 4L, K = 3L),
  minimal = list(n = 20L, q = 1L, sizes = 1L, nkappa = 1L, nlambda = 1L, K = 1L),
  singletons = list(n = 60L, q = 1L, sizes = c(1L, 1L, 1L), nkappa = 2L, nlambda = 3L, K = 2L),
  one_group = list(n = 60L, q = 1L, sizes = 4L, nkappa = 4L, nlambda = 2L, K = 1L),
  no_penalized = list(n = 12L, q = 1L, sizes = integer(0), nkappa = 2L, nlambda = 2L, K = 2L),
  no_unpenalized = list(n = 40L, q = 0L, sizes = c(2L, 1L), nkappa = 2L, nlambda = 2L, K = 2L),
  one_row = list(n = 1L, q = 1L, sizes = 1L, nkappa = 1L, nlambda = 1L, K = 1L)
)
ct_shape_families <- list(
  typical = c("kernel", "max", "stage", "criteria", "size", "flag", "path", "full", "fold", "cv"),
  minimal = c("kernel", "max", "stage", "criteria", "size", "flag", "path", "full", "fold", "cv"),
  singletons = c("kernel", "max", "stage", "criteria", "size", "flag", "path", "full", "fold", "cv"),
  one_group = c("kernel", "max", "stage", "criteria", "size", "flag", "path", "full", "fold", "cv"),
  no_penalized = c("kernel", "max", "stage", "criteria", "size", "flag", "path", "full", "fold", "cv"),
  no_unpenalized = c("kernel", "stage", "criteria", "size", "flag"),
  one_row = c("kernel", "max", "stage", "criteria", "size", "flag", "path", "full")
)

ct_applies <- function(routine, shape) {
  s <- ct_shapes[[shape]]
  if (!(routine$family %in% ct_shape_families[[shape]])) return(FALSE)
  if (routine$name == "grpstd_") return(length(s$sizes) > 0 && s$sizes[1] <= s$n)
  TRUE
}

ct_index <- function(sizes) {
  last <- cumsum(sizes)
  list(first = as.integer(last - sizes + 1L), last = as.integer(last))
}

# Working scales the drivers use: orthonormal groups, or columns scaled to
# sum of squares n.
ct_orthonormal <- function(x, sizes) {
  n <- nrow(x)
  ix <- ct_index(sizes)
  for (g in seq_along(sizes)) {
    cols <- ix$first[g]:ix$last[g]
    x[, cols] <- x[, cols, drop = FALSE] %*% solve(chol(crossprod(x[, cols, drop = FALSE]) / n))
  }
  x
}
ct_scaled <- function(x) sweep(x, 2, sqrt(nrow(x) / colSums(x^2)), `*`)

# Lambda max of a start computed in plain R (the stages and fold evaluators
# are run at fractions of it).
ct_lambda_max <- function(x, res, sizes, norm) {
  if (length(sizes) == 0) return(0.1)
  ix <- ct_index(sizes)
  c <- drop(crossprod(x, res)) / nrow(x)
  max(vapply(seq_along(sizes), function(g) {
    v <- c[ix$first[g]:ix$last[g]]
    if (norm == 2) sqrt(sum(v^2) / sizes[g]) else max(abs(v)) / sizes[g]
  }, 0))
}

ct_data <- function(shape, model) {
  s <- ct_shapes[[shape]]
  set.seed(sum(utf8ToInt(shape)) + if (model == "bi") 1000L else 0L)
  n <- s$n; q <- s$q; sizes <- s$sizes; p <- sum(sizes)
  z <- if (q > 0) cbind(1, matrix(rnorm(n * (q - 1)), n)) else matrix(0, n, 0)
  x <- matrix(rnorm(n * p), n, p)
  signal <- if (p > 0) c(rep(1, sizes[1]), rep(0, p - sizes[1])) else numeric(0)
  eta <- drop(x %*% signal)
  y <- if (model == "ga") {
    eta + rnorm(n)
  } else if (n == 1) {
    0.5  # keeps the one-row logistic start at a fixed point
  } else {
    v <- rbinom(n, 1, plogis(0.8 * eta))
    v[1:2] <- c(0, 1)
    v
  }
  c(s, list(p = p, G = length(sizes), y = y, z = z, x = x), ct_index(sizes))
}

# Values of every argument a routine reads, by argument name.
ct_values <- function(routine, shape) {
  d <- ct_data(shape, if (is.na(routine$model)) "ga" else routine$model)
  m <- routine$model
  lg <- identical(m, "bi")
  v <- d
  v$N <- d$nlambda * d$nkappa
  kappas <- if (lg) c(0, 0.1, 0.05, 0.02) else c(0, 0.3, 0.2, 0.1)
  v$kappa <- kappas[seq_len(d$nkappa)]
  v$ratio <- if (lg) 0.3 else 0.1
  v$tol <- 1e-6
  v$maxit <- 10000L
  if (routine$family %in% c("max", "stage", "criteria")) {
    # The starts and stages carry their norm as an integer, which is never
    # identical() to 2: all of them get scaled columns, the 2-norm criteria
    # orthonormal groups. The battery (tools/battery.R) records the outputs
    # of these inputs, so they stay as they are.
    v$x <- if (identical(routine$norm, 2)) ct_orthonormal(d$x, d$sizes) else ct_scaled(d$x)
    if (d$p == 0) v$x <- d$x
  }
  if (routine$family == "stage") {
    v$w <- if (d$q > 0) d$z %*% solve(crossprod(d$z)) else matrix(0, d$n, 0)
    if (lg) {
      v$alpha <- numeric(d$q); v$eta <- numeric(d$n)
      res <- d$y - 0.5
    } else {
      v$alpha <- drop(crossprod(v$w, d$y))
      v$r <- d$y - drop(d$z %*% v$alpha)
      res <- v$r
    }
    v$beta <- numeric(d$p)
    v$lambda <- 0.5 * ct_lambda_max(v$x, res, d$sizes, routine$norm)
    v$kappa <- if (lg) 0.1 else 0.3
  }
  if (routine$family %in% c("criteria", "size", "flag")) {
    beta <- round(rnorm(d$p), 2)
    if (d$G >= 2) beta[d$first[2]:d$last[2]] <- 0  # one group left out
    v$coef <- c(round(rnorm(d$q), 2), beta)
    v$beta <- beta
    v$limit <- d$q + 1L
  }
  if (routine$family == "fold") {
    held <- rep_len(seq_len(max(d$K, 2L)), d$n) == 1L
    v$ntrain <- sum(!held); v$nheld <- sum(held)
    v$yheld <- d$y[held]; v$zheld <- d$z[held, , drop = FALSE]; v$xheld <- d$x[held, , drop = FALSE]
    v$y <- d$y[!held]; v$z <- d$z[!held, , drop = FALSE]; v$x <- d$x[!held, , drop = FALSE]
    xw <- if (routine$norm == 2) ct_orthonormal(d$x, d$sizes) else ct_scaled(d$x)
    res <- if (lg) d$y - mean(d$y) else d$y - drop(d$z %*% qr.solve(d$z, d$y))
    v$lambda <- ct_lambda_max(xw, res, d$sizes, routine$norm) * 0.6^(seq_len(d$nlambda) - 1)
    # The first concavity value is never read (and with nkappa = 1 none is):
    # it is passed as a canary.
    kappa <- v$kappa
    v$kappa <- function(cs) c(cs$d[["unread"]], kappa[-1])
  }
  if (routine$family == "cv") {
    v$foldid <- if (d$K == 1) rep_len(c(1L, 0L), d$n) else rep_len(seq_len(d$K), d$n)
    v$foldid[d$n] <- 0L  # a row that trains in every fold
  }
  if (routine$family == "kernel") {
    v$m <- d$p
    v$k <- if (d$G > 0) d$sizes[1] else 0L
    v$K <- v$k
    if (routine$name == "grpstd_") v$x <- d$x[, seq_len(v$k), drop = FALSE]
    v$v <- rnorm(d$p); v$w <- rnorm(d$p)
    v$a <- rnorm(d$q); v$a0 <- rnorm(d$q); v$b <- rnorm(d$p); v$b0 <- rnorm(d$p)
    v$tol <- 0.5
    v$z <- d$y[1]; v$t <- 0.25
    v$y <- as.double(d$y > median(d$y)); v$score <- rnorm(d$n)
  }
  v
}

# One checked call. Returns the outputs by name (or the stop message) and
# the problems found.
ct_call <- function(routine, values, canaries, shape_env) {
  problems <- character(0)
  args <- list()
  for (a in routine$sig) {
    len <- max(0L, as.integer(eval(a$len, shape_env)))
    can <- canaries[[a$kind]]
    body <- switch(a$role,
      out = rep(can[["out"]], len),
      unread = rep(can[["unread"]], len),
      {
        val <- values[[a$name]]
        if (is.function(val)) val <- val(canaries)
        if (is.null(val)) stop("ct_call: no value for ", routine$name, " argument ", a$name)
        if (length(val) != len)
          stop(sprintf("ct_call: %s argument %s has %d values, its contract says %d",
                       routine$name, a$name, length(val), len))
        if (a$kind == "i") as.integer(val) else as.double(val)
      })
    if (a$role == "unread") body <- c(body, rep(can[["unread"]], ct_guard))
    else body <- c(body, rep(can[["guard"]], ct_guard))
    args[[a$name]] <- if (a$kind == "i") as.integer(body) else as.double(body)
  }
  # l2scadb_ traces its lambda and kappa on the console.
  utils::capture.output(
    result <- tryCatch(do.call(vk, c(list(routine$name), args)),
                       error = function(e) conditionMessage(e)))
  if (is.character(result)) return(list(stopped = result, problems = problems))
  outputs <- list()
  for (a in routine$sig) {
    len <- max(0L, as.integer(eval(a$len, shape_env)))
    got <- result[[a$name]]
    sent <- args[[a$name]]
    main <- seq_len(len)
    tail <- len + seq_len(ct_guard)
    if (a$role %in% c("in", "unread")) {
      if (!ct_same(got, sent)) problems <- c(problems, sprintf("%s (%s) was modified", a$name, a$role))
      next
    }
    if (!ct_same(got[tail], sent[tail]))
      problems <- c(problems, sprintf("%s written past its length %d", a$name, len))
    can <- canaries[[a$kind]]
    leaked <- vapply(got[main], function(e) ct_same(e, can[["guard"]]) || ct_same(e, can[["unread"]]), NA)
    if (any(leaked))
      problems <- c(problems, sprintf("%s holds a guard or unread canary", a$name))
    value <- got[main]
    unwritten <- vapply(value, function(e) ct_same(e, can[["out"]]), NA)
    outputs[[a$name]] <- list(value = ifelse(unwritten, NA, value), unwritten = unwritten)
  }
  list(stopped = NULL, outputs = outputs, problems = problems)
}

ct_shape_env <- function(values) {
  list2env(values[vapply(values, function(v) is.numeric(v) && length(v) == 1, NA)])
}

# Calls one routine on one shape with both canary sets; edit(values) may
# change the argument values first (hostile inputs). Returns the contract
# problems found, the stop message (NULL when the call completed) and the
# outputs of the first run, with NA where an output was left unwritten.
ct_run <- function(name, shape, edit = identity) {
  routine <- ct_routines[[name]]
  values <- edit(ct_values(routine, shape))
  env <- ct_shape_env(values)
  runs <- lapply(ct_canary_sets, function(cs) ct_call(routine, values, cs, env))
  problems <- unlist(lapply(names(runs), function(k)
    if (length(runs[[k]]$problems)) paste0("[", k, "] ", runs[[k]]$problems)))
  stops <- vapply(runs, function(r) if (is.null(r$stopped)) NA_character_ else r$stopped, "")
  if (anyNA(stops) && !all(is.na(stops)))
    problems <- c(problems, "stops with one canary set and not with the other")
  if (!all(is.na(stops)))
    return(list(problems = problems, stopped = unique(stops[!is.na(stops)]), out = NULL))
  a <- runs[[1]]$outputs
  b <- runs[[2]]$outputs
  for (k in names(a)) {
    mask <- routine$scratch[[k]]
    if (!is.null(mask)) {
      keep <- !eval(mask, env)
      a[[k]] <- lapply(a[[k]], `[`, keep)
      b[[k]] <- lapply(b[[k]], `[`, keep)
    }
    if (any(a[[k]]$unwritten) && !(k %in% routine$optional))
      problems <- c(problems, sprintf("%s: %d of %d entries left unwritten", k,
                                      sum(a[[k]]$unwritten), length(a[[k]]$unwritten)))
    if (!identical(a[[k]]$unwritten, b[[k]]$unwritten) ||
        !ct_same(a[[k]]$value[!a[[k]]$unwritten], b[[k]]$value[!b[[k]]$unwritten]))
      problems <- c(problems, sprintf("%s depends on guard or unread contents", k))
  }
  list(problems = problems, stopped = NULL, out = lapply(a, `[[`, "value"))
}

# The contract check of one routine on one shape: the problems found, a stop
# counting as one (the shapes are all valid fits).
ct_check <- function(name, shape) {
  r <- ct_run(name, shape)
  c(r$problems, if (!is.null(r$stopped)) paste("stopped:", r$stopped))
}

ct_cases <- function() {
  grid <- expand.grid(routine = names(ct_routines), shape = names(ct_shapes),
                      stringsAsFactors = FALSE)
  keep <- mapply(function(r, s) ct_applies(ct_routines[[r]], s), grid$routine, grid$shape)
  grid[keep, ]
}
