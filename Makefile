# One entry for everything: make run | test | build | bench | lint
SHELL := /bin/bash
.DEFAULT_GOAL := run

BUILD_DIR ?= build/release
TEST_BUILD_DIR ?= build/test
WINDOWS_BUILD_DIR ?= build/windows
CMAKE_FLAGS ?= -G Ninja
JOBS ?= $(shell nproc)

CXX_SOURCES = $(shell git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.hpp' 2>/dev/null)

.PHONY: run test build bench lint format bootstrap ui-release ui-test cxx cxx-test windows-test

bootstrap:
	@scripts/bootstrap

# Each build tree packs its own copy of the interface build, so two trees never mix asset names.
ui-release: bootstrap
	npx vite build --logLevel warn --outDir "$(CURDIR)/$(BUILD_DIR)/ui-dist"

ui-test: bootstrap
	npx vite build --logLevel warn --outDir "$(CURDIR)/$(TEST_BUILD_DIR)/ui-dist"

cxx: ui-release
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_UI_DIST="$(CURDIR)/$(BUILD_DIR)/ui-dist"
	cmake --build $(BUILD_DIR) -j $(JOBS)

build: cxx

# Tests build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors.
cxx-test: ui-test
	cmake -S . -B $(TEST_BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON -DTAVRIN_WERROR=ON -DTAVRIN_TEST_UPDATES=ON -DTAVRIN_UI_DIST="$(CURDIR)/$(TEST_BUILD_DIR)/ui-dist"
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

test: cxx-test
	@mkdir -p test-artifacts
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure --timeout 1200

# The host's core and platform layer cross-built for Windows and tested under Wine (make test runs
# this too when the tools are present).
windows-test:
	cmake -S . -B $(WINDOWS_BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_WERROR=ON
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)
	scripts/windows-test $(WINDOWS_BUILD_DIR)

run: build
	@scripts/run $(BUILD_DIR)

bench: build
	@scripts/bench $(BUILD_DIR)

lint: bootstrap
	clang-format --dry-run --Werror $(CXX_SOURCES)
	npx tsc --noEmit -p tsconfig.json
	npx eslint --max-warnings 0 .
	npx prettier --check .

format:
	clang-format -i $(CXX_SOURCES)
	npx prettier --write .
