#!/usr/bin/env bash
# The Windows installer under wine, installed and uninstalled silently (/S) as an administrator's
# script would: the programs and texts in Program Files, the service registered as it must be (its
# registry key's ObjectName and Start), the event source, the Uninstall entry of Apps & features,
# the service's folders and its configuration file (CR LF line ends, its root the files folder; one
# that no installation wrote moved aside);
# the service started and asked; a reinstall that leaves it running and manual; then, after the
# uninstall, nothing left but the service's folder in ProgramData, its configuration file kept. A
# second install with /START keeps the file as the administrator edited it, starts the service at
# once and sets it to start at boot. An installer of the earlier version 1.0.0 over it (a
# downgrade, logged) and this version over that into another folder (/D=, an upgrade) keep the
# service as it was: running, automatic, its account, description and a value of its own.
# The exit status: 2 when a file can't be written, 3 when the service, asked to start, stops
# (install.log quoting its log's reason), else 0. The rights of the data folder (icacls, a stub
# under wine, so checked by the calls install.log records): all of them set when no installation
# has set them, and only the folder's own and the configuration file's at a later installation,
# so that files\ and log\ keep what an administrator gave. install.log has a time on every line
# and a first line per run naming its mode. A build that signs (SIGN_PFX given) installs the
# programs and the uninstaller with their signatures.
#
# usage: installer_test.sh WINE BUILD_DIR VERSION EARLIER_INSTALLER EARLIER_VERSION [SIGN_PFX SIGN_PASSWORD_FILE]
# Run by ctest under .ci/windows-tests (see service_test.sh).
set -euo pipefail
wine=$1
build_dir=$2
version=$3
earlier_installer=$4
earlier_version=$5
sign_pfx=${6:-}
sign_password_file=${7:-}
installer=$build_dir/symbol-server-$version-win64-setup.exe
program_files="$WINEPREFIX/drive_c/Program Files/symbol-server"
# Where this version is installed with /D= over the earlier one, moving the installation.
moved_folder="$WINEPREFIX/drive_c/symbol-server-moved"
program_data=$WINEPREFIX/drive_c/ProgramData/symbol-server
service_key='HKLM\SYSTEM\CurrentControlSet\Services\symbol-server'
event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\symbol-server'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\symbol-server'
source "$(dirname "$0")/service_control.sh"
for file in "$installer" "$earlier_installer"; do
  [[ -f $file ]] || fail "no $file: build it (cmake --build --preset windows)"
