# The call a fit keeps (fit$call, printed by print() and summary(), read
# by update()).  A call made with names, spatsa_fit(y ~ x, data = sites),
# holds the names only, as lm's does; one made by do.call() with the
# objects themselves, do.call(spatsa_fit, list(y ~ x, data = sites)),
# would hold the whole data frame: printed in full by print(fit) and
# summary(fit), and stored and saved with the fit a second time.  Such
# values are replaced by a placeholder name that says what stood there,
# `<data.frame 1500 x 5>`, and the function itself (do.call() puts the
# whole closure there) by its name.  Names, expressions, functions and
# small values (at most 1 kB: a seed, coords = c("e", "n"), fixed =
# c(tau2 = 0)) stay, so update() works as it does for a call made by hand;
# one whose call holds a placeholder asks for that argument again (with
# evaluate = FALSE it returns the call, placeholder and all).

compact_call <- function(call, name, limit = 1024) {
  if (is.function(call[[1L]]))
    call[[1L]] <- if ("package:spatsa" %in% search()) as.name(name) else
      call("::", as.name("spatsa"), as.name(name))
  for (i in seq_along(call)[-1L]) {
    value <- call[[i]]
    if (is.null(value) || is.language(value) || is.function(value)) next
    if (utils::object.size(value) <= limit) next
    call[[i]] <- as.name(placeholder_name(value))
  }
  call
}

# "<data.frame 1500 x 5>", "<matrix 1500 x 2>", "<numeric 100000>".
placeholder_name <- function(value) {
  extent <- if (!is.null(dim(value))) paste(dim(value), collapse = " x ") else
    length(value)
  paste0("<", class(value)[1L], " ", extent, ">")
}

# The placeholders of a call, by argument name.
call_placeholders <- function(call) {
  args <- as.list(call)[-1L]
  held <- vapply(args, function(a) is.name(a) && grepl("^<.*>$", as.character(a)), NA)
  names(args)[held]
}

update.spatsa_fit <- function(object, formula., ..., evaluate = TRUE) {
  missing_now <- setdiff(call_placeholders(object$call),
                         c(names(match.call(expand.dots = FALSE)$...),
                           if (!missing(formula.)) "formula"))
  if (length(missing_now) && isTRUE(evaluate))
    fail("the fit's call held the value of ",
         paste0("'", missing_now, "'", collapse = ", "),
         " itself (as do.call() passes it), which the fit does not keep: ",
         "give it again, as in update(fit, ", missing_now[1L], " = ...)")
  NextMethod()
}
