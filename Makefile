# spatsa -- build, test and run entry points.  CMake does the building;
# this file only drives it and sets up what a fresh machine lacks.

BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
CTEST_ARGS ?= --output-on-failure -j$(JOBS)

# Debian packages the C++ build and test suite need.
BUILD_PACKAGES := cmake g++ make binutils libgtest-dev
# ... and the benchmarks: Google Benchmark, and OpenBLAS as the comparison
# for the inverse (linked into the benchmark program only).
BENCH_PACKAGES := libbenchmark-dev libopenblas-dev
# The benchmarks run on one core: BENCH_CPU picks it (default: the last one).
BENCH_CPU  ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 1) - 1 )))
BENCH_ARGS ?=

.PHONY: all build deps check check-build check-asan bench clean

all: build

deps:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j$(JOBS)

# The whole suite: a release build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
check: deps check-build check-asan

check-build: build
	cd $(BUILD) && ctest $(CTEST_ARGS)

check-asan: deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSPATSA_SANITIZE=ON
	$(CMAKE) --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest $(CTEST_ARGS)

# The benchmarks, then the table of ratios measured side by side in the run.
bench: deps
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSPATSA_BUILD_TESTS=OFF -DSPATSA_BUILD_BENCH=ON
	$(CMAKE) --build $(BENCH_BUILD) -j$(JOBS) --target spatsa_bench
	OPENBLAS_NUM_THREADS=1 $$(command -v taskset >/dev/null && echo taskset -c $(BENCH_CPU)) \
	  $(BENCH_BUILD)/bin/spatsa_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
