# Thin driver over CMake and CTest. `make`, `make install` and `make
# uninstall` need the build list alone and never run apt; every other target
# installs, as root, what it needs first (its own lists in deps/), and
# otherwise says in one line what to install.
BUILD ?= build
ARM64_BUILD ?= build-arm64
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
DIST_BUILD ?= build-dist
ARCHIVE_BUILD ?= build-archive
BPM ?= 125
RATE ?= 48000
FUZZ_SECONDS ?= 600
CHECK_FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
VERSION := $(shell sed -n 's/^project.tavrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
BUILD_LIST = deps/build-packages
DEMO_LISTS = $(BUILD_LIST) deps/demo-packages
DEB_LISTS = $(BUILD_LIST) deps/package-packages
DEBS_LISTS = $(DEB_LISTS) deps/cross-package-packages
TEST_LISTS = $(BUILD_LIST) deps/test-packages
ARCHIVE_LISTS = $(BUILD_LIST) deps/cross-package-packages
DEVELOPMENT_LISTS = $(sort $(TEST_LISTS) $(DEMO_LISTS) $(DEBS_LISTS) deps/development-packages)

# The builds that make check makes anew in every clone (the suites' natively,
# under the sanitizers and for arm64, the fuzzer's) and make test's compile
# through ccache where it is installed, into a cache kept outside the clone,
# TAVRIN_CCACHE; paths count relative to the clone, so that another clone
# finds the same entries. A user's make, the packages and the archives do not.
CCACHE := $(shell command -v ccache 2>/dev/null)
TAVRIN_CCACHE ?= $(if $(filter 0,$(shell id -u)),/var/cache/tavrin-ccache,$(HOME)/.cache/tavrin-ccache)
CACHED = $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
export CCACHE_DIR = $(TAVRIN_CCACHE)
export CCACHE_BASEDIR = $(CURDIR)
export CCACHE_NOHASHDIR = 1

# Where make install puts the bundle, $(DESTDIR)$(LV2DIR)/tavrin.lv2/, and
# the Ardour clock track script, $(DESTDIR)$(ARDOUR_DIR)/ardourN/scripts/ for
# Ardour 7 and 8. CMake's install rules say what goes there; make uninstall
# removes just that.
PREFIX ?= /usr/local
LV2DIR ?= $(PREFIX)/lib/lv2
ARDOUR_DIR ?= $(PREFIX)/share
# A relative folder is taken from the folder make runs in.
INSTALL_DIRS = -DTAVRIN_LV2_DIR="$(abspath $(LV2DIR))" -DTAVRIN_ARDOUR_DIR="$(abspath $(ARDOUR_DIR))"
# They build the bundle and the script alone, in a tree of their own, so
# that a tree with the suites never has to build for them; under sudo that
# tree is handed back to the user who ran it, who can then still write it.
INSTALL_BUILD ?= $(BUILD)-install
GIVE_BACK = if [ -n "$${SUDO_UID:-}" ] && [ "$$(id -u)" -eq 0 ]; then chown -R "$$SUDO_UID:$$SUDO_GID" $(INSTALL_BUILD); fi

.PHONY: all deps build build-dev build-arm64 install-tree install uninstall dist distcheck archives deb debs test \
  check check-native check-suites check-live check-arm64 check-sanitize check-fuzz check-packages check-user-install \
  check-systems tested-on \
  fuzz bench plots screenshots demo clean

all: build

deps:
	@deps/ensure $(DEVELOPMENT_LISTS)

# The bundle and the Ardour script; a build tree that make check configured
# builds its suites and tools too.
build:
	@deps/ensure --check $(BUILD_LIST)
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# The same build tree with the suites and the hosts on lilv.
build-dev: deps
	cmake -S . -B $(BUILD) -DTAVRIN_TESTS=ON -DTAVRIN_TOOLS=ON $(CACHED)
	cmake --build $(BUILD) -j $(JOBS)

build-arm64: build-dev
	cmake -S . -B $(ARM64_BUILD) --toolchain cmake/aarch64-linux-gnu.cmake -DTAVRIN_TESTS=ON -DTAVRIN_TOOLS=ON $(CACHED)
	cmake --build $(ARM64_BUILD) -j $(JOBS)

install-tree:
	@deps/ensure --check $(BUILD_LIST)
	cmake -S . -B $(INSTALL_BUILD) -DTAVRIN_TESTS=OFF -DTAVRIN_TOOLS=OFF $(INSTALL_DIRS) >/dev/null
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

install: install-tree
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)"
	@$(GIVE_BACK)

