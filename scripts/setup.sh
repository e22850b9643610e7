#!/usr/bin/env bash
# Installs the Debian packages that the door needs, once.
#   scripts/setup.sh        what the door, its tests, benchmarks and fuzzing need
#   scripts/setup.sh door   only what building the door and running the demo need
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libtelnet-dev lrzsz socat)
if [ "${1:-}" != door ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
