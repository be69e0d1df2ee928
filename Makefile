# make run      build and start the program
# make test     build and run every test
# make sanitize the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# make bench    build the benchmarks (run them from build/bench)
# make fuzz     build the fuzz harnesses (clang, ASan+UBSan) and run each for FUZZ_SECONDS
# make fuzz-ci  run each harness over its corpus, then FUZZ_RUNS inputs (or its own
#               FUZZ_RUNS_<harness>) from seed FUZZ_SEED
# make fuzz-seeds  rewrite the seed corpus through the program's API

JOBS      ?= $(shell nproc)
BUILD     ?= build
SANBUILD  ?= build-sanitize
FUZZBUILD ?= build-fuzz
FUZZERS   := fuzz_record_stream fuzz_model_file fuzz_lf_file fuzz_number_text fuzz_archive_restore \
             fuzz_dv_file fuzz_dv_older_file
FUZZ_SECONDS ?= 60
FUZZ_RUNS    ?= 20000
# A harness's own number of fuzz-ci runs, where its inputs take long (whole project files).
FUZZ_RUNS_fuzz_dv_file ?= 5000
FUZZ_SEED    ?= 12
FUZZ_FLAGS   := -rss_limit_mb=2048 -timeout=30 -print_final_stats=0
CMAKEFLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps deps-ui deps-test deps-fuzz configure build test sanitize run bench fuzz fuzz-build fuzz-ci fuzz-seeds clean

deps:
	@bash scripts/install-deps.sh

deps-ui:
	@bash scripts/install-deps.sh --ui

deps-test:
	@bash scripts/install-deps.sh --test

deps-fuzz:
	@bash scripts/install-deps.sh --fuzz

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKEFLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: deps-test build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure --timeout 600

$(SANBUILD)/build.ninja: | deps
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCHMARKS=OFF

# GCC 12's leak checker misreads the dynamic TLS of libraries that glibc 2.36 loads and then
# crashes at exit ("Tracer caught signal 11"): it is told not to follow __tls_get_addr.
sanitize: deps deps-test $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900

run: deps-ui build
	$(BUILD)/src/editor/quillon

bench: build
	@echo "Benchmarks are in $(BUILD)/bench"

$(FUZZBUILD)/build.ninja: | deps-fuzz
	cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_FUZZ=ON \
	  -DQUILLON_WERROR=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

fuzz-build: deps-fuzz $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS)

# New inputs go to $(FUZZBUILD)/corpus (the committed corpus is only read); failing
# inputs to $(FUZZBUILD)/artifacts.
fuzz: fuzz-build
	@mkdir -p $(FUZZBUILD)/artifacts
	@for f in $(FUZZERS); do \
	  echo "== $$f for $(FUZZ_SECONDS) s"; mkdir -p $(FUZZBUILD)/corpus/$$f; \
	  $(FUZZBUILD)/tests/fuzz/$$f $(FUZZBUILD)/corpus/$$f tests/fuzz/corpus/$$f $(FUZZ_FLAGS) \
	    -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZBUILD)/artifacts/$$f- || exit 1; \
	done

# Every harness runs, all at once (each is one process, and together they stay within the
# machine's cores); the target fails at the end when any of them failed. Each harness's own
# inputs and seed are fixed, so running them side by side changes no result.
fuzz-ci: fuzz-build
	@mkdir -p $(FUZZBUILD)/artifacts; \
	$(foreach h,$(FUZZERS),runs_$(h)=$(or $(FUZZ_RUNS_$(h)),$(FUZZ_RUNS));) \
	for f in $(FUZZERS); do \
	  eval "runs=\$$runs_$$f"; \
	  echo "== $$f: corpus, then $$runs runs from seed $(FUZZ_SEED)"; \
	  ( rm -rf $(FUZZBUILD)/ci-corpus/$$f; mkdir -p $(FUZZBUILD)/ci-corpus/$$f; \
	    $(FUZZBUILD)/tests/fuzz/$$f tests/fuzz/corpus/$$f/* $(FUZZ_FLAGS) \
	      -artifact_prefix=$(FUZZBUILD)/artifacts/$$f- 2>$(FUZZBUILD)/$$f-corpus.log \
	    && $(FUZZBUILD)/tests/fuzz/$$f $(FUZZBUILD)/ci-corpus/$$f tests/fuzz/corpus/$$f $(FUZZ_FLAGS) \
	      -runs=$$runs -seed=$(FUZZ_SEED) -artifact_prefix=$(FUZZBUILD)/artifacts/$$f- \
	      2>$(FUZZBUILD)/$$f-runs.log ) & \
	  eval "pid_$$f=\$$!"; \
	done; \
	failed=""; \
	for f in $(FUZZERS); do \
	  eval "pid=\$$pid_$$f"; \
	  wait $$pid || { failed="$$failed $$f"; echo "== $$f failed:"; \
	    grep -h -A2 -E '^\*\*\* Property|^SUMMARY' $(FUZZBUILD)/$$f-*.log | head -20; }; \
	done; \
	if [ -n "$$failed" ]; then echo "Fuzz harnesses failed:$$failed (logs in $(FUZZBUILD))"; exit 1; fi

fuzz-seeds: fuzz-build
	$(FUZZBUILD)/tests/fuzz/fuzz_make_seeds tests/fuzz

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD)
