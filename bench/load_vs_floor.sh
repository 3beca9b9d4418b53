#!/usr/bin/env bash
# Dialogues per second of symbol-server against the floor (bench/floor_server.cc: one thread, no
# log, no name lookup, a fixed answer), both under `symbol-load --concurrency 4 --pipeline`.
# Alternates the two RUNS times and prints each run and the median ratio server/floor.
# symbol-server's console goes to a file. Needs root (port 666) and port 6660 free.
#
# usage: bench/load_vs_floor.sh [RUNS (default 7)] [REQUESTS per run (default 5000)]
set -euo pipefail

runs=${1:-7}
requests=${2:-5000}
source "$(dirname "$0")/common.sh"
floor_port=6660

start_symbol_server
"$build/bench/floor-server" "$floor_port" &
started_pids+=($!)
sleep 0.3

# Dialogues per second of one symbol-load run against PORT; fails the script if any was lost.
rate() {
  "$build/symbol-load" --port "$1" --concurrency 4 --pipeline --requests "$requests" \
    "$work/a.txt" e >"$work/load.txt" || { cat "$work/load.txt" >&2; exit 1; }
  awk '/^dialogues:/ { print $6 }' "$work/load.txt"
}

printf "%4s %12s %12s %8s\n" run server/s floor/s ratio
ratios=()
for run in $(seq "$runs"); do
  s=$(rate 666)
  f=$(rate "$floor_port")
  r=$(ratio "$s" "$f")
  ratios+=("$r")
  printf "%4d %12s %12s %8s\n" "$run" "$s" "$f" "$r"
done
echo "median server/floor: $(printf '%s\n' "${ratios[@]}" | median)  ($(printf '%s\n' "${ratios[@]}" | spread); target >= 0.8)"