uninstall: install-tree
	dist/uninstall.sh $(INSTALL_BUILD) "$(PREFIX)" "$(DESTDIR)"
	@$(GIVE_BACK)

# The source archive, tavrin-VERSION/ with the list of its files: from a
# git checkout the commit checked out, from an unpacked archive the same
# files again (dist/source_archive.sh).
dist:
	@mkdir -p $(DIST_BUILD)
	@dist/source_archive.sh . $(VERSION) $(DIST_BUILD)/tavrin-$(VERSION).tar.xz

# The source archive, unpacked where there is no git, builds and passes the native suites.
distcheck: dist deps
	dist/distcheck.sh $(DIST_BUILD)/tavrin-$(VERSION).tar.xz $(JOBS)

# The ready bundle for each architecture, to unpack into ~/.lv2 or
# /usr/lib/lv2: the bundle alone, built for each in a tree of its own, with
# the build's packages and, for arm64, the cross compiler's.
archives:
	@deps/ensure $(ARCHIVE_LISTS)
	cmake -S . -B $(ARCHIVE_BUILD)-x86_64 >/dev/null
	cmake --build $(ARCHIVE_BUILD)-x86_64 -j $(JOBS)
	cmake -S . -B $(ARCHIVE_BUILD)-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake >/dev/null
	cmake --build $(ARCHIVE_BUILD)-aarch64 -j $(JOBS)
	dist/bundle_archive.sh $(ARCHIVE_BUILD)-x86_64/lv2/tavrin.lv2 $(DIST_BUILD)/tavrin-$(VERSION)-linux-x86_64.tar.xz
	dist/bundle_archive.sh $(ARCHIVE_BUILD)-aarch64/lv2/tavrin.lv2 $(DIST_BUILD)/tavrin-$(VERSION)-linux-aarch64.tar.xz

# The Debian package for this machine's architecture, from the source archive.
deb:
	@deps/ensure $(DEB_LISTS)
	$(MAKE) dist
	dist/debs.sh $(DIST_BUILD)/tavrin-$(VERSION).tar.xz $(DIST_BUILD) $(JOBS) $$(dpkg --print-architecture)

# The Debian packages for amd64 and, cross-built, arm64.
debs:
	@deps/ensure $(DEBS_LISTS)
	$(MAKE) dist
	dist/debs.sh $(DIST_BUILD)/tavrin-$(VERSION).tar.xz $(DIST_BUILD) $(JOBS) amd64 arm64

# For developers, in a few minutes, without root: the build and every suite
# but the live ones; a missing package is named, never installed.
test:
	@deps/ensure --check $(TEST_LISTS)
	cmake -S . -B $(BUILD) -DTAVRIN_TESTS=ON -DTAVRIN_TOOLS=ON $(CACHED)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE live

# Every part, in an order where the suites come first and the live tests
# and the other systems last, each run whatever became of the ones before
# (check/parts.sh), closing with a line per part: the suites natively, under
# AddressSanitizer and UndefinedBehaviorSanitizer, and cross-built for
# 64-bit ARM under qemu-user, with renders compared bit for bit to the
# build machine's; a bounded fuzzing run; the packages, archives and
# installs; a user's own build; the live tests in jalv and Ardour; and the
# package live on Debian 13 and the emulated device.
# It runs as root, which installs what its parts need and makes the roots;
# any other user is told so in one line, and no part runs.
CHECK_PARTS = check-suites check-sanitize check-arm64 check-fuzz check-packages check-user-install check-live check-systems
check:
	@[ "$$(id -u)" -eq 0 ] || { echo "make check runs as root: it installs what it needs with apt and makes Debian roots" \
	  "for the other systems; run sudo make check (make test runs the suites without root)" >&2; exit 1; }
	@check/parts.sh $(MAKE) $(CHECK_PARTS)

