# make        build everything this machine can build (Octave modules when mkoctfile is present)
# make test   install what is missing, build, run the C++ and the Octave tests
# make demo   install what is missing, build, denoise a generated sample image in Octave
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

demo: deps
	$(MAKE) all
	octave-cli --no-gui --norc --no-history --quiet examples/demo_planarprox.m

bench:
	@bash scripts/install-deps.sh bench
	$(MAKE) configure
	cmake --build $(BUILD_DIR) --target tvprox_bench -j $(JOBS)
	$(BENCH_PREFIX) $(BUILD_DIR)/bench/tvprox_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR)
