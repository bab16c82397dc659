# The two commands a fresh Debian 12 machine needs:
#   make run    install what is missing, build (Release) and start the demo
#   make test   install what is missing, build with warnings as errors, run every test
# Further targets: make run-shared, make build, make bench, make soak, make fuzz, make clean.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
CONFIGURE_RELEASE := cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON >/dev/null

.PHONY: deps build run run-shared test test-release test-asan bench soak fuzz clean

deps:
	@bash scripts/deps.sh

build: deps
	@$(CONFIGURE_RELEASE)
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program and its sample database, not the tests and benchmarks.
run: deps
	@$(CONFIGURE_RELEASE)
	@cmake --build $(BUILD) -j $(JOBS) --target Brackenfold sample_database
	@bash scripts/run-demo.sh $(BUILD)/demo/Brackenfold

# The table on a PostgreSQL server of the project's own (a cluster in
# build/postgres, a Unix socket, no TCP port), with two windows on it.
run-shared: deps
	@$(CONFIGURE_RELEASE)
	@cmake --build $(BUILD) -j $(JOBS) --target BrackenfoldShared
	@bash scripts/run-shared.sh $(BUILD)

test: test-release test-asan

test-release: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Debug build under AddressSanitizer and UndefinedBehaviorSanitizer; runs the
# in-process tests (the real-window tests run once, in the release build).
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DWARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE window

# Release build of the benchmark programs, then the benchmark itself: tables
# of 10^4, 10^5 and 10^6 rows, then nine shapes of table at 10^6 rows (flat,
# one huge folder, a deep chain, ...), each contender in a fresh process, the
# tables of figures at the end. Takes about twenty minutes.
bench: deps
	@$(CONFIGURE_RELEASE)
	@cmake --build $(BUILD) -j $(JOBS) --target treebench gentable
	@$(BUILD)/bench/treebench

# Release build, then the model test alone: COUNT random sequences of what a
# person does in the window, from SEED (a new one when not given). A failing
# sequence names the SEED that replays it alone with COUNT=1.
#   make soak SEED=<n> COUNT=<n>
SEED  ?=
COUNT ?= 1000
soak: deps
	@$(CONFIGURE_RELEASE)
	@cmake --build $(BUILD) -j $(JOBS) --target test_TreeModel
	@cd $(BUILD)/tests && SEED=$(SEED) COUNT=$(COUNT) QT_QPA_PLATFORM=offscreen LANG=en_US.UTF-8 LC_ALL= LC_COLLATE= \
	  ./test_TreeModel --gtest_brief=1

# The fuzz targets built with clang and libFuzzer under the sanitizers (only
# they and what they need), each run for FUZZ_SECONDS; what they find that
# adds coverage joins the saved corpus, which make test replays.
fuzz:
	@bash scripts/deps.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DFUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
