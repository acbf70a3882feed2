# Entry points: `make run` starts the application, `make test` builds everything
# (native, sanitizer and WebAssembly) and runs every test.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
export NODE_PATH := /usr/share/nodejs
export CCACHE_DIR ?= $(HOME)/.cache/velkor-pellatra/ccache
# Paths relative to the checkout, so that a fresh clone elsewhere hits the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE ?= 10G
# Line tables are enough for stack traces, sanitizer reports and profiles, and
# cost a third less to compile than full debugging information.
DEBUG_FLAGS = -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1"

CMAKE_NATIVE = cmake -S . -B $(BUILD)/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPM_WEB_DIST=$(WEB_DIST) $(DEBUG_FLAGS) \
	-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
CMAKE_ASAN = cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPM_SANITIZE=ON -DPM_BENCH=OFF $(DEBUG_FLAGS) \
	-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache

.PHONY: setup build build-native build-asan build-wasm test test-native test-asan test-wasm run clean
.PHONY: build-host test-web test-host test-fuzz serve
# The page as built for WebAssembly; the desktop host embeds it.
WEB_DIST = $(abspath $(BUILD))/wasm/web
PORT ?= 8080

setup:
	@scripts/setup.sh
	@[ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund

build: setup build-native

build-native:
	@$(CMAKE_NATIVE) >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)

build-asan:
	@$(CMAKE_ASAN) >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

build-wasm:
	@prefix="$$(scripts/wasm-deps.sh)" && \
	emcmake cmake -S . -B $(BUILD)/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DPM_BENCH=OFF \
		-DPM_WASM_PREFIX="$$prefix" -DCMAKE_FIND_ROOT_PATH="$$prefix" \
		-DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/node;--no-experimental-fetch" \
		-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
	cmake --build $(BUILD)/wasm -j $(JOBS)

test-native: build-native
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-wasm: build-wasm
	cd $(BUILD)/wasm && ctest --output-on-failure -j $(JOBS)

test: setup
	$(MAKE) test-native
	$(MAKE) test-asan
	$(MAKE) test-wasm
	$(MAKE) test-web
	$(MAKE) test-host
	$(MAKE) test-fuzz

# The desktop window when there is a display, else the page on 127.0.0.1.
run: setup
	$(MAKE) build-host
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then exec $(BUILD)/native/bin/velkor-pellatra; \
	else echo "run: no display; serving the page instead (open the address below in a browser)"; \
	exec node apps/web/serve.mjs --root $(WEB_DIST) --port $(PORT); fi

# Every parser of outside input under libFuzzer with AddressSanitizer (clang),
# FUZZ_SECONDS each, seeded from the test data and fuzz/corpus.
FUZZ_SECONDS ?= 30
test-fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

# The page in Debian's chromium (playwright-core), served on 127.0.0.1.
test-web: build-wasm
	PM_WEB_DIST=$(WEB_DIST) node --test --test-concurrency=1 --test-timeout=180000 tests/web/

# The desktop window with the page embedded; its tests run under Xvfb.
build-host: build-wasm
	@$(CMAKE_NATIVE) >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS) --target velkor-pellatra host_tests

test-host: build-host
	cd $(BUILD)/native && ctest --output-on-failure -R '^host_'

# Serves the built page on 127.0.0.1 only (PORT=0 picks a free port).
serve: build-wasm
	node apps/web/serve.mjs --root $(WEB_DIST) --port $(PORT)

clean:
	rm -rf $(BUILD)
