# Shared helpers for the varkelt tests: call the exported routines through
# .C by name and get back the named argument list, coerce arguments to the
# exact storage mode a routine expects, and capture the message of a stop.

suppressPackageStartupMessages(library(varkelt))

# vk(.name, ...): calls .C(.name, ..., NAOK = TRUE, PACKAGE = "varkelt") and
# returns the list of (copied) arguments, named as in the call, so a test
# reads
#   vk("soft_", out = 0, z = 3, t = 1)$out
# The formals start with a dot so that argument names such as n or m are
# never partially matched to them. NaN and Inf pass through (NAOK = TRUE):
# the routines define what they do with them. Set .NAOK = FALSE to have R
# refuse them instead.
# .C passes each argument by its storage mode and does not convert, so every
# int slot must get an integer vector and every real slot a double vector:
# wrap literals in vk_int() / vk_dbl() (a bare 3 is double, 3L is integer).
vk <- function(.name, ..., .NAOK = TRUE) {
  .C(.name, ..., NAOK = .NAOK, PACKAGE = "varkelt")
}

# vk_fortran(.name, ...): the same through .Fortran, for the registered
# names without the trailing underscore (vk_fortran("soft", ...)).
vk_fortran <- function(.name, ..., .NAOK = TRUE) {
  .Fortran(.name, ..., NAOK = .NAOK, PACKAGE = "varkelt")
}

# vk_int(x) / vk_dbl(x): x as a 32-bit integer or a double array, keeping
# its dim (so a matrix stays a matrix). vk_int refuses non-whole values
# rather than silently truncating them.
vk_int <- function(x) {
  if (is.double(x) && any(is.finite(x) & x != round(x)))
    stop("vk_int: non-integer value in ", deparse(substitute(x)))
  storage.mode(x) <- "integer"
  x
}
vk_dbl <- function(x) {
  storage.mode(x) <- "double"
  x
}

# vk_error(expr): evaluates expr and returns the conditionMessage of the R
# error it raises (for the library, a stop through rexit_ or a guarded
# throw), or NA_character_ when it completes, so that
#   expect_match(vk_error(vk("grpstd_", ...)), "^grpstd: ")
# fails visibly when no error happened.
vk_error <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# vk_dll_path(): the file of the loaded varkelt shared object.
vk_dll_path <- function() {
  getLoadedDLLs()[["varkelt"]][["path"]]
}
