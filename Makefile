# make        build everything this machine can build (Octave modules when mkoctfile is present)
# make test   install what is missing, build, run the C++ and the Octave tests
# make demo   install what is missing, build, denoise generated sample images and a volume in
#             Octave, serial and parallel side by side (OMP_NUM_THREADS limits the threads)
BUILD_DIR := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure test demo clean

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

clean:
	rm -rf $(BUILD_DIR)
