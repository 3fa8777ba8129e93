# The cores this process may use.  parallel::detectCores() counts the
# machine's, also when the process is confined to fewer: under taskset, a
# container's cpuset or a job scheduler's allocation a 2-core process
# printed "4 chains on 4 cores" and ran 4 threads on 2 cores.  Where the
# system says (Linux), the count is the CPUs of the process's affinity
# mask, and at most a cgroup's CPU quota; under R CMD check's core limit
# at most 2.

available_cores <- function() {
  detected <- suppressWarnings(parallel::detectCores())
  if (is.na(detected) || detected < 1L) detected <- 1L
  limits <- c(detected, affinity_cores(), quota_cores(), check_core_limit())
  as.integer(max(1L, min(limits, na.rm = TRUE)))
}

# R CMD check's limit on the cores a package may use, as parallel reads it:
# 2 while _R_CHECK_LIMIT_CORES_ is set to anything but "false" (--as-cran
# sets it to "TRUE", CRAN's machines to "warn" or "TRUE"); NA without one.
check_core_limit <- function(value = Sys.getenv("_R_CHECK_LIMIT_CORES_")) {
  if (nzchar(value) && tolower(value) != "false") 2L else NA_integer_
}

# The CPUs in the affinity mask ("Cpus_allowed_list" of
# /proc/self/status), NA where there is no such file.
affinity_cores <- function(status = "/proc/self/status") {
  lines <- if (file.exists(status))
    tryCatch(readLines(status, warn = FALSE), error = function(e) character(0))
  line <- grep("^Cpus_allowed_list:", lines, value = TRUE)
  if (!length(line)) return(NA_integer_)
  count_cpu_list(sub("^Cpus_allowed_list:[[:space:]]*", "", line[1L]))
}

# CPUs in a list such as "0-3,8,10-11" (7); NA for anything else.
count_cpu_list <- function(list) {
  parts <- strsplit(trimws(list), ",", fixed = TRUE)[[1L]]
  if (!length(parts) || !all(grepl("^[0-9]+(-[0-9]+)?$", parts)))
    return(NA_integer_)
  sizes <- vapply(strsplit(parts, "-", fixed = TRUE), function(ends) {
    ends <- as.numeric(ends)
    if (length(ends) == 1L) 1 else ends[2L] - ends[1L] + 1
  }, 0)
  if (any(sizes < 1)) return(NA_integer_)
  as.integer(sum(sizes))
}

# The CPU quota of the process's cgroup (v2: "quota period" in cpu.max,
# "max" for none), rounded up to whole cores; NA without one.
quota_cores <- function(cpu_max = "/sys/fs/cgroup/cpu.max") {
  line <- if (file.exists(cpu_max))
    tryCatch(readLines(cpu_max, n = 1L, warn = FALSE), error = function(e) character(0))
  if (!length(line)) return(NA_integer_)
  fields <- strsplit(trimws(line[1L]), "[[:space:]]+")[[1L]]
  if (length(fields) != 2L || fields[1L] == "max") return(NA_integer_)
  quota <- suppressWarnings(as.numeric(fields))
  if (anyNA(quota) || quota[2L] <= 0 || quota[1L] <= 0) return(NA_integer_)
  as.integer(ceiling(quota[1L] / quota[2L]))
}
