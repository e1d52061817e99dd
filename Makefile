# make        build everything this machine can build (Octave modules when mkoctfile is present)
# make test   install what is missing, build, run the C++ and the Octave tests
# make demo   install what is missing, build, denoise a generated sample image and volume in Octave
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

demo: deps
	$(MAKE) all
	octave-cli --no-gui --norc --no-history --quiet examples/demo_planarprox.m
	octave-cli --no-gui --norc --no-history --quiet examples/demo_volumeproxpar.m

clean:
	rm -rf $(BUILD_DIR)
