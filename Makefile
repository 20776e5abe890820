# Qorvan ERP: build, run and test.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-sanitize clean bench format format-check

all: build

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

# Everything: the programs, the web client, every test program and benchmark.
build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Builds only what it runs (the server, the installation tool, the web
# client), then starts the server from the repository's run/ folder, on an
# embedded database.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qorvan_run
	@./scripts/run-dev

test: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qorvan_tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The C++ suites built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own (see scripts/test-sanitize); SUITES="core
# http" builds and runs only those.
test-sanitize: deps
	@BUILD=$(SANITIZE_BUILD) JOBS=$(JOBS) ./scripts/test-sanitize $(SUITES)

bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qorvan_benchmarks
	@echo "benchmarks are built in $(BUILD)/bin; see bench/README.md"

# Rewrites the C++ and the web client in the tree's style (scripts/format);
# format-check only reports, as `make test` does.
format: deps
	@./scripts/format

format-check: deps
	@./scripts/format --check

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
