# make all: the build in build/ (RelWithDebInfo), which run, lint, install and package use
# make run: build and start the finder on the sample catalogue in examples/
# make test: lint, build and run every test, again under ASan and UBSan, then fuzz briefly,
#   each step announced ("== lint") and timed (tests/make_test.sh); its steps alone:
#   make test-plain (build/), make test-asan (build-asan/), make fuzz-smoke (each fuzz
#   target for FUZZ_SMOKE_SECONDS, default 10). README: "Working on the code".
# make lint: clang-format in check mode, the include rules and clang-tidy; fails on any finding
# make bench: the benchmarks in BENCH_ROUNDS rounds (default 30), every case once a round
#   in a shuffled order, pinned to one CPU, at 300,000 songs and at 4,000,000 when the
#   disk allows: JSON to build/bench-*.json, each ratio to its baseline (the median of
#   the per-round ratios, with its 10th-90th percentile) on the console
#   BENCH_BASELINE=COMMIT: the catalogue tools of that commit are built in build-baseline
#   (bench/baseline.sh) and run in the same rounds as today's, which are given as ratios to them
# make fuzz: each fuzz target for FUZZ_SECONDS (default 60)
# make install: PREFIX=/usr/local by default; make uninstall removes what it put
# make package: a Debian package, build/tunedeck_VERSION-1_ARCH.deb
# make clean: removes the build folders
# Each step first installs the Debian and npm packages it needs (setup/packages.sh,
#   the list in setup/debian-packages): as root by apt-get; otherwise it names the command.

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
BENCH_ROUNDS ?= 30
BENCH_BASELINE ?=
BASELINE_ENV = $(if $(BENCH_BASELINE),TUNEDECK_BASELINE=$(CURDIR)/build-baseline)
CMAKE ?= cmake
# Warnings are errors here and in CI; WERROR=OFF for a build from source on another compiler.
WERROR ?= ON
SETUP = setup/packages.sh
# ctest, one line of 80 columns a test, a failing test's output in full.
CTEST = $(CURDIR)/tests/ctest.sh -j $(JOBS)

SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
# $(call quiet,COMMAND): its output only when it fails or warns (cmake's configure step).
quiet = out=$$($(1) 2>&1); status=$$?; \
	if [ $$status != 0 ] || grep -q Warning <<<"$$out"; then echo "$$out"; fi; exit $$status

.PHONY: all build-run configure run lint lint-run test test-plain test-plain-run test-asan asan-build test-asan-run bench fuzz \
	fuzz-build fuzz-smoke fuzz-smoke-run install uninstall package clean

configure:
	@$(SETUP) build
	@$(call quiet,$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNEDECK_WERROR=$(WERROR))

all: configure
	@$(MAKE) build-run

build-run:
	$(CMAKE) --build build -j $(JOBS)

run: all
	cd examples && ../build/tunedeck

# clang-tidy reads the plain build's compile commands and the generated headers.
lint: configure
	@$(SETUP) test
	@$(CMAKE) --build build -j $(JOBS) --target texts >/dev/null
	@$(MAKE) lint-run

# Lint alone, on a tree configured with its texts made (make test runs it
# beside the plain build).
lint-run:
	@LINT_JOBS=$(JOBS) devtools/lint.sh build

# The steps in turn, each announced and timed; the sanitizer and fuzz builds
# meanwhile in the background (tests/make_test.sh says how).
test:
	@$(SETUP) build test
	@+tests/make_test.sh "$(MAKE)"

test-plain: all
	@$(MAKE) test-plain-run

test-plain-run:
	@$(SETUP) test
	@cd build && $(CTEST)

test-asan: asan-build
	@$(MAKE) test-asan-run

asan-build:
	@$(SETUP) build test
	@$(call quiet,$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTUNEDECK_SANITIZE=ON \
		-DTUNEDECK_WERROR=$(WERROR))
	$(CMAKE) --build build-asan -j $(JOBS)

test-asan-run:
	@cd build-asan && export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 && $(CTEST)

bench:
	@$(SETUP) build bench
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNEDECK_BENCH=ON -DTUNEDECK_TESTS=OFF \
		-DTUNEDECK_WERROR=$(WERROR)
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck_bench
	bench/search_bench.sh build-bench $(BENCH_ROUNDS) build
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck tunedeck-check tunedeck-gencat
	$(if $(BENCH_BASELINE),JOBS=$(JOBS) bench/baseline.sh $(BENCH_BASELINE) build-baseline)
	$(BASELINE_ENV) bench/checker_bench.sh build-bench
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck-import tunedeck-export tunedeck-gencat && \
		$(BASELINE_ENV) bench/tools_bench.sh build-bench
	bench/startup.sh build-bench
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck-serve && bench/history_bench.sh build-bench
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck_remote_bench
	build-bench/bench/tunedeck_remote_bench --seconds 10
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck-serve tunedeck-gencat
	bench/crowd_bench.sh build-bench/tunedeck-serve . --songs 300000 --seconds 10 --rounds 5
	$(CMAKE) --build build-bench -j $(JOBS) --target tunedeck_room_remote_bench tunedeck_peer_bench
	build-bench/bench/tunedeck_room_remote_bench --songs 300000 --seconds 3
	build-bench/bench/tunedeck_room_remote_bench --songs 4000000 --seconds 3
	build-bench/bench/tunedeck_peer_bench --songs=300000 --rounds=9
	build-bench/bench/tunedeck_peer_bench --songs=4000000 --rounds=9

# The fuzz targets, built by clang with ASan, UBSan and libFuzzer.
fuzz-build:
	@$(SETUP) build test
	@export CC=clang CXX=clang++; $(call quiet,$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTUNEDECK_FUZZ=ON -DTUNEDECK_TESTS=OFF)
	$(CMAKE) --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# A short run of every target, part of make test.
fuzz-smoke: fuzz-build
	@$(MAKE) fuzz-smoke-run

fuzz-smoke-run:
	@fuzz/run.sh build-fuzz $(FUZZ_SMOKE_SECONDS)

# Every cmake --install (the tests' too, and make package) rewrites
# build/install_manifest.txt, so make install keeps its own copy for uninstall.
install: all
	$(CMAKE) --install build --prefix $(PREFIX)
	cp build/install_manifest.txt build/installed_files.txt

uninstall:
	$(CMAKE) -DMANIFEST=build/installed_files.txt -P cmake/uninstall.cmake
	rm -f build/installed_files.txt

package: all
	cd build && cpack

clean:
	rm -rf build build-asan build-bench build-fuzz build-baseline
