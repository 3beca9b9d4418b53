#!/usr/bin/env bash
# The Windows installer under wine, installed and uninstalled silently (/S) as an administrator's
# script would: the programs and texts in Program Files, the service registered as it must be (its
# registry key's ObjectName and Start), the event source, the Uninstall entry of Apps & features,
# the service's folders and its configuration file (CR LF line ends, its root the files folder; one
# that no installation wrote moved aside);
# the service started and asked; then, after the uninstall, nothing left but the service's folder
# in ProgramData, its configuration file kept. A second install with /START keeps the file as the
# administrator edited it, starts the service at once and sets it to start at boot, and its
# uninstall stops it.
#
# usage: installer_test.sh WINE BUILD_DIR VERSION
# Run by ctest under .ci/windows-tests (see service_test.sh).
set -euo pipefail
wine=$1
build_dir=$2
version=$3
installer=$build_dir/symbol-server-$version-win64-setup.exe
program_files="$WINEPREFIX/drive_c/Program Files/symbol-server"
program_data=$WINEPREFIX/drive_c/ProgramData/symbol-server
service_key='HKLM\SYSTEM\CurrentControlSet\Services\symbol-server'
event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\symbol-server'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\symbol-server'
source "$(dirname "$0")/service_control.sh"
[[ -f $installer ]] || fail "no $installer: build it (cmake --build --preset windows)"
run() { "$wine" "$@" </dev/null; }
# The value of `name` under `key` as reg query prints it ("" when either is missing).
reg_value() {
  run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
key_exists() { run reg query "$1" >/dev/null 2>&1; }
# Uninstalls silently. The uninstaller copies itself away and returns at once; it is done when the
# program folder is gone.
uninstall() {
  [[ -f $program_files/uninstall.exe ]] || return 0
  run "$program_files/uninstall.exe" /S || fail "the uninstaller failed"
  for _ in $(seq 300); do [[ -d $program_files ]] || return 0; sleep 0.1; done
  fail "the program folder is still there 30 s after the uninstaller started"
}
cleanup() {
  uninstall || true
  sc delete symbol-server >/dev/null 2>&1 || true
}
trap cleanup EXIT
cleanup
rm -rf "$program_data"
run reg delete 'HKLM\Software\symbol-server' /f >/dev/null 2>&1 || true
# 0. A configuration file another user made before the first installation, serving every file
# of drive C:, which the installer must not trust.
mkdir -p "$program_data"
planted='root = C:\'
printf '%s\r\n' "$planted" >"$program_data/symbol-server.conf"

# 1. A silent install registers everything and starts nothing.
run "$installer" /S || fail "the silent install failed"
for file in symbol-server.exe symbol-client.exe symbol-load.exe README.txt LICENSE.txt uninstall.exe; do
  [[ -f $program_files/$file ]] || fail "no $file in Program Files\\symbol-server"
done
for text in README.txt LICENSE.txt; do
  if grep -q $'[^\r]$' "$program_files/$text"; then
    fail "$text has a line that does not end with CR LF"
  fi
done
[[ $(reg_value "$service_key" ObjectName) == 'NT AUTHORITY\LocalService' ]] ||
  fail "the service's ObjectName is '$(reg_value "$service_key" ObjectName)'"
[[ $(reg_value "$service_key" Start) == 0x3 ]] ||
  fail "the service's Start is '$(reg_value "$service_key" Start)', not 0x3 (manual)"
[[ $(reg_value "$service_key" ImagePath) == '"C:\Program Files\symbol-server\symbol-server.exe"' ]] ||
  fail "the service's ImagePath is '$(reg_value "$service_key" ImagePath)'"
[[ -n $(reg_value "$service_key" Description) ]] || fail "the service has no description"
[[ $(reg_value "$event_source_key" EventMessageFile) == 'C:\Program Files\symbol-server\symbol-server.exe' ]] ||
  fail "the event source's EventMessageFile is '$(reg_value "$event_source_key" EventMessageFile)'"
[[ $(reg_value "$event_source_key" TypesSupported) == 0x7 ]] || fail "the event source's TypesSupported"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] ||
  fail "the Uninstall entry's DisplayVersion is '$(reg_value "$uninstall_key" DisplayVersion)'"
