# Developer entry points. On a fresh machine use ./run demo or ./run test,
# which install the Debian packages first.
BUILD ?= build
SANBUILD ?= build-san
FUZZBUILD ?= build-fuzz
WEBBUILD ?= build-web
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs: make fuzz (long), and the short run of make test.
FUZZ_SECONDS ?= 600
FUZZ_SHORT_SECONDS ?= 60
FUZZ_TARGETS = depack load engine api

.PHONY: all build demo test test-fast sanitize fuzz fuzz-short fuzz-build fuzz-corpus bench bench-cli update-golden clean \
        web test-web test-web-if-possible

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

# Every test, in the release build and again under the sanitizers, then a
# short run of each fuzz target, then the web tests where Emscripten and
# Chromium can be installed (a line says so when they cannot).
test: test-fast sanitize fuzz-short test-web-if-possible

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

sanitize:
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECAST_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS) --timeout 900 -LE no-sanitize

# The fuzz targets with clang's libFuzzer, one after the other (the machine
# is shared): make fuzz FUZZ_SECONDS=600. New inputs collect in
# $(FUZZBUILD)/corpus/TARGET; a finding is written to $(FUZZBUILD)/findings/
# and fails the run.
fuzz-build:
	cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DBRINDLECAST_FUZZ=ON
	cmake --build $(FUZZBUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run-fuzzers $(FUZZBUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-short: fuzz-build
	fuzz/run-fuzzers $(FUZZBUILD) $(FUZZ_SHORT_SECONDS) $(FUZZ_TARGETS)

# Writes the seed corpus fuzz/corpus again (after a change to a target's input).
fuzz-corpus: build
	rm -rf fuzz/corpus
	$(BUILD)/fuzz/make-fuzz-corpus fuzz/corpus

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

# The library as WebAssembly, the page and the npm package (see web/): installs
# Emscripten first. Emscripten's optimiser finds Debian's acorn through NODE_PATH.
# $(WEBBUILD)/site is the page; $(WEBBUILD)/package is what `npm pack` packs.
WEB_ENV = NODE_PATH=/usr/share/nodejs
# The web tests take about a minute; a run that hangs is stopped (and fails) after this many seconds,
# and one test after three minutes where Node.js can say so.
WEB_TEST_SECONDS ?= 900
WEB_TEST_TIMEOUT = $(shell node --help 2>/dev/null | grep -q -- --test-timeout && echo --test-timeout=180000)
web:
	web/install-deps build
	$(WEB_ENV) emcmake cmake -S . -B $(WEBBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DBRINDLECAST_APP=OFF -DBRINDLECAST_TESTS=OFF -Wno-dev
	$(WEB_ENV) cmake --build $(WEBBUILD) -j $(JOBS)
	@echo "The page: $(abspath $(WEBBUILD))/site/index.html (open it, or serve the folder)"

# The JavaScript API in Node and the page in headless Chromium, each file
# compared with the native command line's; installs Chromium and puppeteer-core first.
test-web: web build
	web/install-deps test
	BRINDLECAST_BUILD=$(abspath $(BUILD)) BRINDLECAST_WEB_BUILD=$(abspath $(WEBBUILD)) \
	  timeout --kill-after=10 $(WEB_TEST_SECONDS) node --test $(WEB_TEST_TIMEOUT) web/tests/api.test.js web/tests/browser.test.js

# make test's part: the web tests, or the reason they cannot run.
test-web-if-possible:
	@log=$$(mktemp); \
	if web/install-deps test >"$$log" 2>&1; then \
	  cat "$$log"; rm -f "$$log"; $(MAKE) --no-print-directory test-web; \
	else \
	  cat "$$log"; echo "web tests skipped: $$(tail -n 1 "$$log")"; rm -f "$$log"; \
	fi

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD) $(WEBBUILD)
