# The Cox model's survival curves: Breslow's estimate of the baseline
# cumulative hazard from the training rows' linear predictors at one grid
# point, and from it each new row's cumulative hazard and survival at the
# fit's event times (predict(type = "cumhaz" or "survival")).

# The baseline cumulative hazard at the distinct event times of the fit's
# rows of positive weight, H0(t) = sum over event times s <= t of the
# weighted events at s over the weighted sum of exp(eta) of the rows at risk
# at s (time >= s), eta the training linear predictor (offset included).
vk_cox_baseline <- function(object, eta) {
  w <- if (is.null(object$weights)) rep(1, length(eta)) else object$weights
  keep <- w > 0
  time <- object$time[keep]
  status <- object$status[keep]
  w <- w[keep]
  eta <- eta[keep]
  times <- sort(unique(time[status == 1]))
  # Risk sums from the latest time down, against the largest eta.
  top <- max(eta)
  order <- order(time, decreasing = TRUE)
  risk <- cumsum((w * exp(eta - top))[order])
  # The rows at risk at t, time >= t: the first of them in `order`.
  at <- length(time) - findInterval(times, sort(time), left.open = TRUE)
  events <- tapply(w * status, factor(time, levels = times), sum)
  hazard <- cumsum(as.double(events) / risk[at]) * exp(-top)
  list(time = times, hazard = hazard)
}

# Cumulative hazards or survival probabilities (rows: the new rows; columns:
# the event times, named) at one grid point.
vk_cox_curves <- function(object, eta, set, type) {
  if (length(set$k) != 1)
    vk_stop("type = \"", type, "\" needs one grid point: give one 'lambda' (and one 'gamma' ",
            "or 'kappa' when the fit has several), or a 'criterion'")
  base <- vk_cox_baseline(object, drop(vk_fitted_eta(object, set)))
  H <- outer(exp(drop(eta)), base$hazard)
  out <- if (type == "survival") exp(-H) else H
  dimnames(out) <- list(rownames(eta), as.character(base$time))
  attr(out, "time") <- base$time
  out
}
