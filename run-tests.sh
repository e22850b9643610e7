#!/usr/bin/env bash
# Sets up, builds and runs every test of the door.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build -DTOMEHALL_TESTS=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
