library(testthat)
library(varkelt)

test_check("varkelt")
