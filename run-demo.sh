#!/usr/bin/env bash
# Sets up, builds and starts the demo board's door in this terminal.
#   ./run-demo.sh                    a local session: the sysop is the caller
#   ./run-demo.sh remote PORT        a remote caller: the door waits for a telnet
#                                    client on 127.0.0.1:PORT, the sysop watches here;
#                                    the door asks the caller's terminal for UTF-8 or
#                                    code page 437 (add cp437 for raw code page 437)
#   ./run-demo.sh nodes PORT         the door server: every telnet caller on
#                                    127.0.0.1:PORT gets a node of its own (DOOR32.SYS,
#                                    up to four at once), each connection a line of
#                                    the log here; Ctrl-C stops
#   ./run-demo.sh web PORT           the board in a browser: the sysop's node list and
#                                    views at the address tomehall web prints (with its
#                                    token), and a caller's page
#                                    at /call whose WebSocket reaches a node on PORT+1
#                                    (up to four callers at once); Ctrl-C stops
# Only the door is built here; ./run-tests.sh builds the tests.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh door
scripts/build.sh build -- tomehall
cd demo
export TOMEHALL_CONSOLE=tty
charset=",detect"
[ "${3:-}" = cp437 ] && charset=",cp437"
if [ "${1:-}" = remote ]; then
  port=${2:-2323}
  echo "Call in from another terminal with: telnet 127.0.0.1 $port"
  TOMEHALL_COM1="tcp-listen:127.0.0.1:$port,telnet$charset" exec ../build/tomehall REMOTE.CFG
fi
if [ "${1:-}" = web ]; then
  port=${2:-8080}
  ws_port=$((port + 1))
  mkdir -p nodes
  ../build/tomehall web nodes --listen "127.0.0.1:$port" &
  web_pid=$!
  trap 'kill "$web_pid" 2>/dev/null' EXIT
  trap 'exit 0' INT TERM
  echo "The sysop watches the nodes at the address tomehall web prints, with its token"
  echo "A caller calls from http://127.0.0.1:$port/call?port=$ws_port"
  # The door server takes each caller's page on a node of its own, whose
  # door answers the page's WebSocket.
  cat >nodes/serve-web.conf <<EOF
door       ../REMOTE.CFG
nodes      .
node-count 4
name       The Tome Hall Demo Board
guest      Marion Fairweather
listen ws 127.0.0.1:$ws_port public charset=${charset#,}
EOF
  ../build/tomehall serve nodes/serve-web.conf || true
  exit 0
fi
if [ "${1:-}" = nodes ]; then
  port=${2:-2323}
  charset=detect
  [ "${3:-}" = cp437 ] && charset=cp437
  echo "Callers welcome: telnet 127.0.0.1 $port (one node each, up to four)"
  echo "The sysop looks in from another terminal: build/tomehall --list demo/nodes,"
  echo "then build/tomehall --attach demo/nodes/N.sock (Ctrl-] leaves again)"
  # The door server: it negotiates telnet with each caller, gives the caller
  # a node with its DOOR32.SYS and starts the door there.
  mkdir -p nodes
  cat >nodes/serve.conf <<EOF
door       ../REMOTE.CFG
nodes      .
node-count 4
name       The Tome Hall Demo Board
guest      Marion Fairweather
listen telnet 127.0.0.1:$port public charset=$charset
EOF
  exec ../build/tomehall serve nodes/serve.conf
fi
TOMEHALL_COM1=none exec ../build/tomehall TOMEHALL.CFG
