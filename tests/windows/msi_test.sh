#!/usr/bin/env bash
# The MSI package under wine, installed, upgraded and uninstalled with msiexec /qn as a deployment
# tool runs it. Properties that can't be taken (START=sometimes, PER_ADDRESS_LIMIT=0, a ROOT that
# is not there) end the installation with a failure status and its reason in msiexec's log, and
# leave nothing behind: no service, no program folder, no product registered. An installation with
# LISTEN (two addresses), START=auto and LOG_KEEP_DAYS: the programs, the service as it must be
# registered (LOCAL SERVICE, automatic, its program quoted), the event source, the configuration
# file holding the properties (CR LF line ends; one found there that no installation wrote moved
# aside), the notes in HKLM\Software\symbol-server, every right of the data folder set (the icacls
# calls the log records: icacls is a stub under wine), and the service running and answering on
# both addresses. The NSIS installer refuses to install over it (status 2). A later version over
# it keeps the configuration file as edited, the log and the automatic start, sets only the data
# folder's own rights and the configuration file's, and leaves one product registered; this
# version over that is refused. The uninstall removes the service, the event source, the program
# folder and the product, and keeps the data folder; then the MSI package refuses to install over
# the NSIS installer. The firewall rule (netsh is a stub under wine) is checked by its calls in the
# log alone. Not checked, as wine can't show it: a failed upgrade that puts the earlier version back
# (wine's msiexec removes it at once, outside the installation's transaction), msiexec's window and
# its messages, SmartScreen's word on a downloaded package.
#
# msiexec's exit status reaches the shell as a Unix process's, its low 8 bits: 1603 (a fatal
# error) as 67.
#
# usage: msi_test.sh WINE BUILD_DIR VERSION LATER_MSI LATER_VERSION
# Run by ctest under .ci/windows-tests (see service_test.sh).
set -euo pipefail
wine=$1
build_dir=$2
version=$3
later_msi=$4
later_version=$5
msi=$build_dir/symbol-server-$version-win64.msi
installer=$build_dir/symbol-server-$version-win64-setup.exe
program_files="$WINEPREFIX/drive_c/Program Files/symbol-server"
program_data=$WINEPREFIX/drive_c/ProgramData/symbol-server
configuration=$program_data/symbol-server.conf
service_key='HKLM\SYSTEM\CurrentControlSet\Services\symbol-server'
event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\symbol-server'
notes_key='HKLM\Software\symbol-server'
source "$(dirname "$0")/service_control.sh"
for file in "$msi" "$later_msi" "$installer"; do
  [[ -f $file ]] || fail "no $file: build it (cmake --build --preset windows)"
done
# The MSI products of symbol-server registered in Apps & features, one "VERSION" line each.
msi_products() {
  run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | awk '
      /^HKEY_/ { msi = ($0 ~ /\\\{[-0-9A-F]+\}$/); ours = 0 }
      msi && $1 == "DisplayName" && $3 == "symbol-server" { ours = 1 }
      msi && ours && $1 == "DisplayVersion" { print $3 }' || true
}
# Runs msiexec with the arguments after the first, which is the exit status it must end with
# ("failure" for any but 0); its log (/l*v), without CR, is then in `log`.
log_file=$WINEPREFIX/drive_c/msi_test.log
log=
msiexec_expecting() {
  local expected=$1 status=0
  shift
  rm -f "$log_file"
  run msiexec "$@" /qn /l*v 'C:\msi_test.log' || status=$?
  log=$(tr -d '\r' <"$log_file")
  if [[ $expected == failure ]]; then
    [[ $status != 0 ]] || fail "msiexec $* succeeded, and must not"
  else
    [[ $status == "$expected" ]] ||
      fail "msiexec $* ended with status $status, not $expected:"$'\n'"$(log_tail)"
  fi
}
# The end of the log, without the properties it lists last.
log_tail() { grep -v '^Property' <<<"$log" | tail -n 30; }
# Nothing of an installation is left but the data folder.
check_nothing_installed() {
  [[ -z $(state) ]] || fail "$1: the service is registered"
  [[ ! -e $program_files ]] || fail "$1: the program folder is there: $(ls "$program_files")"
  [[ -z $(msi_products) ]] || fail "$1: a product is registered: $(msi_products)"
  if key_exists "$event_source_key"; then fail "$1: the event source is registered"; fi
}
# The icacls calls of the last run, as its log records them (for the rights checks of
# service_control.sh).
rights_calls() { sed -n 's/^Running: "C:\\windows\\system32\\icacls.exe" //p' <<<"$log"; }
nsis_uninstall() {
  [[ -f $program_files/uninstall.exe ]] || return 0
  local -a words
  read -ra words <<<'_?=C:\Program Files\symbol-server'
  run "$program_files/uninstall.exe" /S "${words[@]}" || true
  rm -f "$program_files/uninstall.exe"
  rmdir "$program_files" 2>/dev/null || true
}
cleanup() {
  run msiexec /x "$later_msi" /qn >/dev/null 2>&1 || true
  run msiexec /x "$msi" /qn >/dev/null 2>&1 || true
  nsis_uninstall
  sc delete symbol-server >/dev/null 2>&1 || true
  rm -f "$log_file"
}
trap cleanup EXIT
cleanup
rm -rf "$program_data"
run reg delete "$notes_key" /f >/dev/null 2>&1 || true

