\name{varkelt-package}
\alias{varkelt-package}
\docType{package}
\title{varkelt: Group MCP and SCAD Regression with Grouped Predictors}
\description{
Compiled routines for penalized linear, logistic and Poisson regression with
grouped predictors: group MCP and group SCAD penalties on each group's 2-norm or
1-norm, with an unpenalized block, whole solution grids and K-fold
cross-validation. The low-level routines are called through \code{.C} with
\code{PACKAGE = "varkelt"}.
}
\keyword{package}
