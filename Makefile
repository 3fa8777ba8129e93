# spatsa -- build, test and run entry points.  CMake builds the module, R
# builds the R package; this file only drives them and sets up what a fresh
# machine lacks.

BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
CTEST_ARGS ?= --output-on-failure -j$(JOBS)
R          ?= R
RSCRIPT    ?= Rscript

# Debian packages the C++ build and test suite need.
BUILD_PACKAGES := cmake g++ make binutils libgtest-dev libnanoflann-dev
# ... and the benchmarks: Google Benchmark, OpenBLAS as the comparison
# for the inverse (linked into the benchmark program only) and Boost's
# Bessel function as the comparison for the Matérn's (headers, benchmark only).
BENCH_PACKAGES := libbenchmark-dev libopenblas-dev libboost-dev
# The benchmarks run on one core: BENCH_CPU picks it (default: the last one).
BENCH_CPU  ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 1) - 1 )))
BENCH_ARGS ?=
# Debian packages R and the R package's build need.
# (pandoc renders the vignette.)
R_PACKAGES := r-base-core r-base-dev libnanoflann-dev pandoc
# R packages (from Debian's r-cran-* or R's repository): those the package
# imports and those that build its vignette ...
R_BUILD_PACKAGES := cli knitr rmarkdown
# ... and those the R tests and R CMD check need: the test framework, the
# spatial classes the package reads, the generics of tidy output, and callr
# for the test that runs cli's logger in a child process.
R_TEST_PACKAGES := testthat callr sf sp generics
# Debian packages of R CMD check --as-cran's own checks: bashisms in
# configure (checkbashisms, from devscripts) and the size of PDFs (qpdf).
R_CHECK_PACKAGES := devscripts qpdf

# The R package: sources in r/, the module's C++ sources gathered into a
# staged copy, a source tarball, and a project-local library under build/
# so that nothing outside the checkout changes.
R_VERSION := $(shell sed -n 's/^Version: *//p' r/DESCRIPTION)
R_STAGE   := $(BUILD)/r-package/spatsa
R_TARBALL := $(BUILD)/spatsa_$(R_VERSION).tar.gz
R_LIB     := $(abspath $(BUILD))/R-library
R_ENV     := R_LIBS=$(R_LIB) MAKEFLAGS=-j$(JOBS)
R_TEST_SUMMARY := $(BUILD)/r-tests.summary

.PHONY: all build deps check check-build check-asan bench bench-prediction bench-peers clean \
        r-deps r-test-deps r-stage r-tarball r-install r-test r-check demo

all: build

deps:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j$(JOBS)

# The whole suite: a release build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the R package's
# tests through R and 'R CMD check' on its source tarball.
check: deps check-build check-asan r-test r-check
	@echo "All suites passed: C++ release, C++ sanitizers, R tests, R CMD check."
	@cat $(R_TEST_SUMMARY)

check-build: build
	cd $(BUILD) && ctest $(CTEST_ARGS)

check-asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSPATSA_SANITIZE=ON
	$(CMAKE) --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest $(CTEST_ARGS)

# The benchmarks, then the table of ratios measured side by side in the
# run, then the peak memory of a fit at 10^6, 10^7 and 2 x 10^7 sites, its
# set-up time against lm() and the engine's set-up, and the fixed
# cost of one piece of its run (BENCH_MEMORY_SITES to change the sizes);
# then the accuracy and speed figures of prediction.  Between them the
# polish's timing on 4 threads and its orders compared
# (bench/polish/polish_timing.cpp; POLISH_BENCH_THREADS, POLISH_BENCH_SITES).
BENCH_MEMORY_SITES ?= 1e6 1e7 2e7
bench: deps r-install
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSPATSA_BUILD_TESTS=OFF -DSPATSA_BUILD_BENCH=ON
	$(CMAKE) --build $(BENCH_BUILD) -j$(JOBS) --target spatsa_bench
	OPENBLAS_NUM_THREADS=1 $$(command -v taskset >/dev/null && echo taskset -c $(BENCH_CPU)) \
	  $(BENCH_BUILD)/bin/spatsa_bench $(BENCH_ARGS)
	$(CMAKE) --build $(BENCH_BUILD) -j$(JOBS) --target spatsa_polish_bench
	$(BENCH_BUILD)/bin/spatsa_polish_bench
	$(R_ENV) $(RSCRIPT) bench/fit_memory.R $(BENCH_MEMORY_SITES)
	$(MAKE) --no-print-directory bench-prediction
	$(MAKE) --no-print-directory bench-peers

# A whole default fit against GpGp's fit_model (bench/polish_peers.R): at
# 155, 10^4 and 10^5 sites, spatsa on 4 threads and GpGp's OpenMP on 4;
# BENCH_PEERS_LARGE=1 adds 10^6 sites (GpGp's fit there takes many
# minutes).  The table goes to build/bench/polish_peers.csv.
bench-peers: r-install validate-deps
	R_LIBS=$(R_LIB):$(VALIDATE_PEERS) OMP_NUM_THREADS=4 OPENBLAS_NUM_THREADS=1 \
	  BENCH_PEERS_OUT=$(BUILD)/bench/polish_peers.csv $(RSCRIPT) bench/polish_peers.R

# Prediction against a dense solve in R, exact kriging, fields and GpGp
# (bench/prediction.R; the peers are the validation's, from validate-deps).
# Not pinned to one core: it times spatsa on 1, 8 and all threads.  GpGp's
# OpenMP runs on one thread (VALIDATE_ENV).
bench-prediction: r-install validate-deps
	$(VALIDATE_ENV) PREDICTION_BENCH_OUT=$(BUILD)/bench/prediction.csv \
	  $(RSCRIPT) bench/prediction.R