done
# Runs an installer with the arguments after the first, which is the exit status it must end with.
install_expecting() {
  local expected=$1 status=0
  shift
  run "$@" || status=$?
  [[ $status == "$expected" ]] ||
    fail "$(basename "$1") ${*:2} ended with status $status, not $expected: $(tail -n 5 "$program_data/install.log")"
}
# install.log's lines since the last run's first line, without CR.
last_run() {
  tr -d '\r' <"$program_data/install.log" |
    sed -n '/ symbol-server [0-9.]*: \(install\|reinstall\|upgrade\|downgrade\)/h; //!H; ${x;p}'
}
# The icacls calls of the last run, as install.log records them (for the rights checks of
# service_control.sh).
rights_calls() { last_run | sed -n 's/.*: done: icacls //p'; }
# The Windows name of a folder of the prefix's drive C:.
windows_path() {
  local path=${1#"$WINEPREFIX/drive_c/"}
  echo "C:\\${path//\//\\}"
}
# Uninstalls silently from FOLDER (Program Files\symbol-server when not given) in the form that
# returns when it is done, as README.txt shows it: /S _?=FOLDER runs the uninstaller in place,
# which then leaves itself and the folder, removed after it. NSIS finds _?= only unquoted, and wine
# quotes an argument with a blank, so the folder's name goes as words of its own.
uninstall() {
  local folder=${1:-$program_files}
  [[ -f $folder/uninstall.exe ]] || return 0
  local -a words
  read -ra words <<<"_?=$(windows_path "$folder")"
  run "$folder/uninstall.exe" /S "${words[@]}" || fail "the uninstaller failed"
  rm -f "$folder/uninstall.exe"
  rmdir "$folder" || fail "the uninstaller left more than itself in $folder: $(ls "$folder")"
}
scratch_configuration=$(mktemp)
cleanup() {
  (uninstall "$moved_folder") || true
  (uninstall) || true
  sc delete symbol-server >/dev/null 2>&1 || true
  rm -rf "$moved_folder"
}
trap 'cleanup; rm -f "$scratch_configuration"' EXIT
cleanup
rm -rf "$program_data"
run reg delete 'HKLM\Software\symbol-server' /f >/dev/null 2>&1 || true
# 0. A configuration file another user made before the first installation, serving every file
# of drive C:, which the installer must not trust.
mkdir -p "$program_data"
planted='root = C:\'
printf '%s\r\n' "$planted" >"$program_data/symbol-server.conf"

# 0b. A file that can't be written (a folder stands in its place) stops the installation with
# status 2, and install.log says where.
blocker="$program_files/symbol-load.exe"
mkdir -p "$blocker"
install_expecting 2 "$installer" /S
last_run | grep -qF 'Copying the programs into C:\Program Files\symbol-server: failed' ||
  fail "install.log does not say that copying the programs failed:"$'\n'"$(last_run)"
if key_exists "$uninstall_key"; then fail "an installation stopped before its end is in Apps & features"; fi
rmdir "$blocker"

# 1. A silent install registers everything and starts nothing.
install_expecting 0 "$installer" /S
for file in symbol-server.exe symbol-client.exe symbol-load.exe README.txt NEWS.txt LICENSE.txt uninstall.exe; do
  [[ -f $program_files/$file ]] || fail "no $file in Program Files\\symbol-server"
done
if [[ -n $sign_pfx ]]; then
  "$(dirname "$0")/signing_test.sh" verify-build "$sign_pfx" "$sign_password_file" \
    "$program_files"/{symbol-server,symbol-client,symbol-load,uninstall}.exe ||
    fail "a program or the uninstaller, as installed, does not carry the build's signature"
fi
for text in README.txt NEWS.txt LICENSE.txt; do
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
check_all_rights_set
# Recovery is set with ChangeServiceConfig2W, read back, and the installer notes what came of it.
# Wine keeps no failure actions and refuses the flag for failures that are not crashes (124,
# ERROR_INVALID_LEVEL): that must be noted as a warning, which leaves the exit status 0.
recovery=$(grep 'Service recovery, restart after 5 s: ' "$program_data/install.log" | tr -d '\r') ||
  fail "the installer noted nothing of the service's recovery: $(cat "$program_data/install.log")"
echo "under wine: $recovery"
[[ $recovery =~ :\ (done|not\ kept\ by\ the\ service\ manager)\;.*:\ (done|failed\ \(124\)\ \(a\ warning\))$ ]] ||
  fail "recovery: $recovery"
[[ $(state) == STOPPED ]] || fail "the installed service is $(state): it must not start by itself"

# 2. Turned on by hand, the installed service answers about its files.
printf 'tree tent\n' >"$program_data/files/a.txt"
sc start symbol-server >/dev/null || fail "sc start"
wait_for_state RUNNING 20
answer=$(run "$program_files/symbol-client.exe" a.txt e | tr -d '\r')
[[ $answer == Answer:3 ]] || fail "the installed service answered '$answer'"

# 2a. Installed again, the same version leaves it as it was: running, started by hand; and the
# rights of files\ and log\ as they were.
install_expecting 0 "$installer" /S
wait_for_state RUNNING 20
check_only_guard_mended
[[ $(reg_value "$service_key" Start) == 0x3 ]] ||
  fail "reinstalled, the service's Start is '$(reg_value "$service_key" Start)', not 0x3 (manual)"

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
install_expecting 0 "$installer" /S /START
[[ $(reg_value "$service_key" Start) == 0x2 ]] ||
  fail "with /START the service's Start is '$(reg_value "$service_key" Start)', not 0x2 (automatic)"
grep -qxF "$edit"$'\r' "$configuration" || fail "installed again, the installer overwrote the edited configuration file"
wait_for_state RUNNING 20

# 4b. A configuration file the service refuses: the installer's start, asked with /START, ends
# with the service stopped, status 3, and install.log quoting the reason from the service's log.
cp "$configuration" "$scratch_configuration"
sed -i 's/^root = /#root = /' "$configuration"
install_expecting 3 "$installer" /S /START
[[ $(state) == STOPPED ]] || fail "the service with a refused configuration is $(state)"
last_run | grep -qF "Starting the service: failed: it stopped" ||
  fail "install.log does not say that the service stopped:"$'\n'"$(last_run)"
last_run | grep -F "The service's log: " | grep -qF "no 'root' line" ||
  fail "install.log does not quote the service's reason:"$'\n'"$(last_run)"
cp "$scratch_configuration" "$configuration"
sc start symbol-server >/dev/null || fail "sc start"
wait_for_state RUNNING 20

# 5. The earlier version over it, and this one over that into another folder: each keeps the
# service as the administrator left it. A value of its own under its key shows that it was changed
# in place, not deleted and registered again.
object_name=$(reg_value "$service_key" ObjectName)
description=$(reg_value "$service_key" Description)
run reg add "$service_key" /v AddedByTheAdministrator /t REG_SZ /d kept /f >/dev/null ||
  fail "reg add under the service's key"
# The service as every upgrade must leave it: running, automatic, its registration kept, the
# installation in FOLDER and nowhere else.
check_kept_service() {
  local folder=$1 program
  program=$(windows_path "$1")\\symbol-server.exe
  wait_for_state RUNNING 20
  [[ $(reg_value "$service_key" Start) == 0x2 ]] ||
    fail "the service's Start is '$(reg_value "$service_key" Start)', not 0x2 (automatic)"
  [[ $(reg_value "$service_key" ObjectName) == "$object_name" ]] ||
    fail "the service's ObjectName is '$(reg_value "$service_key" ObjectName)'"
  [[ $(reg_value "$service_key" Description) == "$description" ]] ||
    fail "the service's Description is '$(reg_value "$service_key" Description)'"
  [[ $(reg_value "$service_key" AddedByTheAdministrator) == kept ]] ||
    fail "the service's key lost the value the administrator added: deleted and registered again"
  [[ $(reg_value "$service_key" ImagePath) == "\"$program\"" ]] ||
    fail "the service's ImagePath is '$(reg_value "$service_key" ImagePath)', not \"$program\""
  [[ $(reg_value "$event_source_key" EventMessageFile) == "$program" ]] ||
    fail "the event source's EventMessageFile is '$(reg_value "$event_source_key" EventMessageFile)'"
  [[ $(reg_value "$uninstall_key" InstallLocation) == "$(windows_path "$folder")" ]] ||
    fail "the Uninstall entry's InstallLocation is '$(reg_value "$uninstall_key" InstallLocation)'"
  [[ -f $folder/symbol-server.exe && -f $folder/uninstall.exe ]] || fail "no programs in $folder"
  grep -qxF "$edit"$'\r' "$configuration" || fail "the edited configuration file was overwritten"
  answer=$(run "$folder/symbol-client.exe" a.txt e | tr -d '\r')
  [[ $answer == Answer:3 ]] || fail "the service answered '$answer'"
}

# 5a. The earlier version over this one: a downgrade, logged, which a silent installation goes on
# with, into the folder of the installation it finds.
install_expecting 0 "$earlier_installer" /S
check_kept_service "$program_files"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$earlier_version" ]] ||
  fail "downgraded, the Uninstall entry's DisplayVersion is '$(reg_value "$uninstall_key" DisplayVersion)'"
grep -qF "Downgrade from $version to $earlier_version" "$program_data/install.log" ||
  fail "the downgrade is not in install.log"
check_only_guard_mended

# 5b. This version over it, into another folder: an upgrade, which moves the installation there.
# The first release recorded no rights of the data folder: without that record the upgrade sets
# them all, once.
run reg delete 'HKLM\Software\symbol-server' /v DataFolder /f >/dev/null ||
  fail "reg delete of the data folder's record"
install_expecting 0 "$installer" /S "/D=$(windows_path "$moved_folder")"
check_kept_service "$moved_folder"
[[ ! -e $program_files ]] || fail "the upgrade into another folder left $program_files behind"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] ||
  fail "upgraded, the Uninstall entry's DisplayVersion is '$(reg_value "$uninstall_key" DisplayVersion)'"
check_all_rights_set

uninstall "$moved_folder"
if key_exists "$service_key"; then fail "the service is still registered"; fi

# 7. install.log: each line begins with the local time, and each run with its version and mode.
log=$(tr -d '\r' <"$program_data/install.log")
time_pattern='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
if grep -vE "^$time_pattern " <<<"$log"; then fail "install.log has the lines above without a time"; fi
runs=$(sed -nE "s/^$time_pattern symbol-server ([0-9.]+: [a-z]+[^,]*, [a-z ]+)(, .*)?$/\1/p" <<<"$log")
expected_runs="$version: install, silent
$version: install, silent
$version: reinstall of $version, silent
$version: uninstall, silent
$version: install, silent
$version: reinstall of $version, silent
$earlier_version: downgrade from $version, silent
$version: upgrade from $earlier_version, silent
$version: uninstall, silent"
[[ $runs == "$expected_runs" ]] ||
  fail "install.log's runs are"$'\n'"$runs"$'\n'"not"$'\n'"$expected_runs"
echo "installer_test: passed"
