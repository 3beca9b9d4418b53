#!/usr/bin/env bash
# Resident memory of symbol-server per idle connection: starts the server, reads its resident set
# (VmRSS), has bench/hold_idle.cc open COUNT silent connections and wait for each one's prompt,
# reads the resident set again and prints the difference per connection; then times one more
# client's whole dialogue while they are all held. Needs root (port 666).
#
# usage: bench/idle_memory.sh [COUNT (default 10000)]
set -euo pipefail

count=${1:-10000}
source "$(dirname "$0")/common.sh"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$server_pid/status"; }

start_symbol_server
sleep 2.5  # the start-up check's client thread has waited out its idle time and gone
before=$(rss_kib)

mkfifo "$work/hold"
"$build/bench/hold-idle" "$count" <"$work/hold" >"$work/held.txt" &
holder=$!
started_pids+=("$holder")
exec 3>"$work/hold"  # hold-idle keeps its connections until this closes
for _ in $(seq 600); do
  grep -q holding "$work/held.txt" && break
  sleep 0.1
done
sleep 0.5
after=$(rss_kib)
echo "$(cat "$work/held.txt") idle connections; server threads: $(threads)"
echo "server resident: $before KiB before, $after KiB with them"
awk -v a="$after" -v b="$before" -v n="$count" \
  'BEGIN { printf "per idle connection: %.1f KiB  (target <= 16)\n", (a - b) / n }'
echo "a new client's whole dialogue meanwhile: $(seconds "$build/symbol-client" "$work/a.txt" e) s"
exec 3>&-
