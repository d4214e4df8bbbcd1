# Two entry points for a fresh Debian machine:
#   make demo   installs what is missing, builds, runs the app against the simulator
#   make test   installs what is missing, builds with sanitizers, runs every test
# Other targets: make build, make bench, make package (a .deb), make package-test
# (installs that .deb system-wide, tries it, removes it), make clean.

JOBS ?= $(shell nproc)
# ccache, when installed, makes rebuilds after a pull or a branch switch cheap.
# Precompiled headers need ccache's pch_defines and time_macros sloppiness,
# or every file that uses one is compiled uncached.
CCACHE_LAUNCHER := "-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache"
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),$(CCACHE_LAUNCHER))
BUILD_TEST    := build/test
# The sanitizer build of the tests: -Og -g1 compiles in about half the time
# of -O2 -g, with line numbers in every sanitizer report.
TEST_OPT_FLAGS := -Og -g1 -DNDEBUG
BUILD_RELEASE := build/release

.PHONY: all deps build build-test test demo bench package package-test clean

all: build

deps:
	@scripts/install-deps

$(BUILD_RELEASE)/build.ninja: | deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF $(LAUNCHER)

build: deps $(BUILD_RELEASE)/build.ninja
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

$(BUILD_TEST)/build.ninja: | deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(TEST_OPT_FLAGS)" \
	  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_TOOLS=OFF $(LAUNCHER)

build-test: deps $(BUILD_TEST)/build.ninja
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	scripts/run-tests $(BUILD_TEST)

demo: build
	scripts/demo $(BUILD_RELEASE)

bench: build
	scripts/run-bench $(BUILD_RELEASE)

# A .deb of the release build: build/release/corvane_<version>_<arch>.deb
package: build
	cd $(BUILD_RELEASE) && cpack -G DEB

# Installs the package system-wide, tries it and removes it again.
package-test: package
	scripts/package-test $(BUILD_RELEASE)

clean:
	rm -rf build
