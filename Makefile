# Two set-up commands: `make run` and `make test`. Everything else is a helper target.
BUILD ?= build
JOBS ?= $(shell nproc)
# make install / make uninstall: for the current user unless PREFIX names another folder (/usr/local as root).
PREFIX ?= $(HOME)/.local
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DMEWLARK_WERROR=ON)

.PHONY: all deps build run test test-cpp test-node test-browser test-e2e bench art art-sheet sounds clean \
	install uninstall

all: build

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run

test: build
	@bash scripts/test-all $(BUILD)

# One suite at a time, sized to the cores like `make test`.
test-cpp: build
	@bash scripts/test-all $(BUILD) cpp

test-node: deps
	@bash scripts/test-all $(BUILD) node

test-browser: deps
	@bash scripts/test-all $(BUILD) browser

test-e2e: build
	@bash scripts/test-all $(BUILD) e2e

# The prefix reaches the commands through the environment, so the shell never reads it as code;
# a PREFIX given on the command line or in the environment is taken as written (`$` included),
# never expanded by make.
# `sudo make install` after your own `make` installs what you built and writes nothing of root's
# into your build folder (CMake's copy of the manifest included; ours is in the prefix).
install uninstall: export MEWLARK_PREFIX = $(if $(filter command line environment,$(origin PREFIX)),$(value PREFIX),$(PREFIX))
BUILD_OWNER = $(shell stat -c %u $(BUILD) 2>/dev/null)
install: $(if $(and $(BUILD_OWNER),$(filter-out $(BUILD_OWNER),$(shell id -u))),,build)
	@cmake --install $(BUILD) --prefix "$$MEWLARK_PREFIX"
	@rm -f $(BUILD)/install_manifest.txt

uninstall:
	@cmake -D PREFIX="$$MEWLARK_PREFIX" -P cmake/uninstall.cmake

bench: build
	@bash bench/run $(BUILD)

art:
	node tools/art/generate.mjs

art-sheet:
	node tools/art/contact-sheet.mjs $(BUILD)/art-sheet.png

sounds:
	node tools/sound/generate.mjs

clean:
	rm -rf $(BUILD)
