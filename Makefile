# Top-level commands. Each does its own set-up: scripts/install-deps brings
# the Debian packages, CMake configures the tree, then the step runs.
#
#   make run      build everything and start the demo program
#   make test     Release build with assertions on, whole test suite
#   make asan     the same suite under AddressSanitizer + UBSan
#   make fuzz     build the libFuzzer targets with clang, run each briefly
#   make bench    build and run the Google Benchmark programs
#   make windows  cross-build zormedia.dll (32/64-bit) and test it under Wine
#   make install  Release build without assertions in its own folder, then
#                 install libraries, headers, CMake and pkg-config files
#                 (PREFIX=/usr/local by default)

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX   ?= /usr/local
FUZZ_SECONDS ?= 60
BUILD    := build/release
ASAN     := build/asan
FUZZ     := build/fuzz
BENCH    := build/bench
# What is installed is built apart from the test build: no assertions, no
# tests, so that the suite's build never ends up in a user's prefix.
INSTALL_BUILD := build/install
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=Release -DKIT_ASSERTS=ON

.PHONY: all deps run test asan fuzz bench windows install clean

all: $(BUILD)/.configured
	cmake --build $(BUILD) -j $(JOBS)

deps:
	sh scripts/install-deps

$(BUILD)/.configured: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	@touch $@

run: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON)
	cmake --build $(BUILD) -j $(JOBS)
	@# The demo writes its trace log into the working folder: run it from its
	@# build folder so the log stays out of the source tree.
	@if [ -x $(BUILD)/convdemo/convdemo ]; then \
	  cd $(BUILD)/convdemo && exec ./convdemo; \
	else \
	  echo "convdemo is not built yet; built libraries:"; \
	  find $(BUILD) -name 'lib*.so*' -type f | sort; \
	fi

test: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_ASSERTS=ON -DKIT_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKIT_ASSERTS=ON -DKIT_BUILD_FUZZERS=ON -DKIT_BUILD_TESTS=OFF \
	  -DKIT_WITH_CONVDEMO=ON
	cmake --build $(FUZZ) -j $(JOBS)
	sh scripts/run-fuzzers $(FUZZ) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DKIT_ASSERTS=OFF \
	  -DKIT_BUILD_BENCH=ON -DKIT_BUILD_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS)
	sh scripts/run-benchmarks $(BENCH)

windows:
	JOBS=$(JOBS) sh scripts/build-windows build/windows

install: deps
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DKIT_ASSERTS=OFF \
	  -DKIT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf build
