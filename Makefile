# Developer entry points. On a fresh machine use ./run demo or ./run test,
# which install the Debian packages first.
BUILD ?= build
SANBUILD ?= build-san
JOBS ?= $(shell nproc)

.PHONY: all build demo test test-fast sanitize bench clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@echo "Built $(BUILD)/. (The example conversion is added with the player.)"

# Every test, in the release build and again under the sanitizers.
test: test-fast sanitize

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECAST_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS) -LE no-sanitize

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(SANBUILD)
