# Thin driver over CMake and CTest. Each target installs what it needs first.
BUILD ?= build
ARM64_BUILD ?= build-arm64
BPM ?= 125
JOBS ?= $(shell nproc)

.PHONY: all deps build check check-native check-arm64 demo clean

all: build

deps:
	@deps/ensure

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# Every suite: the native build, then the same suites cross-built for 64-bit
# ARM and run under qemu-user.
check: check-native check-arm64

check-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-arm64: deps
	cmake -S . -B $(ARM64_BUILD) --toolchain cmake/aarch64-linux-gnu.cmake
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)

demo: build
	@echo "The live demo is not there yet."

clean:
	rm -rf $(BUILD) $(ARM64_BUILD)
