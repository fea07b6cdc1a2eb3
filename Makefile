# make test        install what is missing, build, run every test (native)
# make test-asan   the same under AddressSanitizer + UndefinedBehaviorSanitizer
# make test-win32  cross-build for 32-bit Windows and run the tests under wine
# make bench       build and run the benchmarks
# make demo        install what is missing, build, run an example edit with vorn-host, write its report page
# make fuzz        build the fuzz programs with clang and run each for FUZZ_SECONDS
# make coverage    run every test in a coverage build, print line and branch figures per folder
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 300

.PHONY: all deps build test test-asan test-win32 bench fuzz coverage clean

all: build

deps:
	bash tools/install-deps.sh native

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON -DVORN_SANITIZE=ON -DVORN_BENCHMARKS=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Cross build for 32-bit Windows (mingw-w64, i686); ctest runs every program
# under wine (the toolchain file names tools/wine-run.sh as the emulator).
test-win32:
	bash tools/install-deps.sh win32
	cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON -DVORN_BENCHMARKS=OFF
	cmake --build build-win32 -j $(JOBS)
	ctest --test-dir build-win32 --output-on-failure -j $(JOBS)

# libFuzzer programs (clang, address and undefined-behaviour sanitizers), run
# side by side for FUZZ_SECONDS each; see docs/fuzzing.md.
fuzz:
	bash tools/install-deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON -DVORN_BENCHMARKS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	bash tools/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# gcc's coverage counters in a build of its own; the counts of an earlier run
# are cleared first. Figures per folder on the terminal, pages per file in
# build-coverage/coverage/index.html (tools/coverage-report.sh).
coverage:
	bash tools/install-deps.sh coverage
	cmake -S . -B build-coverage -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON -DVORN_COVERAGE=ON -DVORN_BENCHMARKS=OFF
	cmake --build build-coverage -j $(JOBS)
	find build-coverage -name '*.gcda' -delete
	ctest --test-dir build-coverage --output-on-failure -j $(JOBS)
	bash tools/coverage-report.sh build-coverage

# Output sent to a file stays plain text: make bench > figures.txt
# The example vorn-host runs for the demo (a folder of examples/); its report
# page goes to the build folder, and its path is the last line printed.
DEMO ?= bidder
DEMO_REPORT = $(abspath $(BUILD)/demo-$(DEMO).html)
demo: build
	$(BUILD)/apps/vorn-host run examples/$(DEMO) --report $(DEMO_REPORT)
	@echo $(DEMO_REPORT)

bench: build
	@ls $(BUILD)/bench/bench_* >/dev/null 2>&1 || { \
	  echo "make bench: no benchmark programs in $(BUILD)/bench: Google Benchmark was not found" \
	       "when configuring (Debian package libbenchmark-dev; 'make deps' as root installs it)" >&2; \
	  exit 1; }
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

clean:
	rm -rf build build-asan build-win32 build-fuzz build-coverage
