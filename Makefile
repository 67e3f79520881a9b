# Thin wrapper over CMake: `make`, `make test`, `make demo`, `make check`, `make fuzz`,
# `make fuzz-coverage`, `make install`, `make package`.
BUILD ?= build
# The Debian package's own build, with Debian's hardening flags.
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
# Further arguments for the first configuration of $(BUILD) and $(PACKAGE_BUILD)
# (e.g. -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON).
CMAKE_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The sanitizer build of the tests (clang++ when there is one) and the fuzz targets (clang++).
CHECK_BUILD ?= build-check
FUZZ_BUILD ?= build-fuzz
SANITIZE_CXX ?= $(shell command -v clang++ >/dev/null 2>&1 && echo clang++ || echo g++)
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 60
# Where the fuzz runs keep their corpora and findings; empty: a fresh temporary folder.
FUZZ_WORK ?=
# How many fuzz targets run at once.
FUZZ_JOBS ?= 1
# The coverage build of the fuzz targets, and the tools of the clang that builds it.
FUZZ_COVERAGE_BUILD ?= build-fuzz-coverage
LLVM_PROFDATA ?= llvm-profdata
LLVM_COV ?= llvm-cov
ASAN_OPTIONS ?= detect_leaks=1:detect_stack_use_after_return=1
UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: all build test test-deps check fuzz fuzz-coverage demo bench install package clean

all: build

$(BUILD)/CMakeCache.txt:
	bash scripts/install-test-deps.sh --build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

# The programs and their manual pages; the tests are built by `make test`.
build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zandrel zandrel-dir zandrel_docs

demo: build
	bash scripts/demo.sh "$(abspath $(BUILD))"

# What the bench needs besides the build (GNU time, cc, strace): installed when missing, as
# root; otherwise the bench goes on, and each line that needs a missing tool says so.
bench: build
	bash scripts/install-test-deps.sh --bench || echo "make bench: going on without them" >&2
	python3 bench/run_bench.py $(BUILD)/zandrel

# What the tests need (GoogleTest, mandoc, binkd, lintian, ...): installed when missing, as root.
test-deps:
	bash scripts/install-test-deps.sh

test: test-deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DZANDREL_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(CHECK_BUILD)/CMakeCache.txt:
	cmake -S . -B $(CHECK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DZANDREL_SANITIZE=ON -DZANDREL_TESTS=ON

check: test-deps $(CHECK_BUILD)/CMakeCache.txt
	cmake --build $(CHECK_BUILD) -j $(JOBS)
	cd $(CHECK_BUILD) && ASAN_OPTIONS=$(ASAN_OPTIONS) UBSAN_OPTIONS=$(UBSAN_OPTIONS) \
	  ctest --output-on-failure -j $(JOBS)

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DZANDREL_FUZZ=ON

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ASAN_OPTIONS=$(ASAN_OPTIONS) UBSAN_OPTIONS=$(UBSAN_OPTIONS) FUZZ_JOBS=$(FUZZ_JOBS) \
	  bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORK)

$(FUZZ_COVERAGE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_COVERAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DZANDREL_FUZZ=ON -DZANDREL_FUZZ_COVERAGE=ON

# `make fuzz`, then each run's corpus through the coverage build: the lines of src/ reached.
fuzz-coverage: $(FUZZ_BUILD)/CMakeCache.txt $(FUZZ_COVERAGE_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cmake --build $(FUZZ_COVERAGE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=$(ASAN_OPTIONS) UBSAN_OPTIONS=$(UBSAN_OPTIONS) FUZZ_JOBS=$(FUZZ_JOBS) \
	  LLVM_PROFDATA=$(LLVM_PROFDATA) LLVM_COV=$(LLVM_COV) bash scripts/fuzz_coverage.sh \
	  $(FUZZ_BUILD) $(FUZZ_COVERAGE_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORK)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(PACKAGE_BUILD)/: the programs built apart with Debian's hardening
# flags from dpkg-buildflags (fortify, stack protector, relro, bindnow; gcc makes PIE by
# default), which CMake takes from the environment when it first configures a tree. The
# optimisation stays the plain build's (Release comes after them).
$(PACKAGE_BUILD)/CMakeCache.txt:
	@command -v dpkg-buildflags >/dev/null || \
	  { echo "make package needs dpkg-buildflags (Debian package dpkg-dev)" >&2; exit 1; }
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_ARGS)

package: $(PACKAGE_BUILD)/CMakeCache.txt
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(CHECK_BUILD) $(FUZZ_BUILD) $(FUZZ_COVERAGE_BUILD) $(PACKAGE_BUILD)
