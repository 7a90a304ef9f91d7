# Argument contracts of all exported routines (tables in helper-contracts.R):
# inputs and unread slots come back bit for bit, outputs stay inside their
# stated lengths and are all written, and nothing computed depends on the
# contents of a guard zone or an unread slot. Every routine is called on
# every shape it is defined for, including one-column groups, a single
# group, no penalized block, no unpenalized block, one row, nkappa = 1,
# nlambda = 1 and a single fold.

test_that("the contract tables cover every registered routine with its argument count", {
  registered <- getDLLRegisteredRoutines("varkelt")$.C
  counts <- vapply(registered, function(r) r$numParameters, 0L)
  names(counts) <- vapply(registered, function(r) r$name, "")
  # The R side's own entry points are registered beside the 69 routines.
  internal <- c("vkgrid_", "vkfolds_", "vkcriteria_", "vkselect_")
  expect_true(all(internal %in% names(counts)))
  counts <- counts[setdiff(names(counts), internal)]
  expect_length(counts, 69)
  expect_setequal(names(ct_routines), names(counts))
  sig_counts <- vapply(ct_routines, function(r) length(r$sig), 0L)
  fixed <- names(counts)[counts >= 0]
  expect_identical(sig_counts[fixed], counts[fixed])
})

cases <- ct_cases()
families <- vapply(ct_routines, function(r) r$family, "")
for (family in unique(families)) {
  test_that(sprintf("%s routines keep their argument contracts on every shape", family), {
    for (name in names(families)[families == family]) {
      shapes <- cases$shape[cases$routine == name]
      expect_gt(length(shapes), 0)
      problems <- unlist(lapply(shapes, function(s) {
        found <- ct_check(name, s)
        if (length(found)) paste0(s, ": ", found)
      }))
      expect_identical(problems, NULL, label = name)
    }
  })
}

test_that("the public headers are valid C on their own and declare every routine as its contract does", {
  include <- normalizePath(file.path("..", "..", "src", "include"), mustWork = FALSE)
  skip_if_not(file.exists(file.path(include, "varkelt", "routines.h")), "no source tree at hand")
  cc <- strsplit(trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"),
                                stdout = TRUE)), " +")[[1]]
  source <- tempfile(fileext = ".c")
  on.exit(unlink(source))
  declared <- list()
  for (header in c("kernels", "linear", "logistic", "paths", "crossval")) {
    writeLines(sprintf("#include <varkelt/%s.h>", header), source)
    flags <- c("-std=c99", "-pedantic-errors", "-Wall", "-Wextra", "-Werror", "-I", include)
    status <- system2(cc[1], c(cc[-1], flags, "-fsyntax-only", source), stdout = FALSE,
                      stderr = FALSE)
    expect_identical(status, 0L, label = header)
    text <- paste(system2(cc[1], c(cc[-1], flags, "-E", "-P", source), stdout = TRUE),
                  collapse = " ")
    for (d in regmatches(text, gregexpr("void \\w+_\\([^)]*\\)", text))[[1]]) {
      name <- sub("^void (\\w+)\\(.*", "\\1", d)
      parameters <- strsplit(sub("^[^(]*\\((.*)\\)$", "\\1", d), ",")[[1]]
      declared[[name]] <- substr(sub("^\\s*(const\\s+)?", "", parameters), 1, 1)
    }
  }
  expect_setequal(names(declared), names(ct_routines))
  for (name in intersect(names(declared), names(ct_routines))) {
    kinds <- vapply(ct_routines[[name]]$sig, function(a) a$kind, "")
    # void * takes any array.
    expect_identical(ifelse(declared[[name]] == "v", kinds, declared[[name]]), kinds, label = name)
  }
})
