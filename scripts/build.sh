#!/usr/bin/env bash
# Builds the door into build/ (or the folder given), warnings as errors.
#   scripts/build.sh [DIR] [CMAKE-OPTION...] [-- TARGET...]
# With targets after --, only those are built (the door alone is "tomehall").
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
[ "${1:-}" = -- ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOMEHALL_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
