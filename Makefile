# The two commands are `make run` and `make test`; the other targets are their helpers.
PRESET ?= release
BUILD := build/$(PRESET)
WASM_BUILD := build/wasm
WASM_OUT := ui/core/chess/wasm
# Debian's emcc needs its acorn for optimised builds.
export NODE_PATH := /usr/share/nodejs
# ccache hits across clones in other folders, and for translation units built with precompiled headers.
# Debug builds would otherwise hash the build folder in; their objects then name the first clone's
# folder as the compile directory, which only a debugger reading sources by that path would notice.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := pch_defines,time_macros

UI_SOURCES := $(shell find ui/start ui/core ui/kit ui/desktop ui/shell ui/games ui/board ui/notation ui/engines ui/training \
	ui/coaching ui/live ui/help data -type f -not -name '*.test.ts' -not -name '*.test.tsx' \
	-not -path 'ui/core/chess/wasm/*' 2>/dev/null) ui/package-lock.json ui/vite.config.ts ui/tsconfig.json \
	ui/tsconfig.app.json

.PHONY: run test build bench clean setup native wasm ui package fuzz sanitize

run: build
	scripts/run

test: build
	scripts/test

# In steps, each seeing the files the previous one wrote: chess module -> interface -> native.
build: setup
	@$(MAKE) --no-print-directory wasm
	@$(MAKE) --no-print-directory ui
	@$(MAKE) --no-print-directory native

setup:
	@scripts/setup

wasm: $(WASM_BUILD)/build.ninja
	cmake --build $(WASM_BUILD)

$(WASM_BUILD)/build.ninja: chess/CMakeLists.txt chess/wasm/CMakeLists.txt
	emcmake cmake -S chess -B $(WASM_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

# Rebuilt only when a source of the interface or the chess module changed, so the host (which embeds
# ui/dist) is not relinked for nothing.
ui: ui/dist/.built

ui/dist/.built: $(UI_SOURCES) $(WASM_OUT)/vesklar-chess.mjs $(WASM_OUT)/vesklar-chess.wasm
	cd ui && npm run build --silent
	touch $@

native: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake --preset $(PRESET)

# The Debian package of the window, the server and their desktop integration, in $(BUILD).
package: build
	cmake --build $(BUILD) --target package

bench: build
	bench/run

# Every libFuzzer target for FUZZ_SECONDS each (default 300), in its own build tree (build/fuzz).
FUZZ_SECONDS ?= 300
fuzz: setup
	scripts/fuzz $(FUZZ_SECONDS)

# The server suite under ASan and UBSan (gcc) in its own build tree (build/sanitize). Not part of
# `make test`: its run (4 to 7 minutes here) and a build tree of its own do not fit in the 30 minutes
# that `make test` may take.
sanitize: setup
	scripts/sanitize

clean:
	rm -rf build ui/dist $(WASM_OUT)
