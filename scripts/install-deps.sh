#!/usr/bin/env bash
# Installs the Debian packages that one use of the project needs:
#   scripts/install-deps.sh demo    the Octave modules and the Python package, and
#                                   what the examples draw with (make demo)
#   scripts/install-deps.sh docs    all of demo, and Sphinx with its extensions and
#                                   theme (make docs), and tqdm (progress=True)
#   scripts/install-deps.sh test    all of docs, and what building and running every
#                                   test needs: GoogleTest, Google Benchmark (the
#                                   tests keep the benchmarks building), valgrind,
#                                   clang with libFuzzer, pytest and dask (make test;
#                                   the default)
#   scripts/install-deps.sh bench   the compiler, CMake, GoogleTest (the benchmarks
#                                   use the tests' support code) and Google
#                                   Benchmark (make bench, make bench-busy)
#   scripts/install-deps.sh --list PROFILE   prints the packages and installs nothing
# Does nothing when they are all present. As root it installs them with
# apt-get; otherwise it prints the command to run and fails.
set -euo pipefail

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
profile="${1:-test}"

build=(make cmake g++)
octave=(octave liboctave-dev)
# The Python package's build, offline with Debian's setuptools and pybind11
# (scripts/python-env.sh; the environment brings its own pip), and numpy to run it.
python=(python3 python3-dev python3-venv python3-setuptools python3-pybind11 python3-numpy)
# The examples' pictures: matplotlib for Python, a gnuplot for Octave's print.
pictures=(python3-matplotlib)
command -v gnuplot >/dev/null 2>&1 || pictures+=(gnuplot-nox)
# The documentation site (make docs, scripts/build-docs.sh), and the progress
# bar of tvprox.denoise(..., progress=True).
docs=(python3-sphinx python3-numpydoc python3-sphinx-gallery python3-pydata-sphinx-theme python3-myst-parser
      python3-tqdm)
gtest=(libgtest-dev)
benchmark=(libbenchmark-dev)
# The peer bench (bench/peer.py): scikit-image's photographs and its
# denoise_tv_chambolle, run as a black box; the stopping study's scenes.
peer=(python3-skimage)
checks=(
  # memcheck runs of the Octave tests
  valgrind
  # the fuzz build: clang with libFuzzer and the sanitizer runtimes, its
  # OpenMP runtime for the parallel modules, llvm-symbolizer for readable reports
  clang-14 libclang-rt-14-dev libomp-14-dev llvm-14
  # the Python package's tests, with dask
  python3-pytest python3-dask python3-distributed)

case "$profile" in
  demo) packages=("${build[@]}" "${octave[@]}" "${python[@]}" "${pictures[@]}") ;;
  docs) packages=("${build[@]}" "${octave[@]}" "${python[@]}" "${pictures[@]}" "${docs[@]}") ;;
  test) packages=("${build[@]}" "${octave[@]}" "${python[@]}" "${pictures[@]}" "${docs[@]}" "${gtest[@]}"
                  "${benchmark[@]}" "${checks[@]}") ;;
  bench) packages=("${build[@]}" "${gtest[@]}" "${benchmark[@]}" "${octave[@]}" "${python[@]}" "${peer[@]}") ;;
  *)
    echo "install-deps.sh: unknown profile \"$profile\" (demo, docs, test or bench)" >&2
    exit 2
    ;;
esac

if [ "$list_only" -eq 1 ]; then
  echo "${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages for \"$profile\": ${missing[*]}" >&2
  echo "Install them with (as root):" >&2
  echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing for \"$profile\": ${missing[*]}"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
