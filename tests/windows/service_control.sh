# Sourced by the tests of the Windows service and its installers under wine: `wine` names the
# wine program. Drives the service symbol-server through wine's sc as an administrator would, reads
# the registry, checks the rights an installation set, and fails the test with a message.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
sc() { "$wine" sc "$@" </dev/null; }
# The service's state (RUNNING, STOPPED, ...), or "" when it is not registered.
state() {
  sc query symbol-server 2>/dev/null | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' || true
}
# The number in the line FIELD of sc query (WIN32_EXIT_CODE, SERVICE_EXIT_CODE).
field() { sc query symbol-server | sed -n "s/^ *$1 *: *\\([0-9]*\\).*/\\1/p"; }
# Waits up to $2 seconds for the service's state to become $1, or fails.
wait_for_state() {
  local tries=$(($2 * 10))
  while [[ $(state) != "$1" ]]; do
    ((--tries > 0)) || fail "the service is '$(state)', not $1, after $2 s"
    sleep 0.1
  done
}
run() { "$wine" "$@" </dev/null; }
# The value of `name` under `key` as reg query prints it ("" when either is missing).
reg_value() {
  run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
key_exists() { run reg query "$1" >/dev/null 2>&1; }

# The rights of the data folder as an installation just set them, by its icacls calls: the test
# that sources this defines rights_calls, which prints them, one call's arguments a line.
# The last run set every right of the data folder: everything in it given to Administrators and
# reset, and the service's folders granted to LOCAL SERVICE.
check_all_rights_set() {
  local calls
  calls=$(rights_calls)
  for call in '"C:\ProgramData\symbol-server" /setowner *S-1-5-32-544 /T /C /Q' \
              '"C:\ProgramData\symbol-server" /reset /T /C /Q' \
              '"C:\ProgramData\symbol-server\files" /grant *S-1-5-19:(OI)(CI)RX' \
              '"C:\ProgramData\symbol-server\log" /grant *S-1-5-19:(OI)(CI)M'; do
    grep -qxF "$call" <<<"$calls" || fail "the installation did not call icacls $call; it called"$'\n'"$calls"
  done
}
# The last run mended only the folder's own rights and the configuration file's, and left files\
# and log\ alone (what an administrator gave there stays).
check_only_guard_mended() {
  local calls
  calls=$(rights_calls)
  grep -qF '"C:\ProgramData\symbol-server" /inheritance:r /grant:r ' <<<"$calls" ||
    fail "the installation did not mend the data folder's own rights; it called"$'\n'"$calls"
  grep -qxF '"C:\ProgramData\symbol-server\symbol-server.conf" /reset /C /Q' <<<"$calls" ||
    fail "the installation did not reset the configuration file's rights; it called"$'\n'"$calls"
  if grep -E ' /T |\\(files|log)"' <<<"$calls"; then
    fail "the installation changed the rights of the whole folder, files\\ or log\\ (above)"
  fi
}
