# make run   installs what is missing, builds, and opens Tessary.
# make test  installs what is missing, builds, and runs every test suite.
PRESET ?= default
BUILD  := build
JOBS   ?= $(shell nproc)

.PHONY: deps configure build run test test-cpp test-web test-e2e bench clean

deps:
	./scripts/install-deps

configure: deps
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	$(BUILD)/out/bin/tessary

test: build
	./scripts/run-tests

bench: build
	./scripts/run-bench

clean:
	rm -rf $(BUILD) web/dist
