#!/usr/bin/env bash
# How fast the server answers for a large cached file, against `wc -l` and `dd` on the same file.
#
# Creates a 1 GiB text file (CR LF lines, no 0x1A), reads it once so it sits in the page cache,
# starts build/symbol-server (port 666: run as root, with no other server on the port), then
# alternates three timings RUNS times: the server's answer through a real connection
# (symbol-client), `wc -l FILE`, and `dd if=FILE of=/dev/null bs=1M`. Each timing is the
# program's run on FILE less its run on an empty file, taken right after: what is compared is the
# work on 1 GiB, not starting a process, connecting and asking (which cost 15-20 ms on some
# virtual machines, as much as the count itself). Prints each run and the median ratios server/wc
# and server/dd.
#
# usage: bench/count_1gib.sh [RUNS (default 7)] [SYMBOL (default e)] [FILE (default /tmp/...)]
set -euo pipefail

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
start_symbol_server

: >"$work/empty.txt"
# Seconds that a command takes on FILE beyond what it takes on an empty file.
marginal_seconds() {
  local on_file on_empty
  on_file=$(seconds "${@//@FILE@/$file}")
  on_empty=$(seconds "${@//@FILE@/$work/empty.txt}")
  awk -v a="$on_file" -v b="$on_empty" 'BEGIN { printf "%.4f", a - b }'
}

echo "answer: $("$build/symbol-client" --timeout 600 "$file" "$symbol")"
printf "%4s %10s %10s %10s %10s %10s\n" run server_s wc_s dd_s server/wc server/dd
wc_ratios=() dd_ratios=()
for run in $(seq "$runs"); do
  s=$(marginal_seconds "$build/symbol-client" --timeout 600 @FILE@ "$symbol")
  w=$(marginal_seconds wc -l @FILE@)
  d=$(marginal_seconds dd if=@FILE@ of=/dev/null bs=1M status=none)
  rw=$(ratio "$s" "$w")
  rd=$(ratio "$s" "$d")
  wc_ratios+=("$rw") dd_ratios+=("$rd")
  printf "%4d %10s %10s %10s %10s %10s\n" "$run" "$s" "$w" "$d" "$rw" "$rd"
done
echo "median server/wc: $(printf '%s\n' "${wc_ratios[@]}" | median)  ($(printf '%s\n' "${wc_ratios[@]}" | spread))"
echo "median server/dd: $(printf '%s\n' "${dd_ratios[@]}" | median)  ($(printf '%s\n' "${dd_ratios[@]}" | spread); target <= 0.7)"
