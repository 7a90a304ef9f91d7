# A short tour of the shared kernels on the mtcars data: the group index
# table, column scales, orthonormalising one group and the ROC area of a
# simple score for the transmission type (am: 0 automatic, 1 manual).
library(varkelt)

cars <- datasets::mtcars
groups <- list(engine = c("cyl", "disp", "hp"), body = c("wt", "qsec"),
               drive = c("drat", "gear", "carb"))
x <- as.matrix(cars[, unlist(groups)])
n <- nrow(x)
sizes <- lengths(groups)

index <- .C("fseinx_", first = integer(length(sizes)), last = integer(length(sizes)),
            sizes = as.integer(sizes), G = length(sizes), PACKAGE = "varkelt")
cat("Group index table\n")
print(data.frame(group = names(groups), size = sizes, first = index$first, last = index$last,
                 row.names = NULL))

scaled <- .C("standard_", scale = double(ncol(x)), xs = double(length(x)), x = x,
             n = n, m = ncol(x), PACKAGE = "varkelt")
cat("\nColumn scales sqrt(n / sum of squares)\n")
print(setNames(round(scaled$scale, 5), colnames(x)))
xs <- matrix(scaled$xs, n)
cat("Column sums of squares after scaling (n =", n, "):",
    format(colSums(xs^2), digits = 6), "\n")

engine <- x[, groups$engine]
k <- ncol(engine)
ortho <- .C("grpstd_", rinv = double(k * k), xo = double(length(engine)), x = engine,
            n = n, K = k, PACKAGE = "varkelt")
rinv <- matrix(ortho$rinv, k)
rinv[lower.tri(rinv)] <- 0
xo <- matrix(ortho$xo, n)
cat("\nInverse factor of the engine group (upper triangle)\n")
print(round(rinv, 5))
cat("Largest deviation of xo'xo/n from the identity:",
    format(max(abs(crossprod(xo) / n - diag(k))), digits = 3), "\n")

score <- -cars$wt  # lighter cars are more often manual
auc <- .C("aucroc_", auc = 0, y = as.double(cars$am), score = score, n = n,
          PACKAGE = "varkelt")$auc
cat("\nROC area of -wt for am:", format(auc, digits = 6), "\n")
fit <- glm(am ~ wt + hp, family = binomial, data = cars)
auc_fit <- .C("aucroc_", auc = 0, y = as.double(cars$am), score = fitted(fit), n = n,
              PACKAGE = "varkelt")$auc
cat("ROC area of a logistic fit on wt and hp:", format(auc_fit, digits = 6), "\n")
