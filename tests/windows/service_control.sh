# Sourced by the tests of the Windows service under wine: `wine` names the wine program. Drives
# the service symbol-server through wine's sc as an administrator would, and fails the test with
# a message.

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
