# Qorvan ERP: build, run and test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test clean bench

all: build

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Starts the server from the repository's run/ folder, on an embedded database.
run: build
	@./scripts/run-dev

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@echo "benchmarks are built in $(BUILD)/bin; see bench/README.md"

clean:
	rm -rf $(BUILD)
