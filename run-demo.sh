#!/usr/bin/env bash
# Sets up, builds and starts the demo board's door in this terminal.
#   ./run-demo.sh              a local session: the sysop is the caller
#   ./run-demo.sh remote PORT  a remote caller: the door waits for a telnet
#                              client on 127.0.0.1:PORT, the sysop watches here
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build
cd demo
export TOMEHALL_CONSOLE=tty
if [ "${1:-}" = remote ]; then
  port=${2:-2323}
  echo "Waiting for a caller: telnet 127.0.0.1 $port"
  TOMEHALL_COM1="tcp-listen:127.0.0.1:$port,telnet" exec ../build/tomehall REMOTE.CFG
fi
TOMEHALL_COM1=none exec ../build/tomehall TOMEHALL.CFG
