# Birth weight data (MASS::birthwt): a linear group MCP fit of birth weight
# in grams, cross-validated, and a cross-validated logistic group fit of low
# birth weight, with one group per factor (race, number of premature labours,
# physician visits) and per polynomial term (age and mother's weight, cubic).
# The path, criteria and cross-validation plots go to PNG files in the
# current directory (PDF where no PNG device is available).
library(varkelt)
if (!requireNamespace("MASS", quietly = TRUE)) stop("this demo needs the MASS package")

bw <- MASS::birthwt
bw$race <- factor(bw$race, labels = c("white", "black", "other"))
bw$ptl <- factor(pmin(bw$ptl, 1), labels = c("0", "1+"))
bw$ftv <- factor(pmin(bw$ftv, 2), labels = c("0", "1", "2+"))
terms <- ~ poly(age, 3) + poly(lwt, 3) + race + smoke + ptl + ht + ui + ftv

# A graphics file: PNG when the device works here, else PDF.
open_plot <- function(name, width = 9, height = 6) {
  file <- paste0(name, ".png")
  ok <- tryCatch({
    grDevices::png(file, width = width * 100, height = height * 100, res = 100)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) {
    file <- paste0(name, ".pdf")
    grDevices::pdf(file, width = width, height = height)
  }
  file
}
written <- character(0)
save_plot <- function(name, draw, ...) {
  file <- open_plot(name, ...)
  on.exit(grDevices::dev.off())
  draw()
  written <<- c(written, file)
}

cat("== Linear model: birth weight (g), group MCP with gamma 3 and 1.5 ==\n")
linear <- varkelt(update(terms, bwt ~ .), data = bw, gamma = c(3, 1.5))
print(linear)
print(summary(linear))
save_plot("birthwt-linear-path", function() plot(linear))
save_plot("birthwt-linear-criteria", function() plot(linear, type = "criteria"))

cat("\n== Linear model: 10-fold cross-validation, the best and the 1se choice ==\n")
linear.cv <- cv.varkelt(update(terms, bwt ~ .), data = bw, gamma = c(3, 1.5), seed = 2024)
print(summary(linear.cv))
save_plot("birthwt-linear-cv", function() plot(linear.cv))

cat("\n== Logistic model: low birth weight, 10-fold cross-validated group MCP ==\n")
logistic <- cv.varkelt(update(terms, low ~ .), data = bw, family = "binomial",
                       gamma = c(16, 8), seed = 2024)
print(logistic)
cat("\n")
print(summary(logistic))
cat("\nCoefficients at the cross-validated choice (nonzero only):\n")
beta <- coef(logistic)
print(round(beta[beta != 0], 4))
cat("\nPredicted probability of low birth weight, first six mothers:\n")
print(round(predict(logistic, newdata = bw[1:6, ], type = "response"), 3))
save_plot("birthwt-logistic-cv", function() plot(logistic))
save_plot("birthwt-logistic-path", function() plot(logistic$fit))

cat("\nPlots written:", paste(written, collapse = ", "), "\n")
