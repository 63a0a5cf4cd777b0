# Two set-up commands: `make run` and `make test`. A plain `make` builds build/wickmere.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps run test fuzz bench clean

all: build

deps:
	scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	./$(BUILD)/wickmere

# The tests, then every fuzz target briefly (its seeds and kept crashers first).
TEST_FUZZ_SECONDS ?= 5
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j 2
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) scripts/run-fuzz

# Every libFuzzer target for FUZZ_SECONDS each (default 60), clang + ASan/UBSan.
fuzz: deps
	scripts/run-fuzz

# Every benchmark, each beside its anchor tool; BENCH_QUICK=1 for a short pass.
BENCH_QUICK ?= 0
bench:
	scripts/install-deps --bench
	$(MAKE) build
	BENCH_QUICK=$(BENCH_QUICK) bench/run-all

clean:
	rm -rf $(BUILD)
