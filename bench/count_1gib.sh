#!/usr/bin/env bash
# How fast the server answers for a large cached file, against `wc -l` and `dd` on the same file.
#
# Creates a 1 GiB text file (CR LF lines, no 0x1A), reads it once so it sits in the page cache,
# starts build/symbol-server (port 666: run as root, with no other server on the port), then
# alternates three timings RUNS times: the server's answer through a real connection
# (symbol-client), `wc -l FILE`, and `dd if=FILE of=/dev/null bs=1M`. Prints each run and the
# median ratios server/wc and server/dd.
#
# usage: bench/count_1gib.sh [RUNS (default 7)] [SYMBOL (default e)] [FILE (default /tmp/...)]
set -euo pipefail

runs=${1:-7}
symbol=${2:-e}
file=${3:-/tmp/symbol-bench-1gib.txt}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [[ ! -x $build/symbol-server || ! -x $build/symbol-client ]]; then
  echo "build first: cmake --preset default && cmake --build --preset default" >&2
  exit 2
fi

size=$((1024 * 1024 * 1024))
if [[ ! -f $file || $(stat -c %s "$file") -ne $size ]]; then
  echo "creating $file (1 GiB)..."
  { yes $'the quick brown fox jumps over the lazy dog; 0123456789 ETAOIN\r' || true; } |
    head -c $size >"$file"
fi
cat "$file" >/dev/null  # into the page cache

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  true
}
trap cleanup EXIT
(cd "$work" && exec "$build/symbol-server" >"$work/console.log" 2>&1) &
server_pid=$!
for _ in $(seq 50); do
  grep -q "Error" "$work/console.log" 2>/dev/null && { cat "$work/console.log" >&2; exit 1; }
  "$build/symbol-client" "$file" "$symbol" >/dev/null 2>&1 && break
  sleep 0.1
done

# Seconds taken by a command, with its output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "answer: $("$build/symbol-client" --timeout 600 "$file" "$symbol")"
printf "%4s %10s %10s %10s %10s %10s\n" run server_s wc_s dd_s server/wc server/dd
wc_ratios=() dd_ratios=()
for run in $(seq "$runs"); do
  s=$(seconds "$build/symbol-client" --timeout 600 "$file" "$symbol")
  w=$(seconds wc -l "$file")
  d=$(seconds dd if="$file" of=/dev/null bs=1M status=none)
  rw=$(awk -v a="$s" -v b="$w" 'BEGIN { printf "%.3f", a / b }')
  rd=$(awk -v a="$s" -v b="$d" 'BEGIN { printf "%.3f", a / b }')
  wc_ratios+=("$rw") dd_ratios+=("$rd")
  printf "%4d %10s %10s %10s %10s %10s\n" "$run" "$s" "$w" "$d" "$rw" "$rd"
done
echo "median server/wc: $(printf '%s\n' "${wc_ratios[@]}" | median)  (target <= 0.4)"
echo "median server/dd: $(printf '%s\n' "${dd_ratios[@]}" | median)  (target <= 1.3)"
