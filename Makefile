# Developer entry points. On a fresh machine use ./run demo or ./run test,
# which install the Debian packages first.
BUILD ?= build
SANBUILD ?= build-san
JOBS ?= $(shell nproc)

.PHONY: all build demo test test-fast sanitize bench bench-cli update-golden clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

DEMO_WAV = $(BUILD)/brindle_showcase.wav

# Converts the bundled example song and says where the WAV is and how long.
demo: build
	$(BUILD)/cli/brindlecast-cli --quiet examples/brindle_showcase.a2t $(DEMO_WAV)
	@bytes=$$(stat -c %s $(DEMO_WAV)); \
	 echo "Example song converted: $(abspath $(DEMO_WAV))"; \
	 printf 'Length: %d frames, %d.%02d s (44,100 Hz, 16-bit stereo)\n' $$(( (bytes - 44) / 4 )) \
	   $$(( (bytes - 44) / 176400 )) $$(( (bytes - 44) % 176400 * 100 / 176400 ))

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

# Whole conversions by brindlecast-cli as separate processes: time and peak
# memory (the example song, and the example played twice, over 3 minutes).
bench-cli: build
	$(BUILD)/bench/cli/bench_cli

# After a change that is meant to change the example song's sound or
# register log: the committed module rebuilt from its text, and the golden
# digests of its conversion rewritten. Say why in the commit.
update-golden: build
	cp $(BUILD)/examples/brindle_showcase.a2t examples/brindle_showcase.a2t
	BRINDLECAST_UPDATE_GOLDEN=1 $(BUILD)/tests/e2e/test_e2e --gtest_filter='ExampleSong.*'

clean:
	rm -rf $(BUILD) $(SANBUILD)
