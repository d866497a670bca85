# Thin driver over CMake and CTest. Each target installs what it needs first.
BUILD ?= build
ARM64_BUILD ?= build-arm64
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
BPM ?= 125
FUZZ_SECONDS ?= 600
CHECK_FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps build check check-native check-arm64 check-sanitize check-fuzz fuzz bench plots demo clean

all: build

deps:
	@deps/ensure

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# A bounded fuzzing run; the suites and the hosts on lilv cross-built for
# 64-bit ARM and run under qemu-user, with renders compared bit for bit to
# the build machine's; the suites under AddressSanitizer and
# UndefinedBehaviorSanitizer; and every suite natively, whose summary closes
# the output.
check: check-fuzz check-arm64 check-sanitize check-native

check-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-arm64: build
	cmake -S . -B $(ARM64_BUILD) --toolchain cmake/aarch64-linux-gnu.cmake
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)
	tests/compare_renders.sh $(BUILD) $(ARM64_BUILD) tests/scenarios/*.scenario

check-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DTAVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

check-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS)

# Fuzzes for FUZZ_SECONDS; findings land in $(FUZZ_BUILD)/ as crash-* files.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTAVRIN_FUZZ=ON -DTAVRIN_TESTS=OFF -DTAVRIN_TOOLS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/write_seeds $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/fuzz_run -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus

# Release build of the benchmark of run; ratios to the floor of the job.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DTAVRIN_BENCH=ON -DTAVRIN_TESTS=OFF -DTAVRIN_TOOLS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/bench_run --benchmark_min_time=0.5

# Standard scenarios through tavrin-render, drawn with gnuplot into docs/plots/,
# and the tracking table into docs/tracking-table.md.
plots: build
	plots/make_plots.sh $(BUILD)

demo: build
	live/demo.sh $(BUILD) $(BPM)

clean:
	rm -rf $(BUILD) $(ARM64_BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
