# Shared by the bench scripts: where the programs are, and starting symbol-server for a run.
# Source it; it sets `root`, `build` and `work` (a temporary folder removed on exit).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
for program in symbol-server symbol-client symbol-load; do
  if [[ ! -x $build/$program ]]; then
    echo "build first: cmake --preset default && cmake --build --preset default" >&2
    exit 2
  fi
done

work=$(mktemp -d)
started_pids=()
cleanup() {
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  true
}
trap cleanup EXIT

# Starts symbol-server (or the server program given as $1, built from another version) in $work
# with its console in $work/console.log, waits until it answers, and sets server_pid. Port 666
# must be free, and binding it needs root.
start_symbol_server() {
  local program=${1:-$build/symbol-server}
  printf 'tree tent rr\n' >"$work/a.txt"
  (cd "$work" && exec "$program" >"$work/console.log" 2>&1) &
  server_pid=$!
  started_pids+=("$server_pid")
  wait_until_answering 666 "$work/console.log"
}

# Waits until the server on PORT answers a question (with CONSOLE, its log, checked for a start-up
# error meanwhile); ends the script when it does not within ten seconds.
wait_until_answering() {
  for _ in $(seq 100); do
    if [[ -n ${2:-} ]] && grep -q "^Error" "$2" 2>/dev/null; then
      cat "$2" >&2
      exit 1
    fi
    "$build/symbol-client" --port "$1" "$work/a.txt" e >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the server on port $1 did not answer" >&2
  exit 1
}

# Stops the server started last (server_pid) and waits for it to end.
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  local still=() pid
  for pid in "${started_pids[@]}"; do [[ $pid == "$server_pid" ]] || still+=("$pid"); done
  started_pids=("${still[@]}")  # its number may be another process's by the end of the script
}

# CPU time (user and system, all threads) the process PID has used so far, in microseconds.
cpu_microseconds() {
  awk -v tick="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000000 / tick }' "/proc/$1/stat"
}

# Seconds taken by a command, with its output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "Q1-Q3", the middle half of the numbers on standard input, one a line.
quartiles() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%s-%s", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'
}

# "spread MIN-MAX" of the numbers on standard input, one a line.
spread() { sort -g | awk 'NR == 1 { min = $1 } { max = $1 } END { printf "spread %s-%s", min, max }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
