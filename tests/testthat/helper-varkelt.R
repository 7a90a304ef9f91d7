# Shared helpers for the varkelt tests: call the exported routines through
# .C by name and get back the named argument list, coerce arguments to the
# exact storage mode a routine expects, and capture the message of a stop.

suppressPackageStartupMessages(library(varkelt))

# vk(.name, ...): calls .C(.name, ..., NAOK = TRUE, PACKAGE = "varkelt") and
# returns the list of (copied) arguments, named as in the call, so a test
# reads
#   vk("soft_", out = 0, z = 3, t = 1)$out
# The formals start with a dot so that argument names such as n or m are
# never partially matched to them. NaN and Inf pass through (NAOK = TRUE):
# the routines define what they do with them. Set .NAOK = FALSE to have R
# refuse them instead.
# .C passes each argument by its storage mode and does not convert, so every
# int slot must get an integer vector and every real slot a double vector:
# wrap literals in vk_int() / vk_dbl() (a bare 3 is double, 3L is integer).
vk <- function(.name, ..., .NAOK = TRUE) {
  .C(.name, ..., NAOK = .NAOK, PACKAGE = "varkelt")
}

# vk_fortran(.name, ...): the same through .Fortran, for the registered
# names without the trailing underscore (vk_fortran("soft", ...)).
vk_fortran <- function(.name, ..., .NAOK = TRUE) {
  .Fortran(.name, ..., NAOK = .NAOK, PACKAGE = "varkelt")
}

# vk_int(x) / vk_dbl(x): x as a 32-bit integer or a double array, keeping
# its dim (so a matrix stays a matrix). vk_int refuses non-whole values
# rather than silently truncating them.
vk_int <- function(x) {
  if (is.double(x) && any(is.finite(x) & x != round(x)))
    stop("vk_int: non-integer value in ", deparse(substitute(x)))
  storage.mode(x) <- "integer"
  x
}
vk_dbl <- function(x) {
  storage.mode(x) <- "double"
  x
}

# vk_error(expr): evaluates expr and returns the conditionMessage of the R
# error it raises (for the library, a stop through rexit_ or a guarded
# throw), or NA_character_ when it completes, so that
#   expect_match(vk_error(vk("grpstd_", ...)), "^grpstd: ")
# fails visibly when no error happened.
vk_error <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# vk_dll_path(): the file of the loaded varkelt shared object.
vk_dll_path <- function() {
  getLoadedDLLs()[["varkelt"]][["path"]]
}

# Stationarity of the penalized criterion, recomputed on the user's scale:
# (1/(2n))||y - Z a - X b||^2 + sum_g P(||U_g b_g||; lambda sqrt(K_g)), where
# X is centred (there is an intercept) and U_g'U_g = X_g'X_g / n.
kkt_l2 <- function(fit, x, y, group, l, k) {
  n <- nrow(x)
  beta <- fit$beta[, l, k]
  r <- y - cbind(1, x) %*% beta
  lambda <- fit$lambda[l]
  kappa <- fit$kappa[k]
  gap <- c(intercept = abs(sum(r)) / n)
  for (g in unique(group)) {
    cols <- which(group == g)
    xc <- scale(x[, cols, drop = FALSE], scale = FALSE)
    U <- chol(crossprod(xc) / n)
    theta <- U %*% beta[colnames(x)[cols]]
    score <- backsolve(U, crossprod(xc, r) / n, transpose = TRUE)
    c <- lambda * sqrt(length(cols))
    t <- sqrt(sum(theta^2))
    gap[g] <- if (t == 0) max(0, sqrt(sum(score^2)) - c) else {
      slope <- if (kappa == 0) c else max(c - kappa * t, 0)
      max(abs(score - slope * theta / t))
    }
  }
  gap
}

# A logistic path that stopped at saturation `level`: its last lambda is the
# first where a fit's deviance, from the returned coefficients, falls below
# that share of the null deviance.
expect_saturation_stop <- function(fit, x, y, level) {
  k <- length(fit$lambda)
  eta <- predict(fit, x, which = seq_len(k), type = "link")
  deviance <- apply(eta, 2:3, function(e) -2 * sum(y * e - log1p(exp(e))))
  null <- -2 * sum(y * log(mean(y)) + (1 - y) * log(1 - mean(y)))
  lowest <- apply(deviance, 1, min)
  expect_lt(lowest[k], level * null)
  expect_true(all(lowest[-k] >= level * null))
}

# The penalty of one group's norm t at level c: MCP with kappa = 1/gamma,
# SCAD with a = 1/kappa; kappa = 0 is the lasso (the penalized criteria
# the optimality tests recompute from the coefficients).
penalty_value <- function(penalty, t, c, kappa) {
  if (kappa == 0) return(c * t)
  if (penalty == "mcp") return(if (t <= c / kappa) c * t - kappa * t^2 / 2 else c^2 / (2 * kappa))
  a <- 1 / kappa
  if (t <= c) c * t else if (t <= a * c) (2 * a * c * t - t^2 - c^2) / (2 * (a - 1)) else
    c^2 * (a + 1) / 2
}
