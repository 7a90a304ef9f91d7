# Plots: coefficient paths against log(lambda), one panel per concavity
# value, with the number of selected groups on the top axis and one legend
# of the groups beside the panels; AIC and BIC along the path;
# cross-validation scores with their standard errors and both choices. The
# lambda axis runs from the largest lambda (left) to the smallest, so models
# grow to the right.

# One colour per concavity value (the lasso in black).
vk_kappa_colours <- function(nk) {
  if (nk == 1) return("black")
  c("black", grDevices::hcl.colors(max(nk - 1, 2), "Dark 3")[seq_len(nk - 1)])
}

# The number of selected groups along lambda on the top axis (labels that
# would overlap are left out), with its title in the margin.
vk_groups_axis <- function(loglambda, ngroups, what, cex = 0.8) {
  graphics::axis(3, at = loglambda, labels = ngroups, tick = FALSE, line = -0.6, cex.axis = cex,
                 gap.axis = 0.5)
  graphics::mtext(what, side = 3, line = 1.3, cex = cex * graphics::par("cex"))
}

# Beside the panels, in an outer margin `width` lines wide on the right: a
# legend that the panels share.
vk_side_legend <- function(width, ...) {
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, 1))
  inch <- graphics::par("pin")[1]
  left <- 1 - width * graphics::par("csi") / inch
  graphics::legend(left, 0.5, yjust = 0.5, bty = "n", xpd = NA, ...)
}

# The corner of the current plot where a legend with the arguments `...`
# covers the fewest of the points (x, y) drawn there (ties: the first of
# top right, top left, bottom right, bottom left).
vk_emptiest_corner <- function(x, y, ...) {
  corners <- c("topright", "topleft", "bottomright", "bottomleft")
  keep <- is.finite(x) & is.finite(y)
  x <- x[keep]
  y <- y[keep]
  covered <- vapply(corners, function(corner) {
    r <- graphics::legend(corner, plot = FALSE, ...)$rect
    xs <- sort(c(r$left, r$left + r$w))
    ys <- sort(c(r$top, r$top - r$h))
    sum(x >= xs[1] & x <= xs[2] & y >= ys[1] & y <= ys[2])
  }, numeric(1))
  corners[which.min(covered)]
}

plot.varkelt <- function(x, type = c("path", "criteria"), legend = TRUE, ...) {
  type <- match.arg(type)
  loglambda <- log(x$lambda)
  xlim <- rev(range(loglambda))
  labels <- vk_kappa_labels(x$kappa, x$penalty)
  if (type == "criteria") {
    # Side by side: each panel keeps the device's height.
    old <- graphics::par(mfrow = c(1, 2))
    on.exit(graphics::par(old))
    for (crit in c("aic", "bic")) {
      values <- x[[crit]]
      values[!vk_criterion_qualifying(x, crit)] <- NA
      graphics::matplot(loglambda, values, type = "l", lty = 1, col = vk_kappa_colours(length(x$kappa)),
                        xlim = xlim, xlab = expression(log(lambda)), ylab = toupper(crit),
                        main = paste(toupper(crit), "along the path"), ...)
      best <- vk_criterion_points(x, crit, NULL)
      graphics::points(loglambda[best[, "l"]], values[best], pch = 19,
                       col = vk_kappa_colours(length(x$kappa))[best[, "k"]])
      graphics::abline(v = loglambda[best[, "l"]], lty = 3, col = "grey50")
      if (legend && length(x$kappa) > 1) {
        args <- list(legend = labels, col = vk_kappa_colours(length(x$kappa)), lty = 1,
                     bty = "n", cex = 0.8)
        at <- do.call(vk_emptiest_corner, c(list(rep(loglambda, ncol(values)), c(values)), args))
        do.call(graphics::legend, c(list(at), args))
      }
    }
    return(invisible(x))
  }
  pen <- setdiff(x$xnames, x$unpenalized)
  group <- factor(x$group[pen], levels = x$group.levels)
  # Up to ten groups: ten well separated colours; more also differ in line
  # type.
  ng <- nlevels(group)
  palette <- if (ng <= 10) grDevices::palette.colors(max(ng, 1), "Tableau 10")[seq_len(ng)]
             else grDevices::hcl.colors(ng, "Dark 3")
  palette <- unname(palette)
  ltys <- if (ng <= 10) rep(1, ng) else rep(1:3, length.out = ng)
  colours <- palette[as.integer(group)]
  show <- legend && ng > 0 && ng <= 40
  old <- graphics::par(c("mfrow", "mar", "oma", "fig", "cex"))
  on.exit(graphics::par(old))
  # Up to three panels side by side, each as tall as the device.
  nk <- length(x$kappa)
  graphics::par(mfrow = if (nk <= 3) c(1, nk) else grDevices::n2mfrow(nk))
  graphics::par(cex = if (nk <= 4) 0.85 else 0.7)
  width <- 0
  if (show) {
    legend.cex <- if (ng > 20) 0.7 else 0.85
    width <- (max(graphics::strwidth(c(levels(group), "group"), units = "inches",
                                     cex = legend.cex)) + 0.6) / graphics::par("csi") + 0.5
  }
  graphics::par(mar = c(4.2, 4, 4.4, 0.8), oma = c(0, 0, 0, width))
  for (k in seq_along(x$kappa)) {
    paths <- t(matrix(x$beta[pen, , k], nrow = length(pen)))
    graphics::matplot(loglambda, paths, type = "l", lty = ltys[as.integer(group)], col = colours,
                      xlim = xlim, xlab = expression(log(lambda)), ylab = "coefficient", ...)
    graphics::title(labels[k], line = 2.8)
    graphics::abline(h = 0, col = "grey70")
    vk_groups_axis(loglambda, x$ngroups[, k], "groups selected")
  }
  if (show)
    vk_side_legend(width, legend = levels(group), col = palette, lty = ltys, lwd = 2,
                   cex = legend.cex, title = "group")
  invisible(x)
}

