#!/usr/bin/env bash
# symbol-server.exe as a Windows service under wine, through the service control manager as an
# administrator drives it with sc: registered; started without its configuration file, and with a
# line it can't take, each of which must end its start; started with its file, which it names in
# its log, asked by a client about a file in its folder of files and refused one beside it, outside
# the served folder; sent a parameter change after its file was edited (a new root, limit and
# listen address, in force at once, the service still running) and after an edit with an error
# (refused, the settings in force kept); stopped while a client is still connected (it ends once
# the client has gone, and takes no parameter change meanwhile), and started once more while
# another program holds port 666, which must end the service with that error as its own exit
# code, and its reason in the log; then running, while a console server fails to bind the port
# and names the service as its holder. Its log must hold every line with a time before it, its
# version at the start, the stop's client and the stopped line last, and a dozen starts and stops
# later still the lines of its first start.
#
# usage: service_test.sh WINE BUILD_DIR SEND_SERVICE_CONTROL
# Run by ctest under .ci/windows-tests, whose wineserver stays up between programs (wine runs a
# service only in a wineserver that does) in a network namespace of its own.
set -euo pipefail
wine=$1
build_dir=$2
send_service_control=$3
service=symbol-server
program_data=$WINEPREFIX/drive_c/ProgramData/$service
source "$(dirname "$0")/service_control.sh"
remove_service() {
  if [[ -n $(state) ]]; then
    sc stop "$service" >/dev/null 2>&1 || true
    for _ in $(seq 100); do [[ $(state) == STOPPED ]] && break; sleep 0.1; done
    sc delete "$service" >/dev/null || true
  fi
}
# Waits up to $2 seconds for the service's log to hold the text $1, or fails.
wait_for_log() {
  local tries=$(($2 * 10))
  until grep -qF "$1" "$program_data"/log/"$service"-*.log 2>/dev/null; do
    ((--tries > 0)) || fail "the service's log does not say '$1' after $2 s"
    sleep 0.1
  done
}
# Waits up to $1 seconds for the last users line of the service's log to be "No User on line".
wait_for_no_user() {
  local tries=$(($1 * 10))
  until grep -hE 'user on-line|No User on line' "$program_data"/log/"$service"-*.log 2>/dev/null |
      tail -n 1 | grep -q 'No User on line'; do
    ((--tries > 0)) || fail "the service's log still shows users on line after $1 s"
    sleep 0.1
  done
}
# Sends the running service a parameter change, as `sc control symbol-server paramchange` does;
# prints the status it answers with.
send_paramchange() { "$wine" "$send_service_control" "$service" paramchange </dev/null | tr -d '\r'; }
holder_pid=
cleanup() {
  [[ -z $holder_pid ]] || kill "$holder_pid" 2>/dev/null || true
  remove_service
  rm -rf "$scratch"
}
scratch=$(mktemp -d)
trap cleanup EXIT
remove_service  # left over by an earlier run that was killed
rm -rf "$program_data"

exe=$("$wine" winepath -w "$build_dir/symbol-server.exe")
sc create "$service" binPath= "$exe" start= demand obj= 'NT AUTHORITY\LocalService' >/dev/null ||
  fail "sc create"
[[ $(state) == STOPPED ]] || fail "a new service is $(state), not STOPPED"

