# make run      build and start the program
# make test     build and run every test
# make sanitize the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# make bench    build the benchmarks (run them from build/bench)

JOBS      ?= $(shell nproc)
BUILD     ?= build
SANBUILD  ?= build-sanitize
CMAKEFLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps configure build test sanitize run bench clean

deps:
	@bash scripts/install-deps.sh

deps-ui:
	@bash scripts/install-deps.sh --ui

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKEFLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure --timeout 600

$(SANBUILD)/build.ninja: | deps
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCHMARKS=OFF

sanitize: deps $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900

run: deps-ui build
	$(BUILD)/src/editor/quillon

bench: build
	@echo "Benchmarks are in $(BUILD)/bench"

clean:
	rm -rf $(BUILD) $(SANBUILD)
