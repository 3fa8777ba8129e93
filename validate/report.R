# report.R -- options from the environment and the summaries the
# validation scripts print.  Sourced by simulate.R.

# A list of numbers from the environment variable 'name' ("1000,4000" or
# "1e5 1e6"), or 'default' when it is unset or empty.
env_numbers <- function(name, default) {
  value <- Sys.getenv(name, "")
  if (!nzchar(value)) return(default)
  parts <- strsplit(trimws(value), "[,[:space:]]+")[[1L]]
  numbers <- suppressWarnings(as.numeric(parts))
  if (anyNA(numbers))
    stop(name, " = \"", value, "\": give numbers separated by commas",
         call. = FALSE)
  numbers
}

env_words <- function(name, default, allowed) {
  value <- Sys.getenv(name, "")
  if (!nzchar(value)) return(default)
  words <- strsplit(trimws(value), "[,[:space:]]+")[[1L]]
  unknown <- setdiff(words, allowed)
  if (length(unknown))
    stop(name, ": unknown ", paste0("'", unknown, "'", collapse = ", "),
         " (choose from ", paste(allowed, collapse = ", "), ")", call. = FALSE)
  words
}

# The folder the scripts write their results to (VALIDATE_RESULTS; the
# Makefile sets it under its build folder).
results_dir <- function() Sys.getenv("VALIDATE_RESULTS", file.path("build", "validate"))

env_flag <- function(name) {
  tolower(Sys.getenv(name, "")) %in% c("1", "true", "yes")
}

# Root mean squared error and bias of the estimates 'x' of 'truth', over
# the fits that gave one.
rmse <- function(x, truth) sqrt(mean((x - truth)^2, na.rm = TRUE))
bias <- function(x, truth) mean(x - truth, na.rm = TRUE)

# "1000", "4000", "10^4", "10^5" ...: sizes as the report names them.
size_label <- function(n) {
  power <- log10(n)
  if (n >= 1e4 && abs(power - round(power)) < 1e-9) paste0("10^", round(power))
  else format(n, scientific = FALSE, big.mark = "")
}

# Numbers to a fixed width with 'digits' significant digits.
cell <- function(x, digits = 3L, width = 9L) {
  text <- formatC(ifelse(is.finite(x), signif(x, digits), NA_real_), format = "fg",
                  digits = digits, flag = "#")
  sprintf("%*s", width, sub("\\.$", "", trimws(text)))
}

rule <- function(width = 78L) cat(strrep("-", width), "\n", sep = "")

# Prints a table: a character matrix with row and column names, aligned.
print_table <- function(m) {
  m <- rbind(colnames(m), m)
  m <- cbind(c("", rownames(m)[-1L]), m)
  widths <- apply(m, 2L, function(col) max(nchar(col)))
  for (i in seq_len(nrow(m))) {
    cells <- vapply(seq_len(ncol(m)), function(j)
      formatC(m[i, j], width = widths[j], flag = if (j == 1L) "-" else " "),
      character(1))
    cat("  ", paste(cells, collapse = "  "), "\n", sep = "")
  }
}
