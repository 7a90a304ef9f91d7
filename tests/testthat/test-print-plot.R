# What print(), summary() and plot() show: the selected groups of a fit's
# criteria and of a cross-validation, each measure's wording and the best
# score per concavity value in its direction, and plots that draw on a null
# device and leave the graphics settings as they were.

d <- ui_fixture()
b <- ui_binary_fixture()

test_that("plot methods draw on a null device", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 15)
  cv <- cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10, nfolds = 3, seed = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  op <- graphics::par(no.readonly = TRUE)
  expect_error(plot(fit), NA)
  expect_error(plot(fit, type = "criteria"), NA)
  expect_error(plot(cv), NA)
  expect_error(plot(cv$fit), NA)
  expect_error(plot(cv, type = "all"), NA)
  expect_identical(graphics::par("mfrow"), op$mfrow)
})

test_that("a legend goes to the corner its box covers the fewest points in", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # A reversed x axis, as the lambda axis is drawn.
  graphics::plot.new()
  graphics::plot.window(c(10, 0), c(0, 10))
  grid <- expand.grid(x = seq(0, 10, 0.25), y = seq(0, 10, 0.25))
  corner <- function(keep) varkelt:::vk_emptiest_corner(grid$x[keep], grid$y[keep],
                                                       legend = c("a", "b"), lty = 1)
  # On screen the right edge is x = 0: empty the bottom left (x high, y low).
  expect_identical(corner(!(grid$x > 6 & grid$y < 4)), "bottomleft")
  expect_identical(corner(!(grid$x < 4 & grid$y > 6)), "topright")
  expect_identical(corner(grid$x > 5), "topright")
})

test_that("print and summary report the selected groups", {
  fit <- varkelt(d$x, d$y, d$group, nlambda = 20)
  out <- utils::capture.output(print(summary(fit)))
  chosen <- criterion(fit, "bic")$groups[[1]]
  expect_true(any(grepl(paste0("Selected groups \\(", length(chosen), " of 3\\): ",
                               paste(chosen, collapse = ", ")), out)))
  expect_true(any(grepl("observations", utils::capture.output(print(fit)))))
  # Each family's score, and the best per concavity value in its direction:
  # in the selected column it is the selected score.
  cases <- list(
    list(cv = cv.varkelt(d$x, d$y, d$group, nlambda = 10, nfolds = 3, seed = 2),
         score = "score: held-out mean squared error (smaller is better)", measure = "MSE"),
    list(cv = cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10, nfolds = 3, seed = 2),
         score = "score: held-out mean binomial deviance, -2 log-likelihood per row (smaller is better)",
         measure = "Deviance"),
    list(cv = cv.varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 10, nfolds = 3, seed = 2,
                         type.measure = "auc"),
         score = "score: held-out area under the ROC curve (larger is better)", measure = "AUC"))
  for (case in cases) {
    out <- utils::capture.output(print(case$cv))
    # Long lines wrap at the console width, continued with an indent.
    expect_true(grepl(case$score, gsub(" +", " ", paste(out, collapse = " ")), fixed = TRUE),
                label = case$measure)
    expect_identical(case$cv$measure, case$measure)
    s <- case$cv$selected
    expect_true(any(startsWith(out, sprintf("Selected (rule \"best\"): lambda = %s (number %d of %d)",
                                            format(s$lambda, digits = 4), s$lambda.index,
                                            length(case$cv$lambda)))))
    best <- scan(text = out[which(out == "Best score per concavity value:") + 2], quiet = TRUE)
    expect_equal(best[s$kappa.index], signif(s$score, 4), label = case$measure)
  }
})