# type = "cve": the scores; "all": the scores beside the coefficient paths
# of the full-data fit at the concavity value of the choice.
plot.cv.varkelt <- function(x, type = c("cve", "all"), rule = NULL, legend = TRUE, ...) {
  types <- c("cve", "all")
  if (!identical(type, types) && (!vk_is_scalar(type, "string") || !(type %in% types)))
    vk_stop("plot() of a cross-validation draws type = \"cve\" (the cross-validated scores with ",
            "their standard errors) or \"all\" (the scores beside the coefficient paths of the ",
            "full-data fit at the chosen concavity value); got ",
            paste(deparse(type), collapse = " "), ". For the paths or the criteria of the ",
            "full-data fit use plot(cv$fit, type = \"path\") or plot(cv$fit, type = \"criteria\")")
  type <- match.arg(type)
  rule <- vk_check_rule(rule, x$rule)
  if (type == "cve") return(vk_plot_cv_scores(x, rule, legend, ...))
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  vk_plot_cv_scores(x, rule, legend, ...)
  vk_plot_cv_path(x, rule, legend)
  invisible(x)
}

# The coefficient paths of the full-data fit at the concavity value of the
# choice of `rule`, with its lambda marked.
vk_plot_cv_path <- function(x, rule, legend) {
  fit <- x$fit
  chosen <- if (rule == "1se") x$se1 else x$best
  k <- if (is.null(chosen)) 1 else chosen$kappa.index
  loglambda <- log(fit$lambda)
  pen <- setdiff(fit$xnames, fit$unpenalized)
  group <- factor(fit$group[pen], levels = fit$group.levels)
  ng <- nlevels(group)
  palette <- unname(if (ng <= 10) grDevices::palette.colors(max(ng, 1), "Tableau 10")[seq_len(ng)]
                    else grDevices::hcl.colors(ng, "Dark 3"))
  ltys <- if (ng <= 10) rep(1, ng) else rep(1:3, length.out = ng)
  old <- graphics::par(mar = c(4.2, 4.2, 5, 1))
  on.exit(graphics::par(old))
  paths <- t(matrix(fit$beta[pen, , k], nrow = length(pen)))
  graphics::matplot(loglambda, paths, type = "l", lty = ltys[as.integer(group)],
                    col = palette[as.integer(group)], xlim = rev(range(loglambda)),
                    xlab = expression(log(lambda)), ylab = "coefficient")
  graphics::title(paste0("Full-data paths, ", vk_kappa_labels(fit$kappa, fit$penalty)[k]),
                  line = 3.2)
  graphics::abline(h = 0, col = "grey70")
  if (!is.null(chosen))
    graphics::abline(v = loglambda[chosen$lambda.index], lty = if (rule == "1se") 3 else 2,
                     col = "grey40")
  vk_groups_axis(loglambda, fit$ngroups[, k], "groups selected")
  if (legend && ng > 0 && ng <= 10) {
    args <- list(legend = levels(group), col = palette, lty = ltys, lwd = 2, bty = "n", cex = 0.7)
    at <- do.call(vk_emptiest_corner, c(list(rep(loglambda, ncol(paths)), c(paths)), args))
    do.call(graphics::legend, c(list(at), args))
  }
}