# 1. Its configuration file, %ProgramData%\symbol-server\symbol-server.conf, missing, with a line
#    it can't take, without a root line or with a root that can't be served: the service ends at
#    start, rather than serve every file its account can read, with 2 (a refused configuration, as
#    the console program's) as its own exit code and the reason in its log.
configuration=$program_data/$service.conf
configuration_name='C:\ProgramData\symbol-server\symbol-server.conf'
for case in "missing|symbol-server.conf: can't be read" \
            "roots = C:\\|symbol-server.conf:2: unknown setting 'roots'" \
            "root = C:\\no-such-folder|symbol-server.conf:2: root C:\\no-such-folder: " \
            "#root = C:\\|symbol-server.conf: no 'root' line: name the folder to serve, or write root = C:\\ to serve every file"; do
  lines=${case%%|*}
  reason=${case#*|}
  if [[ $lines == missing ]]; then
    rm -f "$configuration"
  else
    mkdir -p "$program_data"
    printf '# a setting it can'\''t take\r\n%s\r\n' "$lines" >"$configuration"
  fi
  sc start "$service" >/dev/null || true
  wait_for_state STOPPED 20
  [[ $(field WIN32_EXIT_CODE) == 1066 && $(field SERVICE_EXIT_CODE) == 2 ]] ||
    fail "configuration $lines: exit code $(field WIN32_EXIT_CODE), own $(field SERVICE_EXIT_CODE), not 1066 and 2"
  grep -qF "$reason" <(cat "$program_data"/log/"$service"-*.log) ||
    fail "configuration $lines: the log does not say '$reason'"
done

# 2. With its file, it answers about the files in its own folder, which it made, and about none
#    outside it.
printf '# the files folder, as the installer writes it\r\nroot = C:\\ProgramData\\symbol-server\\files\r\nper-address-limit = 8\r\n' \
  >"$configuration"
sc start "$service" >/dev/null || fail "sc start"
wait_for_state RUNNING 20
[[ -d $program_data/files && -d $program_data/log ]] || fail "no folders in $program_data"
printf 'tree tent\n' >"$program_data/files/a.txt"
answer=$("$wine" "$build_dir/symbol-client.exe" a.txt e </dev/null | tr -d '\r')
[[ $answer == Answer:3 ]] || fail "the service answered '$answer', not Answer:3"
for outside in "$configuration_name" '..\symbol-server.conf'; do
  # symbol-client's exit status says the file could not be opened; the reply says why.
  answer=$("$wine" "$build_dir/symbol-client.exe" "$outside" e </dev/null | tr -d '\r') || true
  [[ $answer == "(Server)Can't open $outside!" ]] ||
    fail "asked about $outside, outside its files folder, the service answered '$answer'"
done

# 2a. A parameter change (Windows' `sc control symbol-server paramchange`) reloads the edited
#     file while the service runs: a new root, a lower limit and a listen address added are in
#     force at once, said in the log in the start's words, and the service stays RUNNING. A file
#     with an error is refused, in the log, and the settings in force stay as they were.
configuration_text=$(cat "$configuration")
mkdir -p "$program_data/reloaded"
printf 'eleven eels\n' >"$program_data/reloaded/a.txt"
printf 'eerie\n' >"$program_data/reloaded/b.txt"
printf '# reloaded\r\nroot = C:\\ProgramData\\symbol-server\\reloaded\r\nper-address-limit = 2\r\nlisten = 0.0.0.0:666\r\nlisten = 127.0.0.1:6666\r\n' \
  >"$configuration"
sent=$(send_paramchange) || fail "the parameter change was refused"
[[ $(sed -n 's/^STATE *: *[0-9]* *//p' <<<"$sent") == RUNNING ]] ||
  fail "the service answered the parameter change with: $sent"
# Accepted while running: SERVICE_ACCEPT_PARAMCHANGE.
accepted=$(sed -n 's/^CONTROLS_ACCEPTED *: *//p' <<<"$sent")
((${accepted:-0} & 0x8)) ||
  fail "the running service does not accept parameter changes: $sent"
wait_for_log "Reloading $configuration_name" 20
wait_for_log "Listening on 0.0.0.0:666 and 127.0.0.1:6666, serving the files beneath \\\\?\\C:\\ProgramData\\symbol-server\\reloaded, at most 2 connections per address" 20
[[ $(state) == RUNNING ]] || fail "after a reload the service is $(state), not RUNNING"
# The new limit: a third connection at once from 127.0.0.1 is closed before its prompt.
exec 5<>/dev/tcp/127.0.0.1/666 6<>/dev/tcp/127.0.0.1/666
for held in 5 6; do
  IFS= read -r -t 20 -u "$held" prompt || fail "no prompt on held connection $held within 20 s"
done
exec 7<>/dev/tcp/127.0.0.1/666
if IFS= read -r -t 20 -u 7 prompt; then fail "a third connection got '$prompt' under a limit of 2"; fi
exec 5>&- 6>&- 7>&-
wait_for_log "Refused [127.0.0.1]: 2 connections at once from this address already" 20
wait_for_no_user 20
# The new root on the old port, and the new port.
answer=$("$wine" "$build_dir/symbol-client.exe" a.txt e </dev/null | tr -d '\r')
[[ $answer == Answer:5 ]] || fail "after the reload a.txt gave '$answer', not the new root's Answer:5"
answer=$("$wine" "$build_dir/symbol-client.exe" --port 6666 b.txt e </dev/null | tr -d '\r')
[[ $answer == Answer:3 ]] || fail "on the added port 6666 b.txt gave '$answer', not Answer:3"
# A line it can't take: refused, in the log with its place, and nothing changes.
printf '# reloaded\r\nroot = C:\\ProgramData\\symbol-server\\files\r\nper-address-limit = 0x\r\nlisten = 127.0.0.1:6667\r\n' \
  >"$configuration"
sent=$(send_paramchange) || fail "the second parameter change was refused"
wait_for_log "Reload refused: $configuration_name:3: per-address-limit: not a whole number from 1 to 1000000" 20
[[ $(state) == RUNNING ]] || fail "after a refused reload the service is $(state), not RUNNING"
answer=$("$wine" "$build_dir/symbol-client.exe" --port 6666 b.txt e </dev/null | tr -d '\r')
[[ $answer == Answer:3 ]] || fail "after a refused reload port 6666 b.txt gave '$answer', not Answer:3"
answer=$("$wine" "$build_dir/symbol-client.exe" a.txt e </dev/null | tr -d '\r')
[[ $answer == Answer:5 ]] || fail "after a refused reload a.txt gave '$answer', not Answer:5"
if (exec 4<>/dev/tcp/127.0.0.1/6667) 2>/dev/null; then
  fail "a refused reload listens on 127.0.0.1:6667"
fi
wait_for_no_user 20
# The rest of the test runs on the first file, which the next start reads.
printf '%s\n' "$configuration_text" >"$configuration"

# 3. A stop closes the port at once and waits for the client still connected; once that client
#    has gone, the service ends cleanly, well within its bound. (The client leaves first, so that
#    no connection of port 666 is left waiting to close, which would keep the next test's server
#    from binding it.)
exec 3<>/dev/tcp/127.0.0.1/666
# The prompt's first line has come: the client is on line.
IFS= read -r -t 20 -u 3 prompt || fail "no prompt from the service within 20 s"
[[ $prompt == $'Enter filename up to 1024 bytes\r' ]] || fail "the service's prompt was '$prompt'"
sc stop "$service" >/dev/null || fail "sc stop"
# The stop counts the clients on line in its log once it has ended accepting and closed the port.
wait_for_log "Stopping: 1 client on line" 20
[[ $(state) == STOP_PENDING ]] || fail "with a client on line, the stopping service is $(state)"
# Once a stop has begun, a parameter change is no longer accepted.
if sent=$(send_paramchange 2>&1); then fail "a stopping service took a parameter change: $sent"; fi
accepted=$(sed -n 's/^CONTROLS_ACCEPTED *: *//p' <<<"$sent")
[[ -z $accepted ]] || ((!(accepted & 0x8))) ||
  fail "a stopping service still accepts parameter changes: $sent"
if (exec 4<>/dev/tcp/127.0.0.1/666) 2>/dev/null; then fail "port 666 still open after the stop"; fi
exec 3>&-
wait_for_state STOPPED 3
[[ $(field WIN32_EXIT_CODE) == 0 ]] || fail "stopped with exit code $(field WIN32_EXIT_CODE)"

# 4. The log: every line, the empty one after the reply too, starts with the local time.
logs=("$program_data"/log/"$service"-*.log)
[[ -f ${logs[0]} ]] || fail "no log file in $program_data/log"
log=$(cat "${logs[@]}")
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '
while IFS= read -r line; do
  [[ $line =~ ^$stamp.*$'\r'$ ]] || fail "log line without its time or CR LF: '$line'"
done <<<"$log"
for expected in 'TCP SERVER DEMO' 'Listen...' 'Get 5 bytes:a.txt' '(Server): file:a.txt, symbols = 3' \
                'Server:Answer:3' '' 'No User on line'; do
  grep -qE "^$stamp$(printf '%s' "$expected" | sed 's/[].()[]/\\&/g')"$'\r'$ <<<"$log" ||
    fail "the log has no line '$expected': $log"
done
if grep -q 'Error accept' <<<"$log"; then fail "the stop logged an accept error: $log"; fi
grep -qE "^${stamp}Configuration file: $(sed 's/\\/\\\\/g' <<<"$configuration_name")"$'\r'$ <<<"$log" ||
  fail "the log does not name the configuration file it read: $log"
# The start names the version, the stop the client on line, and the stopped line is the last.
grep -qE "^${stamp}Service $service [0-9.]+ starting"$'\r'$ <<<"$log" ||
  fail "the log does not name the version at the start: $log"
grep -qE "^${stamp}Stopping: 1 client on line, given up to 5 s to finish"$'\r'$ <<<"$log" ||
  fail "the log does not say the stop found a client on line: $log"
[[ $(tail -n 1 <<<"$log") =~ ^${stamp}Stopped$'\r'$ ]] ||
  fail "the log's last line is not the stopped line: $(tail -n 3 <<<"$log")"

# 5. A dozen starts and stops go on in the day's log file and remove nothing: the first start's
#    reason is still there after them, beside every start's lines.
for cycle in $(seq 12); do
  sc start "$service" >/dev/null || fail "sc start, cycle $cycle"
  wait_for_state RUNNING 20
  sc stop "$service" >/dev/null || fail "sc stop, cycle $cycle"
  wait_for_state STOPPED 20
done
log=$(cat "$program_data"/log/"$service"-*.log)
grep -qF "$configuration_name: can't be read" <<<"$log" ||
  fail "after 12 more starts the log lost its first start's lines: $log"
starts=$(grep -c "Configuration file: " <<<"$log")
[[ $starts == 13 ]] || fail "the log holds $starts starts' lines, not 13"
for file in "$program_data"/log/*; do
  [[ $(basename "$file") =~ ^$service-[0-9]{8}-[0-9]{3}\.log$ ]] ||
    fail "a log file named $(basename "$file"), not $service-YYYYMMDD-NNN.log"
done

# 6. Port 666 taken by another program: the service ends at start with the bind error as its own
#    exit code: 10048 (WSAEADDRINUSE) on Windows, 10013 (WSAEACCES) under wine, which refuses a
#    second exclusive bind so.
mkdir "$scratch/holder"
(cd "$scratch/holder" && exec "$wine" "$build_dir/symbol-server.exe" </dev/null >"$scratch/holder.log" 2>&1) &
holder_pid=$!
for _ in $(seq 100); do grep -q Listen "$scratch/holder.log" 2>/dev/null && break; sleep 0.1; done
grep -q Listen "$scratch/holder.log" || fail "the console server holding port 666 did not start"
sc start "$service" >/dev/null || true
wait_for_state STOPPED 20
[[ $(field WIN32_EXIT_CODE) == 1066 ]] ||
  fail "exit code $(field WIN32_EXIT_CODE), not 1066 (ERROR_SERVICE_SPECIFIC_ERROR)"
bind_error=$(field SERVICE_EXIT_CODE)
[[ $bind_error == 10048 || $bind_error == 10013 ]] ||
  fail "service's own exit code $bind_error, not a bind error (10048 or 10013)"
log=$(cat "$program_data"/log/"$service"-*.log)
grep -qE "^${stamp}Error bind $bind_error"$'\r'$ <<<"$log" ||
  fail "the log has no 'Error bind $bind_error' line"
# What the console program prints on standard error, which goes nowhere in a service.
grep -qE "^${stamp}symbol-server: (another program already holds|Windows refuses) port 666" <<<"$log" ||
  fail "the log does not say why the bind failed: $log"

# 7. The other way round: the console program can't bind port 666 while the service runs, and
#    names the service as its likely holder.
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
holder_pid=
sc start "$service" >/dev/null || fail "sc start, to hold the port"
wait_for_state RUNNING 20
console_status=0
"$wine" "$build_dir/symbol-server.exe" </dev/null >"$scratch/second.out" 2>"$scratch/second.err" ||
  console_status=$?
[[ $console_status -ne 0 ]] || fail "a console server started beside the running service"
grep -q 'the service symbol-server is running and most likely holds port 666' "$scratch/second.err" ||
  fail "the console server did not name the service as the port's holder: $(cat "$scratch/second.err")"
sc stop "$service" >/dev/null || fail "sc stop, after the console server"
wait_for_state STOPPED 20
echo "service_test: passed"