# 1. Properties that can't be taken: the installation fails, says why, and leaves nothing.
while IFS='|' read -r property reason; do
  msiexec_expecting failure /i "$msi" "$property"
  grep -qF -e "$reason" <<<"$log" ||
    fail "$property: the log does not say '$reason':"$'\n'"$(log_tail)"
  check_nothing_installed "$property"
done <<'EOF'
START=sometimes|START=sometimes is not a start type
PER_ADDRESS_LIMIT=0|symbol-server: --per-address-limit 0: not a whole number from 1 to 1000000
ROOT=C:\no-such-folder|symbol-server: --root C:\no-such-folder: 
EOF

# 2. A configuration file another user made before the first installation, which it must not
# trust.
planted='root = C:\'
printf '%s\r\n' "$planted" >"$configuration"

# 3. A silent deployment with properties: everything registered, the service running.
msiexec_expecting 0 /i "$msi" LISTEN=0.0.0.0:6666,127.0.0.2:6667 START=auto LOG_KEEP_DAYS=90
for file in symbol-server.exe symbol-client.exe symbol-load.exe README.txt NEWS.txt LICENSE.txt; do
  [[ -f $program_files/$file ]] || fail "no $file in Program Files\\symbol-server"
done
[[ $(msi_products) == "$version" ]] || fail "the products registered are '$(msi_products)'"
[[ $(reg_value "$service_key" ObjectName) == 'NT AUTHORITY\LocalService' ]] ||
  fail "the service's ObjectName is '$(reg_value "$service_key" ObjectName)'"
[[ $(reg_value "$service_key" DisplayName) == 'Symbol server' ]] || fail "the service's DisplayName"
[[ $(reg_value "$service_key" Start) == 0x2 ]] ||
  fail "with START=auto the service's Start is '$(reg_value "$service_key" Start)', not 0x2"
[[ $(reg_value "$service_key" ImagePath) == '"C:\Program Files\symbol-server\symbol-server.exe"' ]] ||
  fail "the service's ImagePath is '$(reg_value "$service_key" ImagePath)'"
[[ $(reg_value "$service_key" Description) == 'Tells each TCP client how often one byte occurs'* ]] ||
  fail "the service's Description is '$(reg_value "$service_key" Description)'"
[[ $(reg_value "$event_source_key" EventMessageFile) == 'C:\Program Files\symbol-server\symbol-server.exe' ]] ||
  fail "the event source's EventMessageFile is '$(reg_value "$event_source_key" EventMessageFile)'"
[[ $(reg_value "$event_source_key" TypesSupported) == 0x7 ]] || fail "the event source's TypesSupported"
[[ $(reg_value "$notes_key" DataFolder) == 'C:\ProgramData\symbol-server' ]] ||
  fail "HKLM\\Software\\symbol-server's DataFolder is '$(reg_value "$notes_key" DataFolder)'"
[[ $(reg_value "$notes_key" ConfigurationFile) == 'C:\ProgramData\symbol-server\symbol-server.conf' ]] ||
  fail "HKLM\\Software\\symbol-server's ConfigurationFile is '$(reg_value "$notes_key" ConfigurationFile)'"
grep -qxF "$planted"$'\r' "$configuration.found" ||
  fail "the configuration file found before the installation was not moved to symbol-server.conf.found"
if grep -q $'[^\r]$' "$configuration"; then
  fail "symbol-server.conf has a line that does not end with CR LF"
fi
for setting in 'root = C:\ProgramData\symbol-server\files' 'listen = 0.0.0.0:6666' \
               'listen = 127.0.0.2:6667' 'per-address-limit = 32' 'log-keep-days = 90'; do
  grep -qxF "$setting"$'\r' "$configuration" || fail "symbol-server.conf lacks '$setting'"