# Every suite natively: those that need no JACK, then the live ones.
check-native: check-suites check-live

check-suites: build-dev
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE live

check-live: build-dev
	ctest --test-dir $(BUILD) --output-on-failure -L live

check-arm64: build-arm64
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)
	tests/compare_renders.sh $(ARM64_BUILD)/renders x86-64 $(BUILD)/render/tavrin-render $(BUILD)/lv2/tavrin.lv2 \
	  aarch64 "qemu-aarch64 -L / $(ARM64_BUILD)/render/tavrin-render" $(ARM64_BUILD)/lv2/tavrin.lv2 tests/scenarios/*.scenario

# The packages, the archives and make install: lintian, then what each
# unpacks loaded through lilv and rendered with the same bits as the build
# tree; make uninstall. That the source archive builds without git and
# passes its suites, check-user-install shows on Debian 13.
check-packages: debs archives
	MAKE="$(MAKE)" dist/check_packages.sh $(BUILD) $(ARM64_BUILD) $(DIST_BUILD) $(VERSION)

# The source archive, built and installed as a user without root would, by
# make alone, into that user's own folders; and make demo and make deb from
# the archive with their own package lists alone, in a Debian 12 and a
# Debian 13 root, make debs in the Debian 12 one, and make test (where
# there is no git) in the Debian 13 one.
check-user-install: dist deps
	dist/check_user_install.sh $(DIST_BUILD)/tavrin-$(VERSION).tar.xz $(JOBS)
	systems/check_user_lists.sh

# The packages installed with apt and run live on Debian 13, amd64 and the
# 64-bit ARM device under qemu-user, in roots kept in TAVRIN_ROOTS
# (/var/cache/tavrin-roots); the table of tested systems in docs/ must say
# the versions they report, which make tested-on writes there.
check-systems: debs build-arm64
	systems/check_systems.sh $(BUILD) $(ARM64_BUILD) $(DIST_BUILD)

tested-on: debs build-arm64
	systems/check_systems.sh --write $(BUILD) $(ARM64_BUILD) $(DIST_BUILD)

check-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DTAVRIN_SANITIZE=ON -DTAVRIN_TESTS=ON -DTAVRIN_TOOLS=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CACHED)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

check-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS)

# Fuzzes for FUZZ_SECONDS; findings land in $(FUZZ_BUILD)/ as crash-* files.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTAVRIN_FUZZ=ON -DTAVRIN_TESTS=OFF -DTAVRIN_TOOLS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CACHED)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/write_seeds $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/fuzz_run -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus

# Release build of the benchmark of run; ratios to the floor of the job,
# written to docs/bench-table.md and copied into docs/performance.md.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DTAVRIN_BENCH=ON -DTAVRIN_TESTS=OFF -DTAVRIN_TOOLS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/report.sh $(BENCH_BUILD)/bench/bench_run docs/bench-table.md
	plots/includes.sh docs/performance.md

# Standard scenarios through tavrin-render, drawn with gnuplot into docs/plots/,
# and the tracking table into docs/tracking-table.md.
plots: build-dev
	plots/make_plots.sh $(BUILD)

# Ardour's GUI with the clock track, under Xvfb, into docs/screenshots/.
screenshots: build-dev
	screenshots/ardour.sh $(BUILD)

# The bundle and the live chain's recorder, and the chain on a private JACK
# server; needs the build list and deps/demo-packages alone.
demo:
	@deps/ensure $(DEMO_LISTS)
	cmake -S . -B $(BUILD) -DTAVRIN_RECORDER=ON
	cmake --build $(BUILD) -j $(JOBS)
	CHAIN_RATE=$(RATE) live/demo.sh $(BUILD) $(BPM)

clean:
	rm -rf $(BUILD) $(ARM64_BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(DIST_BUILD)
