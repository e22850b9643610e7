#!/bin/sh
# A board's launcher for one caller, started once per connection with the
# caller's socket as its standard input and output (by socat here; a board,
# or a systemd socket with Accept=yes, does the same). It takes the first
# free node, writes that node's DOOR32.SYS naming descriptor 0 as the telnet
# socket, and becomes the door, which holds the node's lock while it runs.
set -eu
cd "$(dirname "$0")"
mkdir -p nodes
node=
for n in 1 2 3 4; do
  exec 9>"nodes/$n.lock"
  if flock -n 9; then node=$n; break; fi
done
if [ -z "$node" ]; then
  printf 'All nodes are busy; please call again soon.\r\n'
  exit 0
fi
mkdir -p "nodes/$node"
# comm type 2 (telnet), handle 0, rate, board, record, real name, alias,
# security level, minutes left, emulation 1 (ANSI), node
printf '%s\r\n' 2 0 38400 "The Tome Hall Demo Board" 1 "Marion Fairweather" Marion 50 60 1 "$node" \
  >"nodes/$node/DOOR32.SYS"
export TOMEHALL_CONSOLE=socket:nodes/$node.sock
# The handle is descriptor 0; the line's setting, unless the board gives one,
# also asks each caller's terminal for UTF-8 or code page 437 and its size.
export TOMEHALL_COM1="${TOMEHALL_COM1:-fd:0,telnet,detect}"
# The door: TOMEHALL when set, else the one beside this board, else the one
# built in the source tree, else the installed one on PATH.
door=${TOMEHALL:-}
if [ -z "$door" ]; then
  for candidate in ./tomehall ../build/tomehall; do
    if [ -x "$candidate" ]; then door=$candidate; break; fi
  done
fi
exec "${door:-tomehall}" REMOTE.CFG "nodes/$node/DOOR32.SYS"
