#!/usr/bin/env bash
# Installs the packages the door and its tests need (Debian), once.
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libtelnet-dev libgtest-dev libgmock-dev
          libbenchmark-dev lrzsz tmux clang libclang-rt-14-dev socat)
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
