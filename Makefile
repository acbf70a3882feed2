# Entry points: `make run` starts the application, `make test` builds everything
# (native, sanitizer and WebAssembly) and runs every test.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
export NODE_PATH := /usr/share/nodejs
export CCACHE_DIR ?= $(HOME)/.cache/velkor-pellatra/ccache

CMAKE_NATIVE = cmake -S . -B $(BUILD)/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
CMAKE_ASAN = cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPM_SANITIZE=ON -DPM_BENCH=OFF \
	-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache

.PHONY: setup build build-native build-asan build-wasm test test-native test-asan test-wasm run clean

setup:
	@scripts/setup.sh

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

run: build
	@$(BUILD)/native/bin/photonmill commands && echo "photonmill: in-memory session with the demonstration set; one command per line (COMMAND_ID [JSON]), Ctrl-D ends" && $(BUILD)/native/bin/photonmill --memory --demo script -

clean:
	rm -rf $(BUILD)
