#!/usr/bin/env bash
# Dialogues per second of symbol-server, of another build of it (BASELINE, optional: the server as
# it was before a change) and of the floor (bench/floor_server.cc: one thread, no log, no name
# lookup, a fixed answer), each under `symbol-load --concurrency 4 --pipeline`, in one run.
#
# Each round visits every server once, in an order that turns from round to round (so no server
# always follows the same one), and each visit starts a fresh server, runs the load and stops it:
# the servers never run at once, and each round's figures were taken under the same conditions
# (the machine's other work changes slowly against a round). Per round it prints the rates, the
# ratios taken within the round, and the server's own CPU time per dialogue (user and system, all
# threads, from /proc; 10 ms ticks); at the end, the medians and the middle half (Q1-Q3) of each.
# symbol-server's console goes to a file. With --busy-loops N, N shell loops that only spin share
# the CPUs with the servers and the load for the whole run, as other work shares a real server's
# machine. Needs root (port 666) and port 6660 free; a network namespace of its own keeps others off
# the ports:
#
#   unshare -n bash -c 'ip link set lo up; bench/load_vs_floor.sh --baseline OLD/symbol-server 15'
#   unshare -n bash -c 'ip link set lo up; bench/load_vs_floor.sh --busy-loops 2 --baseline OLD/symbol-server'
#
# usage: bench/load_vs_floor.sh [--baseline SERVER] [--busy-loops N (default 0)]
#                               [RUNS (default 15)] [REQUESTS per run (default 50000)]
set -euo pipefail

baseline=
busy_loops=0
while [[ ${1:-} == --* ]]; do
  case $1 in
    --baseline) baseline=$(realpath "$2") ;;
    --busy-loops) busy_loops=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
# At 25,000 to 30,000 dialogues per second, fewer would last a fraction of a second a visit, shorter
# than the machine's other work changes.
runs=${1:-15}
requests=${2:-50000}
source "$(dirname "$0")/common.sh"
for _ in $(seq "$busy_loops"); do
  (while :; do :; done) &
  started_pids+=("$!")
done
[[ $busy_loops -gt 0 ]] && echo "with $busy_loops busy loops on the CPUs"
floor_port=6660
printf 'tree tent rr\n' >"$work/a.txt"

# One visit: starts the server named by $1 (new, base or floor), runs the load against it, stops
# it, and sets `rate` (dialogues/s) and `cpu` (the server's CPU microseconds per dialogue). Fails
# the script if any dialogue was lost.
visit() {
  local port=666
  case $1 in
    new) start_symbol_server ;;
    base) start_symbol_server "$baseline" ;;
    floor)
      port=$floor_port
      "$build/bench/floor-server" "$floor_port" &
      server_pid=$!
      started_pids+=("$server_pid")
      wait_until_answering "$floor_port"
      ;;
  esac
  local before
  before=$(cpu_microseconds "$server_pid")
  "$build/symbol-load" --port "$port" --concurrency 4 --pipeline --requests "$requests" \
    "$work/a.txt" e >"$work/load.txt" || { cat "$work/load.txt" >&2; exit 1; }
  cpu=$(( ($(cpu_microseconds "$server_pid") - before) / requests ))
  rate=$(awk '/^dialogues:/ { print $6 }' "$work/load.txt")
  stop_server
}

contenders=(new floor)
[[ -n $baseline ]] && contenders=(new base floor)
declare -A rates cpus
new_floor=() new_base=() base_floor=() new_cpu=() base_cpu=() floor_cpu=() cpu_new_base=()

if [[ -n $baseline ]]; then
  printf "%4s %9s %9s %9s %9s %9s %9s  %s\n" run new/s base/s floor/s new/base new/floor \
    base/floor "CPU us/dialogue new base floor"
else
  printf "%4s %9s %9s %9s  %s\n" run new/s floor/s new/floor "CPU us/dialogue new floor"
fi
for run in $(seq "$runs"); do
  # Turns the order by one each round: new base floor, base floor new, floor new base, ...
  count=${#contenders[@]}
  for i in $(seq 0 $((count - 1))); do
    who=${contenders[$(( (i + run - 1) % count ))]}
    visit "$who"
    rates[$who]=$rate
    cpus[$who]=$cpu
  done
  new_floor+=("$(ratio "${rates[new]}" "${rates[floor]}")")
  new_cpu+=("${cpus[new]}")
  floor_cpu+=("${cpus[floor]}")
  if [[ -n $baseline ]]; then
    new_base+=("$(ratio "${rates[new]}" "${rates[base]}")")
    base_floor+=("$(ratio "${rates[base]}" "${rates[floor]}")")
    base_cpu+=("${cpus[base]}")
    cpu_new_base+=("$(ratio "${cpus[new]}" "${cpus[base]}")")
    printf "%4d %9s %9s %9s %9s %9s %9s  %s %s %s\n" "$run" "${rates[new]}" "${rates[base]}" \
      "${rates[floor]}" "${new_base[-1]}" "${new_floor[-1]}" "${base_floor[-1]}" "${cpus[new]}" \
      "${cpus[base]}" "${cpus[floor]}"
  else
    printf "%4d %9s %9s %9s  %s %s\n" "$run" "${rates[new]}" "${rates[floor]}" "${new_floor[-1]}" \
      "${cpus[new]}" "${cpus[floor]}"
  fi
done

# "MEDIAN (Q1-Q3)" of the arguments.
summary() { echo "$(printf '%s\n' "$@" | median) ($(printf '%s\n' "$@" | quartiles))"; }

echo "medians over $runs rounds of $requests dialogues, (Q1-Q3):"
if [[ -n $baseline ]]; then
  echo "  new/base:   $(summary "${new_base[@]}")"
fi
echo "  new/floor:  $(summary "${new_floor[@]}")"
if [[ -n $baseline ]]; then
  echo "  base/floor: $(summary "${base_floor[@]}")"
fi
echo "  server CPU per dialogue, us: new $(summary "${new_cpu[@]}")"
if [[ -n $baseline ]]; then
  echo "                               base $(summary "${base_cpu[@]}")"
  echo "                               new/base $(summary "${cpu_new_base[@]}")"
fi
echo "                               floor $(summary "${floor_cpu[@]}")"
