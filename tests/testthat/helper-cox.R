# The Cox model's negative log partial likelihood and its gradient in the
# linear predictor, computed here by plain loops over the event times (no
# sorting, no cumulative sums), for the optimality and criterion tests.
# y is a survival::Surv; w are row weights; ties "breslow" or "efron".
cox_terms <- function(y, eta, w = rep(1, length(eta)), ties = "breslow") {
  time <- y[, 1]
  status <- y[, 2]
  u <- w * exp(eta)
  loss <- 0
  gradient <- -w * status
  for (t in unique(time[status == 1])) {
    risk <- time >= t
    dead <- time == t & status == 1
    d <- sum(dead)
    W <- sum(w[dead])
    loss <- loss - sum(w[dead] * eta[dead])
    fractions <- if (ties == "efron") (seq_len(d) - 1) / d else 0
    for (f in fractions) {
      a <- risk - f * dead
      s <- sum(a * u)
      share <- W / length(fractions)
      loss <- loss + share * log(s)
      gradient <- gradient + share * a * u / s
    }
  }
  list(loss = loss, gradient = gradient)
}
cox_loss <- function(y, eta, w = rep(1, length(eta)), ties = "breslow")
  cox_terms(y, eta, w, ties)$loss
