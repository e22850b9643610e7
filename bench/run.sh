#!/usr/bin/env bash
# Runs the door's benchmarks against the build in build/ (built first when
# missing): the article path to an ANSI caller (throughput, processor time
# and, with valgrind, instructions a byte against a plain write), the idle
# door at a prompt (wake-ups a second, 100 nodes at once, private memory) and,
# with strace, the reads of the caller's socket that an idle wait had found
# quiet. --brief runs each for a moment only (no figure to meet then).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bench/bench_article_throughput ] || scripts/build.sh build

if [ "${1:-}" = "--brief" ]; then
  article=100000 idle=1 keys=20 sessions=2 doors=10
else
  article=1048576 idle=3 keys=200 sessions=10 doors=100
fi

callgrind=()
if command -v valgrind >/dev/null; then callgrind=(--callgrind); fi
build/bench/bench_article_throughput "${callgrind[@]}" "$article"
build/bench/bench_session_idle_latency "$idle" "$keys" "$sessions" "$PWD/build/tomehall" "$doors"

if command -v strace >/dev/null; then
  trace=$(mktemp)
  strace -f -e trace=poll,recvfrom -o "$trace" build/bench/bench_session_idle_latency 2 1 1 "$PWD/build/tomehall" 0 >/dev/null
  # A recvfrom that finds nothing right after a poll of the same process that found nothing.
  wasted=$(awk '$2 ~ /^poll\(/ || $0 ~ /poll resumed/ { quiet[$1] = ($0 ~ /= 0 \(Timeout\)$/) }
                $2 ~ /^recvfrom\(/ && $0 ~ /EAGAIN/ && quiet[$1] { n++ }
                END { print n + 0 }' "$trace")
  echo "reads of the caller's socket that a quiet idle wait had said were empty: $wasted"
  rm -f "$trace"
fi
