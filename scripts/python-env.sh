#!/usr/bin/env bash
# Installs the tvprox Python package from this checkout into a private
# virtual environment, created when missing:
#   scripts/python-env.sh VENV_DIR
# The environment sees Debian's packages (numpy, pybind11, setuptools, dask,
# pytest, matplotlib; --system-site-packages), and the package is built with
# them, offline (--no-build-isolation --no-index). PYTHON names the
# interpreter (default /usr/bin/python3, the one Debian's packages are for).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
venv="${1:?usage: scripts/python-env.sh VENV_DIR}"
python="${PYTHON:-/usr/bin/python3}"

if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi
cd "$root"
# The build does not follow header changes, so each install compiles afresh.
rm -rf "$root/build/python-build"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-cache-dir \
  --disable-pip-version-check --root-user-action=ignore .
