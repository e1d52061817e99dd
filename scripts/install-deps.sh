#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and the
# benchmarks need.
# Does nothing when they are all present. As root it installs them with
# apt-get; otherwise it prints the command to run and fails.
set -euo pipefail

# libbenchmark-dev too, so that the tests' smoke run keeps the benchmarks building.
packages=(make cmake g++ libgtest-dev libbenchmark-dev octave liboctave-dev
  # memcheck runs of the Octave tests
  valgrind
  # the fuzz build: clang with libFuzzer and the sanitizer runtimes, its
  # OpenMP runtime for the parallel modules, llvm-symbolizer for readable reports
  clang-14 libclang-rt-14-dev libomp-14-dev llvm-14
  # the Python package: its build, its tests (with dask), the example's plot
  python3 python3-dev python3-venv python3-pip python3-setuptools python3-pybind11 python3-numpy
  python3-pytest python3-dask python3-distributed python3-matplotlib)
# The examples' plots need a gnuplot for Octave's print.
command -v gnuplot >/dev/null 2>&1 || packages+=(gnuplot-nox)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
