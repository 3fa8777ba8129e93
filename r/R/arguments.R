# Methods take the arguments they use and nothing else.  Generics such as
# print(), summary(), predict() or tidy() put '...' in every method's
# signature; an argument a method does not use lands there and would be
# ignored without a word (predict(fit, grid, block = c(40, 40)) returned
# point predictions).  refuse_dots() turns it into an error that names it.

# Labels of the arguments in '...' of the calling method: their names, or
# the unnamed expressions as written.
dots_labels <- function(dots) {
  labels <- names(dots)
  if (is.null(labels)) labels <- rep("", length(dots))
  unnamed <- !nzchar(labels)
  labels[unnamed] <- vapply(dots[unnamed], function(e)
    paste0("the unnamed argument `", paste(deparse(e, width.cutoff = 40L),
                                            collapse = " "), "`"), "")
  labels[!unnamed] <- paste0("'", labels[!unnamed], "'")
  labels
}

# Called by a method as refuse_dots("predict()", ...): an error naming
# every argument that landed in '...', with 'why' (a named character
# vector: argument -> reason) added for arguments with a known reason;
# 'of' names the object the method is for.
refuse_dots <- function(method, ..., why = NULL, of = "a spatsa fit") {
  if (...length() == 0L) return(invisible())
  # The method's own call, matched to its definition: the arguments as the
  # user wrote them (match.call() here would show ..1, ..2).
  caller <- sys.function(sys.parent())
  dots <- tryCatch(
    match.call(caller, sys.call(sys.parent()), expand.dots = FALSE,
               envir = parent.frame(2L))$...,
    error = function(e) NULL)
  if (length(dots) != ...length()) dots <- match.call(expand.dots = FALSE)$...
  labels <- dots_labels(dots)
  reasons <- if (!is.null(why) && !is.null(names(dots)))
    why[intersect(names(dots), names(why))]
  fail(method, " for ", of, " does not use ",
       paste(labels, collapse = ", "),
       if (length(reasons)) paste0(": ", paste(reasons, collapse = "; ")))
}
