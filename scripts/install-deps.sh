#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need;
# with the argument "bench", also those the benchmarks need (make bench).
# Does nothing when they are all present. As root it installs them with
# apt-get; otherwise it prints the command to run and fails.
set -euo pipefail

packages=(make cmake g++ libgtest-dev octave liboctave-dev)
if [ "${1:-}" = bench ]; then
  packages+=(libbenchmark-dev)
fi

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
