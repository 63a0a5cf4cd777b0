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

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j 2

# Every libFuzzer target for FUZZ_SECONDS each (default 60), clang + ASan/UBSan.
fuzz: deps
	scripts/run-fuzz

bench:
	scripts/install-deps --bench
	$(MAKE) build
	bench/run-all

clean:
	rm -rf $(BUILD)
