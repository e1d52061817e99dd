# make        build everything this machine can build (Octave modules when mkoctfile is present)
# make test   install what is missing, build, run the C++ and the Octave tests
# make demo   install what is missing, build, denoise generated sample images and a volume in
#             Octave, serial and parallel side by side (OMP_NUM_THREADS limits the threads)
# make bench  install what is missing, build and run the benchmarks (minutes; never part of test)
#             BENCH_ARGS adds Google Benchmark flags, BENCH_PREFIX a launcher (e.g. "taskset -c 3")
BUILD_DIR := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
BENCH_ARGS ?=
BENCH_PREFIX ?=

.PHONY: all deps configure test demo bench clean

all: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

deps:
	@bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

test: deps
	$(MAKE) all
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

OCTAVE_RUN := octave-cli --no-gui --norc --no-history --quiet
EXAMPLES := demo_planarprox demo_planarproxpar demo_volumeproxpar choose_lambda

demo: deps
	$(MAKE) all
	@for e in $(EXAMPLES); do echo "== examples/$$e.m"; $(OCTAVE_RUN) examples/$$e.m || exit 1; done

bench:
	@bash scripts/install-deps.sh bench
	$(MAKE) configure
	cmake --build $(BUILD_DIR) --target tvprox_bench -j $(JOBS)
	$(BENCH_PREFIX) $(BUILD_DIR)/bench/tvprox_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR)
