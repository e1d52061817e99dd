# make               build everything this machine can build (Octave modules when mkoctfile is present)
# make test          install what is missing, build, run the C++, the Octave tests (some of the
#                    Octave ones also under valgrind memcheck) and the Python package's tests (in a
#                    virtual environment, build/python-venv), then test-sanitize and test-fuzz
# make test-sanitize the C++ tests built by clang with AddressSanitizer and UndefinedBehaviorSanitizer
#                    (build/sanitize; any report fails)
# make test-fuzz     short bounded runs of the fuzz targets, in the same build
# make fuzz          each fuzz target for FUZZ_SECONDS seconds (default 60); new inputs stay in build/sanitize
# make demo          install what the demo needs (install-deps.sh demo), build the Octave modules and
#                    the Python package only (into build/python-venv), run examples/ in Octave and
#                    Python; the pictures go to build/demo/ (OMP_NUM_THREADS limits the threads)
# make test-report   the figures the last test run printed: calls of the bad-call sweep per module,
#                    fuzz targets and their executions (from the logs the last make test and
#                    make test-fuzz or make fuzz kept: build/test-run.log, build/sanitize/fuzz-run.log)
# make bench         install what is missing, build and run the benchmarks (minutes; never part of test;
#                    the first run also certifies the comparator's optima, kept in build/bench/comparator-cache.txt;
#                    TVPROX_BENCH_LARGE=1 adds the one-thread 256^3 comparison)
#                    BENCH_ARGS adds Google Benchmark flags, BENCH_PREFIX a launcher (e.g. "taskset -c 3")
# make dist          the GNU Octave package build/dist/tvprox-<version>.tar.gz (needs only cmake here;
#                    pkg install builds it with mkoctfile alone; TVPROX_DIST_DIR names another folder)
# make docs          install what the site needs (install-deps.sh docs), the Python package into
#                    build/python-venv, then the documentation site with Sphinx into build/docs/html
#                    (scripts/build-docs.sh: warnings are errors; the gallery's examples run)
# make rho-study     build and run the study of rho against iterations to given objective gaps
#                    (studies/rho; about half an hour on 8 cores with the 64^3 and 128^3 volumes,
#                    RHO_STUDY_ARGS=--no-large leaves them out, --quick a subset); markdown on stdout
# make bench-busy    the parallel modules on 4 cores of which 0, 1, 2 run a busy loop, under each OpenMP
#                    wait setting (minutes; studies/busy/busy-machine.sh, CORES=11-14 picks the cores)
BUILD_DIR := build
# One sanitizer build serves the C++ tests and the fuzz targets (libFuzzer needs clang).
SANITIZE_DIR := $(BUILD_DIR)/sanitize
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
# gathered from a ctest log $(1). make test and the fuzz runs keep their
# ctest log (save: run in build directory $(1) right after ctest, it copies
# the log to $(2) there and keeps ctest's status), so that a later ctest of
# a few tests does not lose the figures.
report = @grep -h -E '^[a-z_0-9]+: [0-9]+ (calls tried|executions)' $(1) 2>/dev/null | sort -u || true
save = status=$$?; cp $(1)/Testing/Temporary/LastTest.log $(1)/$(2) 2>/dev/null; exit $$status
TEST_LOG := test-run.log
FUZZ_LOG := fuzz-run.log

BENCH_ARGS ?=
BENCH_PREFIX ?=
RHO_STUDY_ARGS ?=

.PHONY: all deps configure test test-report sanitize-build test-sanitize test-fuzz fuzz demo docs bench bench-busy rho-study dist clean

all: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

deps:
	@bash scripts/install-deps.sh test

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

test: deps
	$(MAKE) all
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS); $(call save,.,$(TEST_LOG))
	$(call report,$(BUILD_DIR)/$(TEST_LOG))
	$(MAKE) test-sanitize
	$(MAKE) test-fuzz

# What the README quotes from the tests, as the last runs printed it.
test-report:
	@echo "bad-call sweep (tests/octave/test_badcalls.m), calls per module, in the last make test:"
	$(call report,$(BUILD_DIR)/$(TEST_LOG))
	@echo "fuzz targets (tests/fuzz), executions in the last make test-fuzz or make fuzz:"
	$(call report,$(SANITIZE_DIR)/$(FUZZ_LOG))

