#!/usr/bin/env bash
# A packager's build of the door alone into BUILD-DIR, with the flags Debian
# builds its own packages with (dpkg-buildflags, every hardening feature on:
# _FORTIFY_SOURCE, the stack protector, full RELRO and immediate binding),
# no warnings as errors; then its package, built and checked by
# scripts/check-package.sh.
#   scripts/build-package.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/build-package.sh BUILD-DIR}
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# Given on the command line, so that a build folder made before takes them
# too. CMake has no CPPFLAGS: the preprocessor's go with the compiler's.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOMEHALL_TESTS=OFF -DTOMEHALL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"
scripts/check-package.sh "$build"
