#!/usr/bin/env bash
# Runs the door's benchmarks against the build in build/ (built first when
# missing): the article path to an ANSI caller in every form of line and
# console (throughput, processor time and instructions a byte: perf stat where
# it counts, callgrind where it does not, "not measured" with neither),
# beside a minimal writer and socat in the same run; the idle door at a
# prompt (wake-ups, 100 nodes at once, private memory) and, with strace, the
# reads of the caller's socket that an idle wait had found quiet; the
# start-up to the first screen with and without asking the caller's
# terminal. Figures are medians of three runs (the plain line's ratio to the
# writer of fifteen pairs run in turn, on the two idlest cores), and the idle window is 125 s,
# long enough to see one wake-up a minute. Last come the goals, each beside
# its measured value. --brief measures each once, over a 10 s idle window
# whose idle figures are floors, and prints only the goals.
# --scale [READERS IDLE WINDOW ROUNDS] runs only the one-host scale benchmark
# (a thousand callers reading at once, ten thousand idle nodes: some 4 GB of
# memory and 20,000 descriptors) under one tomehall serve.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bench/bench_article_throughput ] || scripts/build.sh build
if [ "${1:-}" = "--scale" ]; then
  shift
  exec build/bench/bench_serve_scale "$@"
fi

brief=()
if [ "${1:-}" = "--brief" ]; then
  brief=(--brief)
  idle=10 keys=20 sessions=2 doors=100
else
  idle=125 keys=200 sessions=10 doors=100
fi

# The program itself takes perf where it counts, else callgrind.
articles=$(build/bench/bench_article_throughput "${brief[@]}")

idle_out=$(build/bench/bench_session_idle_latency "$idle" "$keys" "$sessions" "$PWD/build/tomehall" "$doors")
if [ ${#brief[@]} -eq 0 ]; then
  sed '/^article goals/,$d' <<<"$articles"
  echo "$idle_out"
  # What asking the caller's terminal (,detect) adds to the start.
  build/bench/bench_terminal_asking "$sessions"
  # The door server: connection to first screen per transport beside the
  # door alone, and its memory and processor time with many nodes.
  build/bench/bench_serve_nodes "$sessions" 1000 telnet rlogin
  build/bench/bench_serve_nodes "$sessions" 200 ssh | grep ssh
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
  echo
fi

# The watch pages in headless chromium: screen change to page, the web
# server's and a door's processor time; the sysop's page under held connections;
# the server's processor time with a thousand nodes watched.
if command -v node >/dev/null && [ -x /usr/bin/chromium ] && [ -d web/node_modules/puppeteer-core ]; then
  if [ ${#brief[@]} -eq 0 ]; then node bench/web_watch.mjs 1000 10; else node bench/web_watch.mjs 200 3; fi
  # The sysop's page while connections that never show the token are held.
  if [ ${#brief[@]} -eq 0 ]; then node bench/web_lockout.mjs 1000 20; else node bench/web_lockout.mjs 200 5; fi
  # One server watching a thousand nodes, quiet and with every caller reading.
  if [ ${#brief[@]} -eq 0 ]; then node bench/web_nodes.mjs 1000 10; else node bench/web_nodes.mjs 200 3; fi
  echo
fi

sed -n '/^article goals/,$p' <<<"$articles"
# The idle goals, from the idle benchmark's lines: wake-ups over its idle
# window, the processor share of its doors scaled to a thousand, and their
# private memory. A window shorter than two minutes cannot show one wake-up
# a minute: its figures are floors, not findings.
awk -v window="$idle" '
  function verdict(ok) { return window < 120 ? "a floor: the window is too short to tell" : ok ? "met" : "NOT MET" }
  /^idle at the prompt:/ {
    for (i = 1; i <= NF; ++i) if ($(i + 1) == "wake-ups") rate = $i
    printf "idle goals (a %d s window):\n", window
    printf "  %-31s at most 1 wake-up a minute:                 %6.1f  %s\n", "door at a prompt", rate * 60,
           verdict(rate * 60 <= 1)
  }
  /doors idle at the prompt:/ {
    n = $1
    for (i = 1; i <= NF; ++i) {
      if ($i ~ /^\(/ && $(i + 1) == "of") { share = substr($i, 2); sub(/%/, "", share) }
      if ($i == "memory" && $(i + 2) == "kB") kb = $(i + 1)
    }
    printf "  %-31s at most 0.5 %% of a core (%d measured):   %6.3f  %s\n", "1,000 idle doors", n, share * 1000 / n,
           verdict(share * 1000 / n <= 0.5)
    printf "  %-31s at most 300 kB private memory:          %6.0f  %s\n", "a door at a prompt (average)", kb,
           kb <= 300 ? "met" : "NOT MET"
  }' <<<"$idle_out"