done
check_all_rights_set
grep -qF 'Running: "C:\windows\system32\netsh.exe" advfirewall firewall add rule name="symbol-server" dir=in action=allow protocol=TCP program="C:\Program Files\symbol-server\symbol-server.exe" enable=yes' <<<"$log" ||
  fail "the installation did not add the firewall rule"
wait_for_state RUNNING 20
printf 'tree tent\n' >"$program_data/files/a.txt"
for address in '--port 6666' '--host 127.0.0.2 --port 6667'; do
  # shellcheck disable=SC2086  # the words of the address
  answer=$(run "$program_files/symbol-client.exe" $address a.txt e | tr -d '\r')
  [[ $answer == Answer:3 ]] || fail "the installed service answered '$answer' ($address)"
done

# 4. The NSIS installer does not install over the MSI package.
status=0
run "$installer" /S || status=$?
[[ $status == 2 ]] || fail "the NSIS installer over the MSI package ended with status $status, not 2"
install_log=$(tr -d '\r' <"$program_data/install.log")
grep -qF "$version refused: symbol-server is installed from its MSI package" <<<"$install_log" ||
  fail "install.log does not say why the NSIS installer refused"
[[ ! -e $program_files/uninstall.exe ]] || fail "the refused NSIS installer installed its uninstaller"
[[ $(msi_products) == "$version" ]] || fail "after the refused NSIS installer: '$(msi_products)'"

# 5. A later version over it: the configuration file as the administrator edited it, the log
# and the start type stay (the properties given then change nothing in the file); the service runs
# again; only the data folder's own rights and the configuration file's are set again.
edit='# edited by the administrator'
printf '%s\r\n' "$edit" >>"$configuration"
logs_before=$(ls "$program_data/log")
msiexec_expecting 0 /i "$later_msi" LISTEN=127.0.0.3:6668
[[ $(msi_products) == "$later_version" ]] || fail "after the upgrade the products are '$(msi_products)'"
grep -qxF "$edit"$'\r' "$configuration" || fail "the upgrade overwrote the edited configuration file"
if grep -qF 127.0.0.3 "$configuration"; then fail "the upgrade wrote LISTEN into the configuration file"; fi
for service_log in $logs_before; do
  [[ -f $program_data/log/$service_log ]] || fail "the upgrade removed the service's log $service_log"
done
[[ $(reg_value "$service_key" Start) == 0x2 ]] ||
  fail "upgraded, the service's Start is '$(reg_value "$service_key" Start)', not 0x2 (automatic)"
wait_for_state RUNNING 20
check_only_guard_mended

# 6. This version over the later one: refused, with the reason, and the later one stays.
msiexec_expecting failure /i "$msi"
grep -qF "A newer symbol-server is installed than this package's $version" <<<"$log" ||
  fail "the refused downgrade does not say why:"$'\n'"$(log_tail)"
[[ $(msi_products) == "$later_version" ]] || fail "after the refused downgrade: '$(msi_products)'"
wait_for_state RUNNING 20

# 7. The uninstall removes all but the data folder.
msiexec_expecting 0 /x "$later_msi"
check_nothing_installed "uninstalled"
[[ -f $program_data/files/a.txt && -n $(ls "$program_data/log") ]] ||
  fail "the uninstall removed the service's files or logs"
grep -qxF "$edit"$'\r' "$configuration" || fail "the uninstall removed the configuration file"
[[ -n $(reg_value "$notes_key" DataFolder) ]] || fail "the uninstall removed HKLM\\Software\\symbol-server"
grep -qF 'Running: "C:\windows\system32\netsh.exe" advfirewall firewall delete rule name="symbol-server"' <<<"$log" ||
  fail "the uninstall did not delete the firewall rule"

# 8. The MSI package does not install over the NSIS installer.
status=0
run "$installer" /S || status=$?
[[ $status == 0 ]] || fail "the NSIS installer ended with status $status"
msiexec_expecting failure /i "$msi"
grep -qF 'symbol-server is installed by its setup program' <<<"$log" ||
  fail "the MSI package refused the NSIS installation without saying why:"$'\n'"$(log_tail)"
[[ -z $(msi_products) ]] || fail "the refused MSI package is registered"
[[ -f $program_files/uninstall.exe ]] || fail "the refused MSI package changed the NSIS installation"
echo "msi_test: passed"
