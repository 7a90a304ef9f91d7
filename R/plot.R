# Plots: coefficient paths against log(lambda), one panel per concavity
# value; AIC and BIC along the path; cross-validation scores. The lambda
# axis runs from the largest lambda (left) to the smallest, so models grow
# to the right.

vk_panels <- function(k) {
  old <- graphics::par(mfrow = grDevices::n2mfrow(k))
  old
}

plot.varkelt <- function(x, type = c("path", "criteria"), legend = TRUE, ...) {
  type <- match.arg(type)
  loglambda <- log(x$lambda)
  xlim <- rev(range(loglambda))
  labels <- vk_kappa_labels(x$kappa, x$penalty)
  if (type == "criteria") {
    old <- vk_panels(2)
    on.exit(graphics::par(old))
    for (crit in c("aic", "bic")) {
      values <- x[[crit]]
      values[!is.finite(values) | x$df > x$n] <- NA
      graphics::matplot(loglambda, values, type = "l", lty = 1, col = seq_along(x$kappa),
                        xlim = xlim, xlab = expression(log(lambda)), ylab = toupper(crit),
                        main = paste(toupper(crit), "along the path"), ...)
      best <- vk_criterion_points(x, crit, NULL)
      graphics::points(loglambda[best[, "l"]], values[best], pch = 19, col = best[, "k"])
      graphics::abline(v = loglambda[best[, "l"]], lty = 3, col = "grey50")
      if (legend && length(x$kappa) > 1)
        graphics::legend("topright", legend = labels, col = seq_along(x$kappa), lty = 1, bty = "n",
                         cex = 0.8)
    }
    return(invisible(x))
  }
  pen <- setdiff(x$xnames, x$unpenalized)
  group <- factor(x$group[pen], levels = x$group.levels)
  colours <- grDevices::hcl.colors(max(nlevels(group), 2), "Dark 3")[as.integer(group)]
  old <- vk_panels(length(x$kappa))
  on.exit(graphics::par(old))
  for (k in seq_along(x$kappa)) {
    paths <- t(matrix(x$beta[pen, , k], nrow = length(pen)))
    graphics::matplot(loglambda, paths, type = "l", lty = 1, col = colours, xlim = xlim,
                      xlab = expression(log(lambda)), ylab = "coefficient",
                      main = labels[k], ...)
    graphics::abline(h = 0, col = "grey70")
    if (legend && k == 1 && nlevels(group) <= 12)
      graphics::legend("topleft", legend = levels(group), bty = "n", cex = 0.7, lty = 1,
                       col = grDevices::hcl.colors(max(nlevels(group), 2), "Dark 3")[seq_len(nlevels(group))])
  }
  invisible(x)
}

plot.cv.varkelt <- function(x, legend = TRUE, ...) {
  loglambda <- log(x$lambda)
  scores <- x$cve
  scores[x$size.flag | x$fold.flag] <- NA
  labels <- vk_kappa_labels(x$kappa, x$fit$penalty)
  fam <- vk_family(x$fit$family)
  ok <- is.finite(scores)
  graphics::matplot(loglambda, scores, type = "l", lty = 1, col = seq_along(x$kappa),
                    xlim = rev(range(loglambda)), ylim = if (any(ok)) range(scores[ok]) else c(0, 1),
                    xlab = expression(log(lambda)), ylab = fam$measure.axis,
                    main = paste0(x$nfolds, "-fold cross-validation"), ...)
  s <- x$selected
  if (!is.null(s)) {
    graphics::points(log(s$lambda), s$score, pch = 19, cex = 1.3, col = s$kappa.index)
    graphics::abline(v = log(s$lambda), lty = 3, col = "grey50")
  }
  if (legend && length(x$kappa) > 1)
    graphics::legend(if (fam$larger) "bottomright" else "topright", legend = labels,
                     col = seq_along(x$kappa), lty = 1, bty = "n", cex = 0.8)
  invisible(x)
}
