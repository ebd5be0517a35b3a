# Entry points; see README.md.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-asan fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/vonu_ai $(ARGS)

# Every test, inside a private D-Bus session with an unlocked throwaway keyring.
test: build
	scripts/with-keyring ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The same suites built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVONU_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/with-keyring ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900 -LE nosan

fuzz: deps
	@if [ -x scripts/fuzz ]; then scripts/fuzz; else echo "no fuzz targets"; fi

bench: build
	@for b in bench/*.sh; do [ -e "$$b" ] && bash "$$b" $(BUILD); done; true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
