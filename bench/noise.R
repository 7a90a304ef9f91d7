# Noise study of the cross-validation measures: on pure-noise logistic data
# (y independent of x) the null model is right, and a measure that rewards
# noise picks larger models. For every measure of cv.varkelt(), on the same
# data sets and folds (default settings: group MCP with its lasso column,
# 10 folds), it reports the mean best score (and, for the turned ROC area,
# the mean of the same grid point's unturned area), the mean df of the
# model chosen by rule "best" and by rule "1se", how often the chosen model
# is the null model (no penalized coefficient), and how often the null model
# is within one standard error of the best score (its score no worse than
# the best score by more than the best point's standard error).
#
#   VARKELT_NOISE_SETS   data sets (20), seeds 1, 2, ...
#   VARKELT_NOISE_N, VARKELT_NOISE_P, VARKELT_NOISE_SIZE
#                        rows (100), columns (20), group size (1: every
#                        column its own group)
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/noise.R

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries()
bench_attach("varkelt")
options(width = 120)
sets <- as.integer(bench_setting("VARKELT_NOISE_SETS", "20"))
n <- as.integer(bench_setting("VARKELT_NOISE_N", "100"))
p <- as.integer(bench_setting("VARKELT_NOISE_P", "20"))
size <- as.integer(bench_setting("VARKELT_NOISE_SIZE", "1"))
measures <- c("deviance", "auc", "class", "mse", "mae", "auc.turned")

noise_data <- function(seed) {
  set.seed(seed)
  list(x = matrix(rnorm(n * p), n), y = rbinom(n, 1, 0.5), group = rep(seq_len(p / size), each = size))
}

# The null model's point: the first lambda (the full-data lambda max, where
# every penalized coefficient is zero) in the lasso column.
null_within <- function(cv) {
  b <- cv$best
  gap <- if (vk_measures[[cv$type.measure]]$larger) b$score - cv$cve[1, 1] else cv$cve[1, 1] - b$score
  isTRUE(gap <= b$se)
}
vk_measures <- varkelt:::vk_measures

rows <- list()
for (s in seq_len(sets)) {
  d <- noise_data(s)
  for (m in measures) {
    cv <- cv.varkelt(d$x, d$y, d$group, family = "binomial", seed = 1000 + s, type.measure = m)
    df <- function(choice) cv$fit$df[choice$lambda.index, choice$kappa.index] - 1  # less the intercept
    extra <- NA_real_
    if (m == "auc.turned") {
      plain <- cv.varkelt(d$x, d$y, d$group, family = "binomial", seed = 1000 + s, type.measure = "auc")
      extra <- plain$cve[cv$best$lambda.index, cv$best$kappa.index]
    }
    rows[[length(rows) + 1]] <- data.frame(
      set = s, measure = m, best = cv$best$score, unturned = extra, df.best = df(cv$best),
      df.1se = df(cv$se1), null.best = df(cv$best) == 0, null.1se = df(cv$se1) == 0,
      null.within = null_within(cv),
      turned = if (m == "auc.turned") mean(cv$fold.flipped) else NA_real_)
  }
}
all <- do.call(rbind, rows)

cat(sprintf("Noise study: %d pure-noise logistic data sets, n = %d, p = %d (groups of %d), 10 folds,\n",
            sets, n, p, size))
cat("default settings of cv.varkelt() (group MCP, gamma = 8, with the lasso column)\n\n")
summary_row <- function(m) {
  a <- all[all$measure == m, ]
  data.frame(measure = m, mean.best.score = mean(a$best),
             mean.df.best = mean(a$df.best), mean.df.1se = mean(a$df.1se),
             null.best = sprintf("%d/%d", sum(a$null.best), nrow(a)),
             null.1se = sprintf("%d/%d", sum(a$null.1se), nrow(a)),
             null.within.1se = sprintf("%d/%d", sum(a$null.within), nrow(a)))
}
table <- do.call(rbind, lapply(measures, summary_row))
print(table, digits = 3, row.names = FALSE)
turned <- all[all$measure == "auc.turned", ]
cat(sprintf("\nauc.turned: at its best point the unturned area averages %.3f; %.0f%% of its fold scores were turned\n",
            mean(turned$unturned), 100 * mean(turned$turned)))
cat("(df: penalized coefficients of the chosen model; null: df = 0; within 1se: the null model's\n",
    "score is within one standard error of the best score)\n", sep = "")
