#!/usr/bin/env bash
# How fast the server answers for a large cached file, against `wc -l` and `dd` on the same file,
# and against another build of the server (BASELINE, optional: the server as it was before a
# change).
#
# Creates a 1 GiB text file (CR LF lines, no 0x1A), reads it once so it sits in the page cache,
# starts build/symbol-server (port 666: run as root, with no other server on the port), then
# alternates the timings RUNS times: the server's answer through a real connection
# (symbol-client), the baseline's answer the same way (with --baseline), `wc -l FILE`, and
# `dd if=FILE of=/dev/null bs=1M`. Each timing is the program's run on FILE less its run on an
# empty file, taken right after: what is compared is the work on 1 GiB, not starting a process,
# connecting and asking (which cost 15-20 ms on some virtual machines, as much as the count
# itself). With a baseline the two servers take turns on port 666: each round starts each afresh,
# in an order that turns from round to round. Prints each run, then the median and the middle half
# (Q1-Q3) of the ratios server/wc and server/dd (and new/base: below 1 is faster).
#
#   unshare -n bash -c 'ip link set lo up; bench/count_1gib.sh --baseline OLD/symbol-server 15'
#
# usage: bench/count_1gib.sh [--baseline SERVER] [RUNS (default 7)] [SYMBOL (default e)]
#                            [FILE (default /tmp/...)]
set -euo pipefail

baseline=
if [[ ${1:-} == --baseline ]]; then
  baseline=$(realpath "$2")
  shift 2
fi
runs=${1:-7}
symbol=${2:-e}
file=${3:-/tmp/symbol-bench-1gib.txt}
source "$(dirname "$0")/common.sh"

size=$((1024 * 1024 * 1024))
if [[ ! -f $file || $(stat -c %s "$file") -ne $size ]]; then
  echo "creating $file (1 GiB)..."
  { yes $'the quick brown fox jumps over the lazy dog; 0123456789 ETAOIN\r' || true; } |
    head -c $size >"$file"
fi
cat "$file" >/dev/null  # into the page cache

: >"$work/empty.txt"
# Seconds that a command takes on FILE beyond what it takes on an empty file.
marginal_seconds() {
  local on_file on_empty
  on_file=$(seconds "${@//@FILE@/$file}")
  on_empty=$(seconds "${@//@FILE@/$work/empty.txt}")
  awk -v a="$on_file" -v b="$on_empty" 'BEGIN { printf "%.4f", a - b }'
}

# Sets `answer_s` to the marginal seconds of the running server's answer.
time_answer() { answer_s=$(marginal_seconds "$build/symbol-client" --timeout 600 @FILE@ "$symbol"); }

# "MEDIAN (Q1-Q3)" of the arguments.
summary() { echo "$(printf '%s\n' "$@" | median) ($(printf '%s\n' "$@" | quartiles))"; }

wc_ratios=() dd_ratios=() base_ratios=()
if [[ -z $baseline ]]; then
  start_symbol_server
  echo "answer: $("$build/symbol-client" --timeout 600 "$file" "$symbol")"
  printf "%4s %10s %10s %10s %10s %10s\n" run server_s wc_s dd_s server/wc server/dd
else
  printf "%4s %10s %10s %10s %10s %10s %10s %10s\n" run server_s base_s wc_s dd_s server/wc \
    server/dd new/base
fi
for run in $(seq "$runs"); do
  if [[ -z $baseline ]]; then
    time_answer
    s=$answer_s
  else
    # Each server started afresh for its turn; the order turns each round.
    for who in $( ((run % 2)) && echo new base || echo base new); do
      if [[ $who == new ]]; then start_symbol_server; else start_symbol_server "$baseline"; fi
      [[ $run == 1 ]] && echo "answer ($who): $("$build/symbol-client" --timeout 600 "$file" "$symbol")"
      time_answer
      stop_server
      if [[ $who == new ]]; then s=$answer_s; else b=$answer_s; fi
    done
  fi
  w=$(marginal_seconds wc -l @FILE@)
  d=$(marginal_seconds dd if=@FILE@ of=/dev/null bs=1M status=none)
  rw=$(ratio "$s" "$w")
  rd=$(ratio "$s" "$d")
  wc_ratios+=("$rw") dd_ratios+=("$rd")
  if [[ -z $baseline ]]; then
    printf "%4d %10s %10s %10s %10s %10s\n" "$run" "$s" "$w" "$d" "$rw" "$rd"
  else
    rb=$(ratio "$s" "$b")
    base_ratios+=("$rb")
    printf "%4d %10s %10s %10s %10s %10s %10s %10s\n" "$run" "$s" "$b" "$w" "$d" "$rw" "$rd" "$rb"
  fi
done
echo "medians over $runs runs, (Q1-Q3):"
echo "  server/wc: $(summary "${wc_ratios[@]}")"
echo "  server/dd: $(summary "${dd_ratios[@]}")  (target <= 0.7)"
if [[ -n $baseline ]]; then
  echo "  new/base:  $(summary "${base_ratios[@]}")"
fi
