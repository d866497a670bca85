# Thin driver over CMake and CTest. Each target installs what it needs first.
BUILD ?= build
BPM ?= 125
JOBS ?= $(shell nproc)

.PHONY: all check demo deps build clean

all: build

deps:
	@deps/ensure

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@echo "The live demo is not there yet."

clean:
	rm -rf $(BUILD)
