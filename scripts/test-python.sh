#!/usr/bin/env bash
# The Python package's tests: installs the package into BUILD_DIR/python-venv
# and runs pytest on python/tests there, outside the source tree, so that the
# installed package is the one tested.
#   scripts/test-python.sh BUILD_DIR
# TVPROX_REFERENCE (reference_solve) and TVPROX_MODULE_DIR (the Octave
# modules), when set, add the comparisons with the C++ solvers and the
# modules; CTest sets both. Any failure fails, "no tests collected" included.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: scripts/test-python.sh BUILD_DIR}" && pwd)"
venv="$build/python-venv"

bash "$root/scripts/python-env.sh" "$venv"
cd "$build"
"$venv/bin/python" -c 'import sys, tvprox; assert tvprox.__file__.startswith(sys.prefix), tvprox.__file__'
status=0
"$venv/bin/python" -m pytest -p no:cacheprovider -q -rs "$root/python/tests" || status=$?
if [ "$status" -eq 5 ]; then
  echo "test-python: pytest collected no tests" >&2
fi
exit "$status"