# The cross-validated scores with their standard errors and both choices.
vk_plot_cv_scores <- function(x, rule, legend, ...) {
  fit <- x$fit
  nk <- length(x$kappa)
  loglambda <- log(x$lambda)
  scores <- x$cve
  scores[!vk_cv_qualifying(x)] <- NA
  se <- x$cvse
  low <- scores - se
  high <- scores + se
  labels <- vk_kappa_labels(x$kappa, fit$penalty)
  colours <- vk_kappa_colours(nk)
  measure <- vk_cv_measure(x)
  shown <- c(low[is.finite(low)], high[is.finite(high)], scores[is.finite(scores)])
  # The bars reach every corner of the plot, so the legend goes in the right
  # margin, widened to hold it, when that leaves the plot about half the
  # figure's width; else in the corner where it hides the fewest bars.
  side <- FALSE
  if (legend) {
    text <- c(if (nk > 1) labels, paste0(c("best score", "largest lambda within 1 se"),
                                         ifelse(c("best", "1se") == rule, " (rule in use)", "")))
    right <- (max(graphics::strwidth(text, units = "inches", cex = 0.8)) + 0.45) /
      graphics::par("csi") + 0.5
    side <- (right + 4.2) * graphics::par("csi") <= 0.55 * graphics::par("fin")[1]
  }
  old <- graphics::par(mar = c(4.2, 4.2, 5, if (side) right else 1))
  on.exit(graphics::par(old))
  graphics::matplot(loglambda, scores, type = "n", xlim = rev(range(loglambda)),
                    ylim = if (length(shown)) range(shown) else c(0, 1),
                    xlab = expression(log(lambda)), ylab = measure$axis, ...)
  graphics::title(paste0(x$nfolds, "-fold cross-validation (bars: one standard error)"), line = 3.2)
  # The concavity curves are set a little apart along the axis so that
  # their bars do not hide each other.
  step <- if (length(loglambda) > 1) min(abs(diff(loglambda))) else 1
  shift <- (seq_len(nk) - (nk + 1) / 2) * step * 0.25
  for (k in seq_len(nk)) {
    at <- loglambda + shift[k]
    ok <- is.finite(low[, k]) & is.finite(high[, k])
    graphics::segments(at[ok], low[ok, k], at[ok], high[ok, k],
                       col = grDevices::adjustcolor(colours[k], 0.45))
    graphics::lines(at, scores[, k], col = colours[k], lwd = 1.5)
    graphics::points(at, scores[, k], col = colours[k], pch = 20, cex = 0.6)
  }
  marks <- list(best = list(choice = x$best, pch = 1, lty = 2),
                `1se` = list(choice = x$se1, pch = 2, lty = 3))
  for (m in marks) {
    s <- m$choice
    if (is.null(s)) next
    graphics::abline(v = loglambda[s$lambda.index] + shift[s$kappa.index], lty = m$lty, col = "grey40")
    graphics::points(loglambda[s$lambda.index] + shift[s$kappa.index], s$score, pch = m$pch,
                     cex = 2, lwd = 2, col = colours[s$kappa.index])
  }
  chosen <- if (rule == "1se") x$se1 else x$best
  k <- if (is.null(chosen)) 1 else chosen$kappa.index
  vk_groups_axis(loglambda, fit$ngroups[, k], paste0("groups selected (", labels[k], ")"))
  if (legend) {
    args <- list(legend = text, col = c(if (nk > 1) colours, "grey20", "grey20"),
                 lty = c(if (nk > 1) rep(1, nk), 2, 3), pch = c(if (nk > 1) rep(20, nk), 1, 2),
                 bty = "n", cex = 0.8, xpd = NA)
    at <- if (side) {
      list(graphics::grconvertX(1, "npc", "user"), graphics::grconvertY(1, "npc", "user"))
    } else {
      # The bars count along their length, not only at their ends.
      along <- outer(seq(0, 1, length.out = 9), c(high - low))
      list(vk_emptiest_corner(rep(c(outer(loglambda, shift, "+")), each = 9),
                              c(rep(c(low), each = 9) + along), legend = text, cex = 0.8,
                              lty = args$lty, pch = args$pch))
    }
    do.call(graphics::legend, c(at, args))
  }
  invisible(x)
}
