#!/bin/sh
# A board's launcher for one caller, started once per connection with the
# caller's socket as its standard input and output (by socat here; a board,
# or a systemd socket with Accept=yes, does the same). tomehall node takes
# the first free node of four under nodes/, negotiates telnet with the
# caller, writes that node's DOOR32.SYS naming descriptor 0 as the telnet
# socket, and becomes the door, which holds the node's lock while it runs.
# Options given to node.sh go to tomehall node (--charset cp437, say).
set -eu
cd "$(dirname "$0")"
# The door: TOMEHALL when set, else the one beside this board, else the one
# built in the source tree, else the installed one on PATH.
door=${TOMEHALL:-}
if [ -z "$door" ]; then
  for candidate in ./tomehall ../build/tomehall; do
    if [ -x "$candidate" ]; then door=$candidate; break; fi
  done
fi
exec "${door:-tomehall}" node --node-count 4 --bbs "The Tome Hall Demo Board" \
  --name "Marion Fairweather" --alias Marion --security 50 "$@" REMOTE.CFG
