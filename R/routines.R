# The method of each model, penalty and norm as the library names it, the
# calls of the library's entries with the thread count of the call, and the
# translation of how a call ended into advice a user can act on.

# The method: the name of its path driver (l2gmcpga_, l1gscadbi_, ...).
# The entries the R side calls (vkgrid_call, vkfolds_call, vkselect_,
# vkcriteria_) take it as their method (an argument, or the settings entry
# `method` of the .Call entries) and find the model, penalty
# and norm in the library's own table; the range of kappa is read by it
# (vk_concavity_range). The library's cross-validation drivers and
# full-data grids carry the same name after "cv" and "bf"; the R side calls
# neither.
vk_method <- function(family, penalty, norm) {
  table <- vk_library$capabilities
  table$method[match(TRUE, table$family == family & table$norm == norm & table$penalty == penalty)]
}

# Whether the library runs `method` (a routine name) on `storage`: "dense",
# "sparse" (a sparse x's columns where they lie) or "cross" (the cross
# products of the working block).
vk_stores <- function(method, storage) {
  table <- vk_library$capabilities
  any(table$method == method & table$storage == storage)
}

# One .C call of an entry that stops only on arguments the R side should
# not have passed (vkcriteria_, vkselect_). `args` is the named argument list
# in the routine's order; storage modes must already be exact.
vk_call <- function(routine, args, settings) {
  vk_with_threads(settings$threads,
    tryCatch(do.call(.C, c(list(routine), args, list(NAOK = TRUE, PACKAGE = "varkelt"))),
             error = function(e) vk_compiled_stop(conditionMessage(e))))
}

# One call of a .Call entry of the library (the grid on the caller's x, its
# settings a named list the library reads by name). Its
# result carries how the call ended (`outcome` and `message`, read by
# vk_outcome_stop); the entry itself stops only on malformed arguments.
vk_dotcall <- function(routine, args, settings) {
  vk_with_threads(settings$threads,
    tryCatch(do.call(.Call, c(list(routine), args, list(PACKAGE = "varkelt"))),
             error = function(e) vk_compiled_stop(conditionMessage(e))))
}

# Evaluates expr with VARKELT_THREADS set to `threads` (the library reads it
# at every call), restoring the user's setting afterwards; NA or NULL leaves
# the environment alone.
vk_with_threads <- function(threads, expr) {
  if (is.null(threads) || is.na(threads)) return(expr)
  old <- Sys.getenv("VARKELT_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
  Sys.setenv(VARKELT_THREADS = threads)
  expr
}

# Whether VARKELT_THREADS, as the environment has it, is a count the library
# takes: unset or empty, or a whole number from 1 to 256 in decimal (with
# white space before it, blanks and tabs after it, as strtol reads it).
vk_threads_env_valid <- function(value) {
  if (!nzchar(value)) return(TRUE)
  if (!grepl("^[ \t\n\v\f\r]*[+-]?[0-9]+[ \t]*$", value)) return(FALSE)
  n <- suppressWarnings(as.numeric(trimws(value, whitespace = "[ \t\n\v\f\r]")))
  !is.na(n) && n >= 1 && n <= 256
}

vk_threads_env_stop <- function(value) {
  shown <- if (nchar(value, "bytes") > 40) paste0(substr(value, 1, 40), "...") else value
  vk_stop("the environment variable VARKELT_THREADS is \"", shown, "\", but it must be a whole ",
          "number from 1 to 256 (or unset, to use every available core). Set it to a count or ",
          "unset it (Sys.unsetenv(\"VARKELT_THREADS\")), or choose the count for the call with ",
          "'threads =' or options(varkelt.threads =)")
}

# How a call of the library's own entries (vkgrid_call, vkfolds_) ended: the
# first of its outcome codes, and for a stage at its sweep limit the second,
# by name (converged, saturated, sweep.limit, ...; none, lasso, concave,
# start). Both are the library's own codes, set from vkcodes_call when the
# package loads (vk_read_library).
vk_ending <- NULL
vk_stage <- NULL

# The error a user sees for an entry's outcome (nothing when it converged):
# "interrupted" when the user interrupted the call and a handler resumed the
# interrupt (the call has no result then), the thread-count setting, memory
# that ran out, the stage that reached its sweep limit with what to change,
# data that have no finite fit (the library's message names the input),
# and otherwise the library's message (a failed factorisation describes the
# block, which the checks on the R side are there to prevent). The decision
# is the codes'; the message is only shown.
vk_outcome_stop <- function(outcome, message, settings) {
  ending <- outcome[1]
  if (ending == vk_ending[["converged"]]) return(invisible())
  if (ending == vk_ending[["interrupted"]]) stop("interrupted", call. = FALSE)
  if (ending == vk_ending[["threads"]]) vk_threads_env_stop(Sys.getenv("VARKELT_THREADS"))
  if (ending == vk_ending[["memory"]])
    vk_stop("varkelt: there was not enough memory for the fit's working arrays. ",
            "To fix: free memory, or fit a smaller problem (fewer lambdas or concavity values, ",
            "or fewer columns)")
  text <- vk_library_text(message)
  # The data have no finite fit; the library's message names the input.
  if (ending == vk_ending[["no.finite.fit"]]) vk_stop("varkelt: ", text)
  stage <- NULL
  if (ending == vk_ending[["sweep.limit"]]) {
    code <- outcome[2]
    stage <- if (code == vk_stage[["lasso"]]) {
      "the lasso stage"
    } else if (code == vk_stage[["concave"]]) {
      paste("the", toupper(settings$penalty), "stage")
    } else if (code == vk_stage[["start"]]) {
      paste("the unpenalized", if (settings$family == "poisson") "Poisson" else "logistic", "fit")
    }
  }
  if (is.null(stage)) vk_compiled_stop(message)
  advice <- c(sprintf("increase 'maxit' (now %d)", settings$maxit),
              sprintf("loosen 'tol' (now %g)", settings$tol),
              "or raise 'lambda.min' so that the path stops before the least penalized fits")
  advice <- c(advice, vk_family(settings$family)$advice)
  stop(sprintf("varkelt: %s did not converge within maxit = %d sweeps (library message: \"%s\").\n  To fix: %s.",
               stage, settings$maxit, text, paste(advice, collapse = "; ")),
       call. = FALSE)
}

# A stop the input checks on the R side should have prevented.
vk_compiled_stop <- function(message) {
  stop("varkelt: the compiled fit stopped: ", vk_library_text(message),
       "\n  (this should have been caught by the input checks; please report it)",
       call. = FALSE)
}

# The library's message as shown: without its literal "\n" and the blanks
# around it.
vk_library_text <- function(message) trimws(gsub("\\\\n", "", message, fixed = FALSE))