[[ $(reg_value "$uninstall_key" QuietUninstallString) == '"C:\Program Files\symbol-server\uninstall.exe" /S' ]] ||
  fail "the Uninstall entry's QuietUninstallString"
[[ -d $program_data/files && -d $program_data/log ]] || fail "no files and log folders in ProgramData"
# The service's configuration file, which it reads by default: the shipped settings, its root the
# files folder where ProgramData really is.
configuration=$program_data/symbol-server.conf
[[ -f $configuration ]] || fail "no symbol-server.conf in ProgramData\\symbol-server"
if grep -q $'[^\r]$' "$configuration"; then
  fail "symbol-server.conf has a line that does not end with CR LF"
fi
grep -qxF "$planted"$'\r' "$configuration.found" ||
  fail "the configuration file found before the installation was not moved to symbol-server.conf.found"
for setting in 'root = C:\ProgramData\symbol-server\files' 'listen = 0.0.0.0:666' \
               '#listen = [::]:666' 'per-address-limit = 32'; do
  grep -qxF "$setting"$'\r' "$configuration" || fail "symbol-server.conf lacks '$setting'"
done
# Recovery is set with ChangeServiceConfig2W, read back, and the installer notes what came of it.
# Wine keeps no failure actions and refuses the flag for failures that are not crashes (124,
# ERROR_INVALID_LEVEL): that must be noted, and must not fail the install.
recovery=$(grep 'Service recovery, restart after 5 s: ' "$program_data/install.log" | tr -d '\r') ||
  fail "the installer noted nothing of the service's recovery: $(cat "$program_data/install.log")"
echo "under wine: $recovery"
[[ $recovery =~ :\ (done|not\ kept\ by\ the\ service\ manager)\;.*:\ (done|failed\ \(124\))$ ]] ||
  fail "recovery: $recovery"
[[ $(state) == STOPPED ]] || fail "the installed service is $(state): it must not start by itself"

# 2. Turned on by hand, the installed service answers about its files.
printf 'tree tent\n' >"$program_data/files/a.txt"
sc start symbol-server >/dev/null || fail "sc start"
wait_for_state RUNNING 20
answer=$(run "$program_files/symbol-client.exe" a.txt e | tr -d '\r')
[[ $answer == Answer:3 ]] || fail "the installed service answered '$answer'"

# 3. The silent uninstall stops the service and removes all but the service's folder in ProgramData.
uninstall
[[ ! -e $program_files ]] || fail "the program folder is still there"
for key in "$service_key" "$event_source_key" "$uninstall_key"; do
  if key_exists "$key"; then fail "$key is still there after the uninstall"; fi
done
[[ -f $program_data/files/a.txt && -n $(ls "$program_data/log") ]] ||
  fail "the uninstall removed the service's files or logs"
[[ -f $configuration ]] || fail "the uninstall removed the configuration file"

# An administrator's edit of the configuration file, which the next installation must keep.
edit='# edited by the administrator'
printf '%s\r\n' "$edit" >>"$configuration"

# 4. /START: the service starts at once and at every boot.
run "$installer" /S /START || fail "the silent install with /START failed"
[[ $(reg_value "$service_key" Start) == 0x2 ]] ||
  fail "with /START the service's Start is '$(reg_value "$service_key" Start)', not 0x2 (automatic)"
grep -qxF "$edit"$'\r' "$configuration" || fail "installed again, the installer overwrote the edited configuration file"
wait_for_state RUNNING 20
uninstall
if key_exists "$service_key"; then fail "the service is still registered"; fi
echo "installer_test: passed"