r-deps:
	@scripts/ensure-packages.sh $(R_PACKAGES)
	@scripts/ensure-r-packages.sh $(R_LIB) $(R_BUILD_PACKAGES)

r-test-deps: r-deps
	@scripts/ensure-r-packages.sh $(R_LIB) $(R_TEST_PACKAGES)

# The staged package: a copy of r/ with the module's sources and the k-d
# tree library (with its licence) gathered into its src/ and the example
# sites into inst/extdata/.
r-stage: r-deps
	rm -rf $(R_STAGE) $(R_TARBALL)
	mkdir -p $(dir $(R_STAGE))
	cp -R r $(R_STAGE)
	find $(R_STAGE)/src -mindepth 1 \
	  ! -name '*.c' ! -name '*.h' ! -name Makevars.in -prune -exec rm -rf {} +
	sh r/tools/gather-sources.sh . $(R_STAGE)/src
	sh r/tools/gather-data.sh . $(R_STAGE)/inst/extdata

# A self-contained source tarball of the staged package, built by R, which
# also builds the vignette (compiling the package once to run it).
r-tarball: r-stage
	cd $(BUILD) && $(R_ENV) $(R) CMD build r-package/spatsa

r-install: r-tarball
	mkdir -p $(R_LIB)
	$(R_ENV) $(R) CMD INSTALL --library=$(R_LIB) $(R_TARBALL)

r-test: r-install r-test-deps
	rm -f $(R_TEST_SUMMARY)
	$(R_ENV) $(RSCRIPT) scripts/run-r-tests.R r/tests/testthat $(R_TEST_SUMMARY)

r-check: r-tarball r-test-deps
	@scripts/ensure-packages.sh $(R_CHECK_PACKAGES)
	$(R_ENV) scripts/r-check.sh $(R_TARBALL)

# The main job: fit the bundled example sites and draw their variogram.
# The package is installed straight from the staged copy, compiled once:
# the demo needs no tarball and no vignette (building the vignette would
# compile the package a second time; `make r-install` does both).
demo: r-stage
	mkdir -p $(R_LIB)
	$(R_ENV) $(R) CMD INSTALL --library=$(R_LIB) $(R_STAGE)
	$(R_ENV) $(RSCRIPT) examples/demo.R

# Hostile input and faults.  `make fuzz` runs every libFuzzer target of
# fuzz/ for FUZZ_SECONDS each (built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in $(FUZZ_BUILD)); `make memcheck` runs the
# release suite under valgrind.  `make check` runs both, the fuzzers for
# FUZZ_SMOKE_SECONDS each.
FUZZ_BUILD         ?= build-fuzz
FUZZ_SECONDS       ?= 60
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_PACKAGES      := clang-14 libclang-rt-14-dev
MEMCHECK_PACKAGES  := valgrind

.PHONY: fuzz fuzz-build fuzz-smoke memcheck

check: fuzz-smoke memcheck

fuzz-build:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES) $(FUZZ_PACKAGES)
	$(CMAKE) -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-14
	$(CMAKE) --build $(FUZZ_BUILD) -j$(JOBS)

fuzz: fuzz-build
	scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

memcheck: build
	@scripts/ensure-packages.sh $(MEMCHECK_PACKAGES)
	scripts/memcheck.sh $(BUILD) $(JOBS)

# Statistical validation against peers on simulated fields and on public
# real data sets (validate/).  The peers serve the comparison only: GpGp
# (also the source of the Argo and Jason-3 data sets) and spNNGP (for its
# BCEF data set only) from R's package repository into their own library
# $(VALIDATE_PEERS), never the one spatsa is installed in; fields and the
# peers' build dependencies from Debian.  Threads of OpenMP and
# BLAS are pinned to one, so that speed is compared on one core.  Each
# script of VALIDATE_SCRIPTS runs in turn and writes its estimates to
# $(VALIDATE_RESULTS).  `make validate-smoke` (part of `make check`) runs
# the same scripts at tiny sizes in seconds, with GpGp only when it is
# already installed.
VALIDATE_SCRIPTS ?= engine_accuracy coverage engine_settings polish_accuracy polish_start \
                    covariance_models real_data
VALIDATE_PEERS   := $(abspath $(BUILD))/R-peers
VALIDATE_RESULTS := $(BUILD)/validate
VALIDATE_DEBIAN  := r-cran-fields r-cran-rcpp r-cran-rcpparmadillo r-cran-fnn r-cran-bh \
                    r-cran-coda r-cran-formula r-cran-rann
VALIDATE_CRAN    := GpGp spNNGP
VALIDATE_ENV     := R_LIBS=$(R_LIB):$(VALIDATE_PEERS) OMP_NUM_THREADS=1 \
                    OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 \
                    VALIDATE_RESULTS=$(VALIDATE_RESULTS)

.PHONY: validate validate-deps validate-smoke

validate-deps: r-deps
	@scripts/ensure-packages.sh $(VALIDATE_DEBIAN)
	@scripts/ensure-r-packages.sh --repository-only $(VALIDATE_PEERS) $(VALIDATE_CRAN)

validate: r-install validate-deps
	set -e; for script in $(VALIDATE_SCRIPTS); do \
	  $(VALIDATE_ENV) $(RSCRIPT) validate/$$script.R; done

validate-smoke: r-install
	set -e; for script in $(VALIDATE_SCRIPTS); do \
	  $(VALIDATE_ENV) VALIDATE_SMOKE=1 $(RSCRIPT) validate/$$script.R; done

check: validate-smoke

# Also removes what an in-place 'R CMD INSTALL r' left in r/src/ and r/inst/.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
	find r/src -mindepth 1 ! -name '*.c' ! -name '*.h' ! -name Makevars.in \
	  -prune -exec rm -rf {} +
	rm -rf r/inst/extdata
