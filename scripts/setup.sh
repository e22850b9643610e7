#!/usr/bin/env bash
# Installs the Debian packages that the door needs, once, and the web
# pages' terminal library from npm into web/node_modules.
#   scripts/setup.sh        what the door, its tests, benchmarks and fuzzing need
#   scripts/setup.sh door   only what building the door and running the demo need
#   scripts/setup.sh bench  all that, and what bench/run.sh counts and traces with
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(build-essential cmake pkg-config libncurses-dev libtelnet-dev libboost-dev libssl-dev libssh-dev libsystemd-dev lrzsz socat)
# Node's own packages carry npm; Debian's nodejs has it apart.
command -v npm >/dev/null || packages+=(nodejs npm)
if [ "${1:-}" != door ]; then
  # The browser the web pages' tests drive, headless.
  # telnet is the caller of the terminal tests, in tmux and behind a code page
  # 437 terminal made with python3. (Debian 12's luit breaks the x11-utils that
  # chromium needs, so a sysop who tries luit by hand installs it apart.)
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-14-dev chromium asciinema telnet python3)
  # The emulator among the conformance suite's terminals.
  packages+=(python3-pyte)
  # Boards' clients of the door server's tests: rlogin, whose client user a
  # wrapped password database names, and ssh.
  packages+=(rsh-redone-client libnss-wrapper openssh-client)
  # The balancer in front of two door servers in the pool's test.
  packages+=(haproxy)
  # systemd-analyze verifies the unit files; systemd-socket-activate hands
  # the server its sockets as systemd does.
  packages+=(systemd)
  # Debian's checks of the package that scripts/build-package.sh makes.
  packages+=(lintian)
  # The web server's TLS tests make their certificate with openssl.
  packages+=(openssl)
fi
if [ "${1:-}" = bench ]; then
  packages+=(linux-perf valgrind strace)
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

# The terminal library of the pages, and the driver of the browser above
# for their tests (which must not fetch a browser of its own); again only
# when the lock file has changed since.
stamp=web/node_modules/.installed
if [ ! -e "$stamp" ] || [ web/package-lock.json -nt "$stamp" ]; then
  (cd web && PUPPETEER_SKIP_DOWNLOAD=true npm ci --no-audit --no-fund --loglevel=error)
  touch "$stamp"
fi
