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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
