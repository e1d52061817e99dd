# make               build everything this machine can build (Octave modules when mkoctfile is present)
# make test          install what is missing, build, run the C++ and the Octave tests (the Octave
#                    ones also under valgrind memcheck), then test-sanitize and test-fuzz
# make test-sanitize the C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
# make test-fuzz     short bounded runs of the fuzz targets, clang with the same sanitizers (build/fuzz),
#                    together with the C++ tests of that build
# make fuzz          each fuzz target for FUZZ_SECONDS seconds (default 60); new inputs stay in build/fuzz
# make demo          install what is missing, build, denoise generated sample images and a volume in
#                    Octave, serial and parallel side by side (OMP_NUM_THREADS limits the threads)
BUILD_DIR := build
ASAN_DIR := $(BUILD_DIR)/asan
FUZZ_DIR := $(BUILD_DIR)/fuzz
JOBS := $(shell nproc 2>/dev/null || echo 2)
CLANGXX := clang++-14
FUZZ_SECONDS := 60
FUZZ_TEST_SECONDS := 15
SYMBOLIZER := /usr/lib/llvm-14/bin/llvm-symbolizer
# Any report ends the program with a failure; leaks are reported at exit.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                 $(if $(wildcard $(SYMBOLIZER)),ASAN_SYMBOLIZER_PATH=$(SYMBOLIZER))

# The figures the tests print (calls of the bad-call sweep, fuzz executions),
# gathered from the log of the last ctest run in the build directory $(1).
report = @grep -h -E '^[a-z_0-9]+: [0-9]+ (calls tried|executions)' $(1)/Testing/Temporary/LastTest.log | sort -u || true

.PHONY: all deps configure test test-sanitize test-fuzz fuzz fuzz-build demo clean

all: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

deps:
	@bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

test: deps
	$(MAKE) all
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(call report,$(BUILD_DIR))
	$(MAKE) test-sanitize
	$(MAKE) test-fuzz

test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Release -DTVPROX_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CLANGXX) \
	      -DTVPROX_SANITIZE=ON -DTVPROX_FUZZ=ON -DTVPROX_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

test-fuzz: fuzz-build
	cd $(FUZZ_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)
	$(call report,$(FUZZ_DIR))

fuzz: fuzz-build
	cd $(FUZZ_DIR) && $(SANITIZER_ENV) FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  ctest -L fuzz --output-on-failure -j 2 --timeout $$(( $(FUZZ_SECONDS) + 300 ))
	$(call report,$(FUZZ_DIR))

OCTAVE_RUN := octave-cli --no-gui --norc --no-history --quiet
EXAMPLES := demo_planarprox demo_planarproxpar demo_volumeproxpar choose_lambda

demo: deps
	$(MAKE) all
	@for e in $(EXAMPLES); do echo "== examples/$$e.m"; $(OCTAVE_RUN) examples/$$e.m || exit 1; done

clean:
	rm -rf $(BUILD_DIR)
