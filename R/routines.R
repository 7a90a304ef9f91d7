# Names of the compiled routines behind each model, penalty and norm, the one
# place that calls into them, and the translation of their stop messages
# into advice a user can act on.

# Path drivers: l2gmcpga_, l1gscadbi_, ...; cross-validation drivers put
# "cv" and full-data grid fits "bf" in front of the same name. The R side's
# own entries (vkgrid_call, vkfolds_, vkselect_, vkcriteria_) take the path
# driver's name as their method and find it in the library's own table.
vk_routines <- function(family, penalty, norm) {
  model <- vk_family(family)$model
  path <- paste0(norm, "g", penalty, model, "_")
  list(path = path,
       cv = paste0("cv", path),
       full = paste0("bf", path))
}

# One call of a compiled routine. `args` is the named argument list in the
# routine's order; storage modes must already be exact. A stop raised by the
# library is re-signalled with what the user can change.
vk_call <- function(routine, args, settings) {
  vk_with_threads(settings$threads,
    tryCatch(do.call(.C, c(list(routine), args, list(NAOK = TRUE, PACKAGE = "varkelt"))),
             error = function(e) vk_library_stop(conditionMessage(e), settings)))
}

# One call of a .Call entry of the library (the grid on the caller's x),
# with the stops translated as for vk_call.
vk_dotcall <- function(routine, args, settings) {
  vk_with_threads(settings$threads,
    tryCatch(do.call(.Call, c(list(routine), args, list(PACKAGE = "varkelt"))),
             error = function(e) vk_library_stop(conditionMessage(e), settings)))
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

# The library stops with a fixed text when a stage reaches its sweep limit,
# with "interrupted" when the user interrupted the call and a handler
# resumed the interrupt (the call has no result then), with the text of the
# thread-count setting, of memory that ran out, and with a description of
# the block when a factorisation fails (which the checks on the R side are
# there to prevent).
vk_library_stop <- function(message, settings) {
  text <- trimws(gsub("\\\\n", "", message, fixed = FALSE))
  if (identical(text, "interrupted")) stop("interrupted", call. = FALSE)
  if (grepl("^VARKELT_THREADS must be", text))
    vk_threads_env_stop(Sys.getenv("VARKELT_THREADS"))
  if (grepl("^varkelt: not enough memory", text))
    vk_stop("varkelt: there was not enough memory for the fit's working arrays. ",
            "To fix: free memory, or fit a smaller problem (fewer lambdas or concavity values, ",
            "or fewer columns)")
  stage <- if (grepl("^Lasso solution diverges", text)) {
    "the lasso stage"
  } else if (grepl("^MCP solution diverges", text)) {
    paste("the", toupper(settings$penalty), "stage")
  } else if (grepl("^Diverge of alpha initials", text)) {
    "the unpenalized logistic fit"
  } else {
    NULL
  }
  if (is.null(stage))
    stop("varkelt: the compiled fit stopped: ", text,
         "\n  (this should have been caught by the input checks; please report it)",
         call. = FALSE)
  advice <- c(sprintf("increase 'maxit' (now %d)", settings$maxit),
              sprintf("loosen 'tol' (now %g)", settings$tol),
              "or raise 'lambda.min' so that the path stops before the least penalized fits")
  advice <- c(advice, vk_family(settings$family)$advice)
  stop(sprintf("varkelt: %s did not converge within maxit = %d sweeps (library message: \"%s\").\n  To fix: %s.",
               stage, settings$maxit, text, paste(advice, collapse = "; ")),
       call. = FALSE)
}
