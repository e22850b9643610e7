#!/usr/bin/env bash
# Sets up, builds and starts the demo board's door in a local session in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
cd demo
exec ../build/tomehall TOMEHALL.CFG
