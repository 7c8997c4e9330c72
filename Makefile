# The two set-up commands: `make run` and `make test`. Everything else here serves them.
SHELL := /bin/bash
BUILD := build
EMOJI_TTF := /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf
EMOJI_WOFF2 := web/public/fonts/NotoColorEmoji.woff2
JOBS ?= $(shell nproc)
E2E_SERVER := -screen 0 1920x1080x24 -nolisten tcp

.PHONY: run test build build-test deps deps-test pages native native-test unit-test web-test e2e-test fuzz-test check-display \
  lint format

run: deps build check-display
	exec $(BUILD)/nimbrel

# Lint comes last so that it judges the tree the other steps leave.
test: deps-test build-test unit-test web-test e2e-test fuzz-test lint

deps:
	@tools/install-deps

deps-test:
	@tools/install-deps --test

$(EMOJI_WOFF2): $(EMOJI_TTF)
	@mkdir -p $(dir $@) $(BUILD)/fonts
	cp $< $(BUILD)/fonts/NotoColorEmoji.ttf
	woff2_compress $(BUILD)/fonts/NotoColorEmoji.ttf >/dev/null
	mv $(BUILD)/fonts/NotoColorEmoji.woff2 $@

pages: $(EMOJI_WOFF2)
	npm run --silent build

# The release program and the test program share the build folder; only a few files depend on
# the switch, so moving between them is quick.
UPDATER_TEST := $(BUILD)/updater-test
NO_UPDATER_TEST := -DNIMBREL_UPDATER_TEST_ENDPOINT= -DNIMBREL_UPDATER_TEST_PUBKEY= -DNIMBREL_UPDATER_TEST_CA=

# The program and the release signer (one file more on the same core library).
native:
	cmake -S . -B $(BUILD) -G Ninja -DNIMBREL_TEST_HOOKS=OFF $(NO_UPDATER_TEST) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target nimbrel nimbrel-sign

# The test program's updater asks a local test server, signed with the fixture's keys.
native-test:
	tests/e2e/updater-fixture $(UPDATER_TEST)
	cmake -S . -B $(BUILD) -G Ninja -DNIMBREL_TEST_HOOKS=ON -DNIMBREL_BUILD_TESTS=ON \
	  -DNIMBREL_UPDATER_TEST_ENDPOINT=https://127.0.0.1:47613/latest.json \
	  -DNIMBREL_UPDATER_TEST_PUBKEY=$$(base64 -w0 $(UPDATER_TEST)/sign.pub) \
	  -DNIMBREL_UPDATER_TEST_CA=$(abspath $(UPDATER_TEST))/ca.pem >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

build: pages native
build-test: pages native-test

unit-test:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

web-test:
	npx vitest run
	node --test tools/gotify-test-server/test/

e2e-test:
	xvfb-run -a -s "$(E2E_SERVER)" dbus-run-session -- tests/e2e/run

# The URL parser and the media type sniffer under libFuzzer, for a bounded time each; a crash or a
# broken invariant fails the run. The corpus grows in the build folder, seeded from tests/fuzz/seeds.
FUZZ_DIR := $(BUILD)/fuzz
FUZZ_SECONDS ?= 20
FUZZ_CXX := clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc
fuzz-test:
	@mkdir -p $(FUZZ_DIR)/url-corpus $(FUZZ_DIR)/sniff-corpus
	$(FUZZ_CXX) tests/fuzz/url_fuzz.cpp src/core/url/url.cpp $$(pkg-config --cflags --libs libidn2) -o $(FUZZ_DIR)/url_fuzz
	$(FUZZ_CXX) tests/fuzz/sniff_fuzz.cpp src/core/image_cache/sniff.cpp -o $(FUZZ_DIR)/sniff_fuzz
	$(FUZZ_DIR)/url_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 -close_fd_mask=1 \
	  $(FUZZ_DIR)/url-corpus tests/fuzz/seeds/url 2>$(FUZZ_DIR)/url.log || { tail -40 $(FUZZ_DIR)/url.log; exit 1; }
	$(FUZZ_DIR)/sniff_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 -close_fd_mask=1 \
	  $(FUZZ_DIR)/sniff-corpus tests/fuzz/seeds/sniff 2>$(FUZZ_DIR)/sniff.log || { tail -40 $(FUZZ_DIR)/sniff.log; exit 1; }
	@tail -1 $(FUZZ_DIR)/url.log; tail -1 $(FUZZ_DIR)/sniff.log

# Tracked and new files alike; git's patterns match across folders.
CXX_FILES = $(shell git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h')
FORMAT_HINT := echo "Some files are not formatted: run \`make format\` and commit the result."

# Every step runs, so one pass shows all that is wrong.
lint: $(BUILD)/compile_commands.json
	@status=0; \
	clang-format --dry-run -Werror --ferror-limit=1 $(CXX_FILES) || { $(FORMAT_HINT); status=1; }; \
	npx prettier --check --log-level warn . || { $(FORMAT_HINT); status=1; }; \
	npx eslint --max-warnings 0 . || status=1; \
	tools/check-seams || status=1; \
	run-clang-tidy -quiet -p $(BUILD) -j$(JOBS) '$(CURDIR)/src/.*\.cpp$$' 2>$(BUILD)/clang-tidy.log >$(BUILD)/clang-tidy.out \
	  || { grep -A3 -E '(warning|error):' $(BUILD)/clang-tidy.out; status=1; }; \
	exit $$status

# Only the configuration: clang-tidy needs the compile commands, not the objects.
$(BUILD)/compile_commands.json:
	cmake -S . -B $(BUILD) -G Ninja -DNIMBREL_TEST_HOOKS=ON -DNIMBREL_BUILD_TESTS=ON >/dev/null

format:
	clang-format -i $(CXX_FILES)
	npx prettier --write --log-level warn .

check-display:
	@if [ -z "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "There is no display to open Nimbrel's windows on (DISPLAY and WAYLAND_DISPLAY are unset)."; \
	  echo "Run it from a desktop session, or under a virtual X server: xvfb-run -a $(BUILD)/nimbrel"; \
	  exit 1; \
	fi
