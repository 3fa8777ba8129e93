# spatsa -- build, test and run entry points.  CMake does the building;
# this file only drives it and sets up what a fresh machine lacks.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
CTEST_ARGS ?= --output-on-failure -j$(JOBS)

# Debian packages the C++ build and test suite need.
BUILD_PACKAGES := cmake g++ make binutils libgtest-dev

.PHONY: all build deps check check-build check-asan clean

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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