sanitize-build: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CLANGXX) \
	      -DTVPROX_SANITIZE=ON -DTVPROX_FUZZ=ON -DTVPROX_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) -DTVPROX_BENCH=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

test-sanitize: sanitize-build
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -LE fuzz

test-fuzz: sanitize-build
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -L fuzz; $(call save,.,$(FUZZ_LOG))
	$(call report,$(SANITIZE_DIR)/$(FUZZ_LOG))

fuzz: sanitize-build
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  ctest -L fuzz --output-on-failure -j 2 --timeout $$(( $(FUZZ_SECONDS) + 300 )); $(call save,.,$(FUZZ_LOG))
	$(call report,$(SANITIZE_DIR)/$(FUZZ_LOG))

OCTAVE_RUN := octave-cli --no-gui --norc --no-history --quiet
EXAMPLES := demo_planarprox demo_planarproxpar demo_volumeproxpar choose_lambda

# Only what the demo shows: the Octave modules and the Python package.
demo:
	@bash scripts/install-deps.sh demo
	$(MAKE) configure
	cmake --build $(BUILD_DIR) --target octave_modules -j $(JOBS)
	@for e in $(EXAMPLES); do echo "== examples/$$e.m"; $(OCTAVE_RUN) examples/$$e.m || exit 1; done
	@bash scripts/python-env.sh $(BUILD_DIR)/python-venv
	@echo "== examples/denoise_image.py"; $(BUILD_DIR)/python-venv/bin/python examples/denoise_image.py

bench:
	@bash scripts/install-deps.sh bench
	$(MAKE) configure
	cmake --build $(BUILD_DIR) --target tvprox_bench tvdenoise_auto_lambda_bench -j $(JOBS)
	$(BENCH_PREFIX) $(BUILD_DIR)/bench/tvprox_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true $(BENCH_ARGS)
	$(BENCH_PREFIX) $(BUILD_DIR)/bench/tvdenoise_auto_lambda_bench 1 3
	cmake --build $(BUILD_DIR) --target octave_modules -j $(JOBS)
	@bash scripts/python-env.sh $(BUILD_DIR)/python-venv
	$(BENCH_PREFIX) $(BUILD_DIR)/python-venv/bin/python bench/python_octave.py --build $(BUILD_DIR)
	OMP_NUM_THREADS=1 $(BENCH_PREFIX) $(BUILD_DIR)/python-venv/bin/python bench/fixed_cost.py --build $(BUILD_DIR)
	OMP_NUM_THREADS=1 $(BENCH_PREFIX) $(BUILD_DIR)/python-venv/bin/python bench/peer.py
	$(BENCH_PREFIX) $(BUILD_DIR)/python-venv/bin/python bench/peer.py --large-team-only
	$(BENCH_PREFIX) $(BUILD_DIR)/python-venv/bin/python bench/kernel_rows.py
	OMP_NUM_THREADS=1 $(BENCH_PREFIX) $(BUILD_DIR)/python-venv/bin/python studies/isotropic_study.py --time

TVPROX_DIST_DIR ?= $(BUILD_DIR)/dist
dist:
	cmake -DTVPROX_SOURCE_DIR=. -DTVPROX_DIST_DIR=$(TVPROX_DIST_DIR) -P cmake/dist.cmake

docs:
	@bash scripts/install-deps.sh docs
	bash scripts/python-env.sh $(BUILD_DIR)/python-venv
	bash scripts/build-docs.sh $(BUILD_DIR)
rho-study:
	@$(MAKE) --no-print-directory configure >&2
	@cmake --build $(BUILD_DIR) --target tvprox_rho_study -j $(JOBS) >&2
	@$(BUILD_DIR)/studies/tvprox_rho_study $(RHO_STUDY_ARGS)
bench-busy:
	@bash scripts/install-deps.sh bench
	$(MAKE) configure
	cmake --build $(BUILD_DIR) --target tvprox_busy_run -j $(JOBS)
	BUILD=$(BUILD_DIR) bash studies/busy/busy-machine.sh

clean:
	rm -rf $(BUILD_DIR)
