#!/usr/bin/env bash
# Builds the documentation site into OUT/html (default BUILD_DIR/docs/html):
#   scripts/build-docs.sh BUILD_DIR [OUT]
# Sphinx reads a copy of docs/ (with CHANGELOG.md) in OUT/source, so that the
# pages generated at build time (the Octave reference from the .m help
# texts, the gallery) never land in the source tree. The Python API is read
# from the package installed in BUILD_DIR/python-venv (scripts/python-env.sh
# installs it when missing), and the gallery's examples run with it.
# Warnings are errors (-W). SPHINX_ARGS adds options (e.g. -j 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(mkdir -p "${1:?usage: scripts/build-docs.sh BUILD_DIR [OUT]}" && cd "$1" && pwd)"
out="${2:-$build/docs}"
venv="$build/python-venv"

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import tvprox' 2>/dev/null; then
  bash "$root/scripts/python-env.sh" "$venv"
fi
mkdir -p "$out"
rm -rf "$out/source" "$out/html" "$out/doctrees"
cp -r "$root/docs" "$out/source"
cp "$root/CHANGELOG.md" "$out/source/changelog.md"
# Matplotlib without a display, its cache in the build folder.
export MPLBACKEND=Agg MPLCONFIGDIR="$out/mplconfig" TVPROX_SOURCE_DIR="$root"
# shellcheck disable=SC2086
"$venv/bin/python" -m sphinx -W --keep-going -q -b html -d "$out/doctrees" ${SPHINX_ARGS:-} \
  "$out/source" "$out/html"
echo "build-docs: $out/html/index.html"
