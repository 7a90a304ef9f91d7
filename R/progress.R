# Progress of long fits (trace = TRUE). The library counts the grid points
# it stores, on whatever thread fits them, and calls the reporter installed
# here from the calling thread, a few times a second. A tracker maps each
# stretch of work (the full-data grid, the folds) onto its share of one
# scale from 0 to 1: a text bar in this process, or progressr's progressor,
# whose updates reach the caller from future workers.

vk_tracker <- function(show, close = function() invisible()) {
  tracker <- new.env(parent = emptyenv())
  tracker$at <- 0
  tracker$show <- show    # show(value, step): the scale moved by `step` to `value`
  tracker$close <- close
  tracker
}

vk_bar_tracker <- function() {
  bar <- utils::txtProgressBar(min = 0, max = 1, style = 3)
  vk_tracker(function(value, step) utils::setTxtProgressBar(bar, value), function() close(bar))
}

# `p` a progressr progressor; the whole scale is `steps` of its steps.
vk_progressor_tracker <- function(p, steps) vk_tracker(function(value, step) p(amount = step * steps))

vk_progress_move <- function(tracker, value) {
  if (is.null(tracker) || !(value > tracker$at)) return(invisible())
  tracker$show(value, value - tracker$at)
  tracker$at <- value
  invisible()
}

# The library's next `points` grid points take the tracker from `from` to
# `to`.
vk_progress_stretch <- function(tracker, from, to, points) {
  if (is.null(tracker)) return(invisible())
  vk_progress_move(tracker, from)
  width <- to - from
  points <- max(points, 1)
  report <- function(done) vk_progress_move(tracker, from + width * min(done / points, 1))
  invisible(.Call("vkprogress_call", report, PACKAGE = "varkelt"))
}

# Removes the reporter; the tracker's display ends.
vk_progress_stop <- function(tracker) {
  if (is.null(tracker)) return(invisible())
  .Call("vkprogress_call", NULL, PACKAGE = "varkelt")
  tracker$close()
}
