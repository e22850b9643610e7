#!/usr/bin/env bash
# Runs the libFuzzer targets, each with its dictionary and a seed corpus made
# from the demo board's files.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# SECONDS per target (default 600); TARGET names such as fuzz_session (default
# every target). Builds build-fuzz/ with clang first. Corpora grow in
# build-fuzz/fuzz-corpus/TARGET, findings land in build-fuzz/fuzz-findings/.
# FUZZ_WORKERS (default 1) runs that many fuzzing processes per target.
# Exits non-zero when a target found something. At the end prints, for each
# target, its executions (in all and a second) and the coverage it reached
# (edges and features, as libFuzzer counts them).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
# Absolute: the session targets run in a board directory of their own.
out=$(pwd)/build-fuzz
workers=${FUZZ_WORKERS:-1}
CXX=clang++ scripts/build.sh "$out" -DTOMEHALL_FUZZ=ON -DTOMEHALL_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$out"/tests/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

demo=$(pwd)/demo
dicts=$(pwd)/tests/fuzz/dict
seed() {  # seed TARGET NAME HEADER-BYTES FILE
  local dir="$out/fuzz-corpus/$1"
  { printf "$3"; if [ -n "${4:-}" ]; then cat "$4"; fi; } > "$dir/seed-$2"
}

