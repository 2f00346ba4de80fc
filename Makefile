# The README's contract: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR := $(CURDIR)
# Debug info names the build folder; without this a clone in another folder misses every cached object.
export CCACHE_NOHASHDIR := 1

# The sanitizer build: leaks count, undefined behaviour stops the test, and the suppressions name only
# reports from outside libraries.
ifeq ($(PRESET),asan)
export ASAN_OPTIONS := detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS := suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
endif
ifeq ($(PRESET),tsan)
export TSAN_OPTIONS := suppressions=$(CURDIR)/scripts/tsan.supp
endif

.PHONY: all deps configure build run test bench format format-check layers clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: CMakeLists.txt CMakePresets.json
	cmake --preset $(PRESET) $(if $(filter true,$(CI)),-DVYX_WERROR=ON)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	VYX_DISABLE_DESKTOP_SUPERVISOR=$${VYX_DISABLE_DESKTOP_SUPERVISOR:-1} $(BUILD_DIR)/bin/vyx-kavro-manager $(ARGS)

layers:
	@scripts/check-layers.sh

test: build layers $(if $(filter true,$(CI)),format-check)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900 $(CTEST_ARGS)

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

format:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

format-check:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

clean:
	rm -rf build
