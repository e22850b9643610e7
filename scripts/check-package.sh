#!/usr/bin/env bash
# Builds the Debian package from BUILD-DIR after a demo run, as the README's
# order has it (demo first, then cpack), and checks what it carries: no file
# a demo run leaves behind, a runnable example that finds the installed
# program, the manual page compressed, a copyright file and a changelog, the
# program built hardened; and lintian finds no error and no warning in it.
#   scripts/check-package.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: scripts/check-package.sh BUILD-DIR}" && pwd)
work=$(mktemp -d)
made=()
cleanup() {
  rm -rf "$work" demo/nodes
  [ ${#made[@]} -eq 0 ] || rm -f "${made[@]}"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

# A caller who hangs up at once, on a socket as a board's listener hands it
# to the launcher; the door's exit code lands in $work/status.
call_once() {
  (cd "$1" && socat -t 10 -u /dev/null SYSTEM:"./node.sh 2>$work/errors; echo \$? >$work/status" >/dev/null 2>&1) || true
}

# A demo run: a caller through the board's launcher, and the logs a session
# writes.
[ -e demo/nodes ] && fail "demo/nodes is there already; move it away first"
TOMEHALL="$build/tomehall" call_once demo
[ -e demo/nodes/1.lock ] || fail "the demo run left no node behind"
for f in demo/TOMEHALL.ERR demo/MAGS/ALMANAC/ALMANAC.LOG; do
  [ -e "$f" ] || { : >"$f"; made+=("$f"); }
done

rm -f "$build"/tomehall_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tomehall_*.deb)
contents=$(dpkg-deb --contents "$deb")
example=./usr/share/doc/tomehall/example
for path in ./usr/bin/tomehall ./usr/libexec/tomehall/tomehall-web ./usr/libexec/tomehall/tomehall-serve ./usr/share/man/man1/tomehall.1.gz ./usr/share/doc/tomehall/copyright \
            ./usr/share/doc/tomehall/changelog.gz \
            $example/TOMEHALL.CFG $example/node.sh ./usr/share/tomehall/web/index.html \
            ./usr/share/tomehall/web/xterm/xterm.js ./lib/systemd/system/tomehall-serve.socket \
            ./lib/systemd/system/tomehall-serve.service ./lib/systemd/system/tomehall-node.socket \
            ./lib/systemd/system/tomehall-node@.service; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
! grep -E ' \./usr/share/man/man1/tomehall\.1$' <<<"$contents" || fail "the manual page is not compressed"
leftovers=$(grep -E "$example/(nodes|.*\.(lock|sock|LOG|ERR)$)" <<<"$contents" || true)
[ -z "$leftovers" ] || fail "a demo run's files are in the package:"$'\n'"$leftovers"
grep -qE "^-rwxr-xr-x .* $example/node.sh\$" <<<"$contents" || fail "node.sh is not installed runnable"
dpkg-deb --field "$deb" Depends | grep -q libtelnet || fail "the package does not depend on libtelnet"

# The manual page reads as a page, and says how the board's signals end the door.
dpkg-deb -x "$deb" "$work/root"
page=$(gzip -dc "$work/root/usr/share/man/man1/tomehall.1.gz")
grep -q '^\.SH EXIT STATUS' <<<"$page" || fail "the manual page has no exit status"
for sig in SIGHUP SIGTERM SIGINT; do
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' <<<"$page" | grep -q "$sig" || fail "the exit status does not name $sig"
done

# Built as Debian builds its own programs (scripts/build-package.sh): each
# feature by the mark it leaves in the program.
for program in "$work/root/usr/bin/tomehall" "$work/root/usr/libexec/tomehall/"tomehall-{web,serve}; do
  headers=$(readelf -lW "$program"; readelf -dW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q GNU_RELRO <<<"$headers" || fail "$program is built without RELRO (-Wl,-z,relro)"
  grep -qE 'BIND_NOW|FLAGS_1.* NOW' <<<"$headers" || fail "$program is built without -Wl,-z,now"
  grep -q __stack_chk_fail <<<"$symbols" || fail "$program is built without the stack protector"
  grep -qE '__[a-z0-9_]+_chk@' <<<"$symbols" || fail "$program is built without -D_FORTIFY_SOURCE=2"
done

# Debian's own checks of a package: no error, no warning, and none of the
# hardening it reports only as information.
report=$(lintian --display-info --fail-on none "$deb" 2>"$work/lintian-errors") ||
  fail "lintian did not run: $(cat "$work/lintian-errors")"
faults=$(grep -E '^[EW]: |hardening-' <<<"$report" || true)
[ -z "$faults" ] || fail "lintian reports:"$'\n'"$faults"

# The installed example, copied as the README says, starts the installed
# program from PATH: a caller who hangs up at once ends it with 157.
cp -r "$work/root/usr/share/doc/tomehall/example" "$work/board"
rm -f "$work/status"
PATH="$work/root/usr/bin:$PATH" call_once "$work/board"
status=$(cat "$work/status" 2>/dev/null || echo none)
[ "$status" = 157 ] || fail "the installed example ended with $status: $(cat "$work/errors" 2>/dev/null)"
echo "check-package: $deb is sound"