# The caller's scripts of the session seeds: the menus, the MORE prompt,
# AutoRead, a download and chat's keys.
session_seeds() {
  local n=0 line
  while IFS= read -r line; do
    n=$((n + 1))
    seed fuzz_session "$n" "$line"
  done <<'SCRIPTS'
\x02\x00 1\r \rQ\rQ\r
\x02\x00 2\r 1\rYYYNYY\r2\rC\rQ\rQ\r
\x02\x00 2\r A\rYYYYYYYYYYYY\rQ\r
\x02\x00 2\r D\rZ\r \rQ\rQ\r
\x82\x00 3\r 1\rYYRYYNQ\r
\x02\x00 3\r 99\r-1\rM\rT\rA\rQ\rQ\rQ\r
\x42\x00 4\r \r1\rQ\rQ\r
\x00\x00 2\r 3\r\x0b\r\x18Q\rQ\r
\x03\x00\xff\xfb\x00\xff\xfd\x03 2\r 1\r\r\x00Y\xff\xffQ\rQ\r
\x0a\x11\x02\x0b hello sysop\x08\x08\x7f\r
\x0a\x19\x02\x0d\x0d\x0b a word to wrap at the margin of the line\r
\x06\x00 1\r 2\r
\x22\x00 2\r 2\rN\r
\x1a\x00 2\r 1\rC\r
\x02\x80\x1b[1;1R\x1b[1;2R\x1b[24;80R\x1b[1;80R 2\r 1\rN\r \rQ\rQ\r
\x03\x80\x1b[5;3Rx\x1b[5;5R2\x7f1\r\x1b[24;80R\x1b[24;80R \rQ\r
\x02\x00 \x1b[A\x1bOP2\x1b[15~\r \x1b[1;5B1\x1b\rN\r \rQ\rQ\r
SCRIPTS
}

prepare() {
  local t=$1 dir="$out/fuzz-corpus/$1" f
  mkdir -p "$dir" "$out/fuzz-findings/$t"
  case $t in
    fuzz_config)
      seed $t remote '\x00' $demo/REMOTE.CFG
      seed $t local '\x00' $demo/TOMEHALL.CFG
      seed $t pubs '\x01' $demo/PUBS.LST ;;
    fuzz_dropfile)
      seed $t remote '' $demo/remote/DOOR.SYS
      seed $t local '' $demo/local/DOOR.SYS ;;
    fuzz_toc)
      for f in $demo/MAGS/*/TOMEHALL.TOC; do seed $t "$(basename "$(dirname "$f")")" '' "$f"; done ;;
    fuzz_screen)
      for f in $demo/WELCOMEG $demo/PROTOG $demo/MAGS/GALLERY/*G $demo/MAGS/GALLERY/LANTERN; do
        seed $t "$(basename "$f")" '\x01' "$f"
        seed $t "$(basename "$f")-status" '\x0f' "$f"
      done ;;
    fuzz_telnet)
      seed $t welcome '\x01\x00\xff\xfb\x00\xff\xfd\x03\xff\xfa\x18\x00VT100\xff\xf0' $demo/WELCOME
      seed $t art '\x07\x01\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0' $demo/WELCOMEG ;;
    fuzz_protodat)
      seed $t demo '' $demo/PROTO.DAT ;;
    fuzz_pc_screen_line)
      # The conformance corpus on a terminal of today at 80 columns, a wide
      # one, and one that wraps as the PC does.
      for f in tests/conformance/art/*.ans; do
        seed $t "$(basename "$f" .ans)-today" '\x12\x01' "$f"
        seed $t "$(basename "$f" .ans)-wide" '\x03\x02' "$f"
        seed $t "$(basename "$f" .ans)-pc" '\x02\x03' "$f"
      done ;;
    fuzz_ws_line)
      local request='GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'
      local frames='\x82\x85\x00\x00\x00\x00hello\x02\x81\x01\x02\x03\x04\x61\x89\x80\x00\x00\x00\x00\x80\x81\x00\x00\x00\x00b\x88\x82\x00\x00\x00\x00\x03\xe8'
      local messages='\x14hello\x11abcd\x0app\x03\x14after'
      seed $t frames "\x00$frames"
      seed $t messages "\x02$messages"
      seed $t frames-kept-open "\x04$frames"
      seed $t messages-kept-open "\x06$messages"
      seed $t request "\x01$request$frames"
      seed $t request-messages "\x03$request$messages"
      seed $t old-version '\x01GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n\r\n' ;;
    fuzz_session)
      session_seeds ;;
    fuzz_serve_config)
      seed $t pool 'door TOMEHALL.CFG\nnodes NODES\nnode-count 4\nname The Tome Hall  # the public name\nguest Guest\ngrace 30\nstatus 127.0.0.1:8081\nlisten telnet 127.0.0.1:2323 public minutes=30 charset=cp437\nlisten rlogin [::1]:5513 proxy\nlisten ws 127.0.0.1:8023 public disabled\nboard HALL\n  name Hall of Tomes\n  quota 2\n  secret-file board.key\n'
      seed $t ssh 'door /dev/null\nnodes /tmp/nodes\nnode-count 1\nlisten ssh 127.0.0.1:2222 host-key=key\nlisten rlogin 127.0.0.1:0\nlisten rlogin 127.0.0.1:0\nboard B_2\nquota 1\nsecret-file board.key\ndisabled\nlog serve.log\n' ;;
    fuzz_rlogin)
      seed $t board '\x17\x000123456789abcdef0123\x00[HALL]Ada Lovelace\x00ansi/38400\x00after'
      seed $t public '\x01\x00someone\x00Grace \"Hopper\"\\\x00xterm-256color/9600\x00'
      seed $t keys '\x42\x00x\x00[KEYS]Bo\x00\x00' ;;
    fuzz_proxy_header)
      seed $t v1 '\x00\x03PROXY TCP4 192.0.2.1 192.0.2.2 4242 23\r\n\xff\xfd\x18'
      seed $t v1-6 '\x00\x05PROXY TCP6 2001:db8::1 ::1 65535 0\r\nPROXY UNKNOWN\r\n'
      seed $t unknown '\x00\x00PROXY UNKNOWN ff::1 ::2 1 2\r\n'
      seed $t v2 '\x00\x09\x0d\x0a\x0d\x0a\x00\x0d\x0a\x51\x55\x49\x54\x0a\x21\x11\x00\x12\xc0\x00\x02\x01\xc0\x00\x02\x02\x10\x92\x00\x17\x01\x00\x03abc'
      seed $t v2-local '\x00\x02\x0d\x0a\x0d\x0a\x00\x0d\x0a\x51\x55\x49\x54\x0a\x20\x00\x00\x00\x0d\x0a'
      seed $t made-v1 '\x01\x02\xc0\x00\x02\x01\xc0\x00\x02\x02\x10\x92\x00\x17'
      seed $t made-v2-6 '\x01\x03\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x10\x92\x00\x17\x02\x05\x01\x04\x03PROXY ' ;;
    fuzz_web_request)
      local token=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
      seed $t page "\x00GET /?token=$token HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"
      seed $t list "\x00GET /nodes.json HTTP/1.1\r\nHost: localhost:8080\r\nCookie: a=b; tomehall_token_8080=$token\r\n\r\n"
      seed $t node "\x01GET /ws/node/1.sock HTTP/1.1\r\nHost: board.example\r\nOrigin: https://board.example\r\nAuthorization: Bearer $token\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
      seed $t rebound "\x02GET /node/1.sock HTTP/1.1\r\nHost: rebind.attacker.example:8080\r\nOrigin: http://rebind.attacker.example:8080\r\n\r\n"
      seed $t call "\x00GET /call?port=2323 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n" ;;
    fuzz_web_socket)
      # Masked binary frames: a key, the keys' taking, a function key; a
      # ping; a close.
      seed $t keys '\xff\x82\x87\x01\x02\x03\x04\x4a\x06\x03\x45\x00\x02\x03\x82\x83\x01\x02\x03\x04\x46\x02\x03'
      seed $t fragments '\x07\x02\x84\x00\x00\x00\x00F\x01\x00\x0a\x80\x83\x00\x00\x00\x00G\x00\x00'
      seed $t control '\x10\x89\x80\x00\x00\x00\x00\x82\x83\x00\x00\x00\x00L\x00\x00\x88\x82\x00\x00\x00\x00\x03\xe8' ;;
  esac
}

dict_of() {
  case $1 in
    fuzz_telnet) echo "$dicts/telnet.dict" ;;
    fuzz_screen | fuzz_pc_screen_line) echo "$dicts/ansi.dict" ;;
    fuzz_session) echo "$dicts/session.dict" ;;
    fuzz_protodat) echo "$dicts/protodat.dict" ;;
    fuzz_ws_line) echo "$dicts/ws.dict" ;;
    fuzz_web_*) echo "$dicts/web.dict" ;;
    fuzz_serve_config | fuzz_rlogin | fuzz_proxy_header) echo "$dicts/serve.dict" ;;
    *) echo "$dicts/config.dict" ;;
  esac
}

status=0
summary=()
for t in "${targets[@]}"; do
  prepare "$t"
  log="$out/fuzz-findings/$t/run.log"
  echo "fuzzing $t for ${seconds}s"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -dict="$(dict_of "$t")"
        -artifact_prefix="$out/fuzz-findings/$t/" -print_final_stats=1)
  # Subnegotiations of any length: past the 16 KB a telnet library keeps.
  [ "$t" = fuzz_telnet ] && args+=(-max_len=40000)
  # Every target checks for leaks after each input, the whole sessions too:
  # however a session ends, the door lets go of what it took.
  args+=(-detect_leaks=1)
  asan=
  case $t in
    fuzz_session | fuzz_protodat)
      # libFuzzer searches its list of rare features for each feature of each
      # run, and keeps there every feature seen fewer than this many times
      # (255 by default): with the thousands a whole session reaches, that
      # search cost as much as the session at the start of a run.
      args+=(-entropic_feature_frequency_threshold=32)
      # A session frees a little at a time: a smaller quarantine still holds
      # a freed block for many sessions, and keeps the process small.
      asan=:quarantine_size_mb=32 ;;
  esac
  if [ "$workers" -gt 1 ]; then args+=(-fork="$workers" -ignore_crashes=0); fi
  if ! ASAN_OPTIONS=detect_leaks=1$asan UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$out/tests/fuzz/$t" "${args[@]}" "$out/fuzz-corpus/$t" >"$log" 2>&1; then
    echo "  $t found a fault; see $log and $out/fuzz-findings/$t/"
    status=1
  fi
  runs=$( (grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" || true) | awk '{s += $2} END {print s + 0}')
  # With several workers the parent counts them all in its status lines.
  if [ "$workers" -gt 1 ]; then runs=$( (grep -ao '^#[0-9]*' "$log" || true) | tail -1 | tr -d '#'); fi
  # The last status line holds the coverage reached: "cov: EDGES ft: FEATURES".
  cov=$( (grep -ao 'cov: [0-9]* ft: [0-9]*' "$log" || true) | tail -1)
  edges=$(echo "$cov" | awk '{print $2 + 0}')
  features=$(echo "$cov" | awk '{print $4 + 0}')
  line="$t: $runs runs ($((runs / (seconds > 0 ? seconds : 1))) a second), coverage $edges edges, $features features, corpus $(ls "$out/fuzz-corpus/$t" | wc -l) inputs"
  echo "  $line"
  summary+=("$line")
done
echo "executions and coverage:"
for line in "${summary[@]}"; do echo "  $line"; done
exit $status
