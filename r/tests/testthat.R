library(testthat)
library(spatsa)

test_check("spatsa")
