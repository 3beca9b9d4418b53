; The Windows installer of symbol-server, built by `cmake --build --preset windows --target
; installer` with NSIS (makensis), which defines VERSION, STAGE (the folder of the files to install),
; CONFIGURATION (the service's configuration file as shipped, with CR LF line ends) and OUTFILE.
; 64-bit: the programs and the installer run as 64-bit processes and install under "Program Files",
; not "Program Files (x86)".
;
; What it does, in this order: stops an earlier installation's service; copies the programs,
; README.txt, NEWS.txt and LICENSE.txt and adds the uninstaller to Apps & features; makes
; %ProgramData%\symbol-server\files and ...\log; sets the rights of %ProgramData%\symbol-server
; (all of them when no installation has set them yet, else only those of the folder itself and of
; the configuration file); writes the service's configuration file ...\symbol-server.conf where
; there is none (an administrator's edits survive every new installation, and the uninstall);
; registers the service (LOCAL SERVICE, manual start, a description, restart after 5 s on any
; failure), or, when it is registered already, points it at the new program and changes nothing
; else; registers its event source and a firewall rule; starts the service if it ran before, or if
; asked to, and waits (30 s at most) until it runs.
;
; Each step's outcome is shown and written to %ProgramData%\symbol-server\install.log, each line
; with the local time, each run opening with its version and mode (install, reinstall, upgrade,
; downgrade, uninstall). A step the installation needs (the files, the rights that guard the
; configuration file, the configuration file, the service's registration) stops the installation
; when it fails; the steps that only add to it (the description, the recovery settings, the event
; source, the firewall rule) are warnings: logged, and the installation goes on. The exit status
; says how it ended, for the scripts and deployment tools that read it:
;   0  installed; the service runs if it was asked to (warnings, if any, are in install.log);
;   1  cancelled: the Cancel button, or the downgrade question answered Cancel;
;   2  a step the installation needs failed, and the installation stopped there (install.log
;      names it); also an installer started on 32-bit Windows, or on a machine where the MSI
;      package of symbol-server is installed;
;   3  installed, but the service, asked to run (/START, the last page, or running before), did
;      not: install.log quotes the reason from the service's log.
;
; An installation over an earlier one (an upgrade) goes into the earlier one's folder, or moves it
; to the one /D= names; the service keeps its start type, account, description, recovery settings
; and any other value of its own, and runs again if it ran. An older version over a newer one is
; warned about (a silent one is logged and goes on).
;
; Command line: /S installs silently; /START (with or without /S) also sets the service to start
; at boot and starts it now; /D=FOLDER (last) installs into FOLDER. Without /S the last page offers
; both as check boxes, set as the service was found.

; Signing, when the build has a code-signing certificate: windows.cmake then defines SIGN_CMAKE and
; SIGN_SCRIPT, which sign a file in place (cmake/sign_file.cmake.in). The uninstaller is signed
; before it is packed, so that the one an installation writes carries the signature, and the
; installer once it is written; a signing that fails stops makensis.
!ifdef SIGN_SCRIPT
  !uninstfinalize '"${SIGN_CMAKE}" "-DFILE=%1" -P "${SIGN_SCRIPT}"' = 0
  !finalize '"${SIGN_CMAKE}" "-DFILE=%1" -P "${SIGN_SCRIPT}"' = 0
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
; A file that can't be written stops the installation (Retry or Cancel; a silent one cancels),
; instead of being skipped with "Ignore", which a silent installation chooses by itself and which
; would leave a mix of two versions reported as a success.
AllowSkipFiles off

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include StrFunc.nsh
!include nsDialogs.nsh
!include x64.nsh
${StrStr}
${UnStrStr}
${StrRep}

!define SERVICE "symbol-server"
!define PRODUCT "symbol-server"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
; The firewall rule lets clients reach the program on any port: a listen line of the configuration
; file that names another port than 666 is then not silently blocked.
!define FIREWALL_RULE "symbol-server"
; The rule of earlier versions, for port 666 alone, which a new installation replaces.
!define EARLIER_FIREWALL_RULE "symbol-server (TCP 666)"
!define CONFIGURATION_FILE "symbol-server.conf"
; Where the installer notes the configuration file it wrote: a key only administrators can write,
; kept by the uninstaller as the file is.
!define PRODUCT_KEY "Software\${PRODUCT}"
; Its value naming the data folder whose rights an installation has set (DataFolder): from then on
; an upgrade leaves the rights of files\ and log\ as the administrator keeps them.
!define RIGHTS_SET_VALUE "DataFolder"
; The UpgradeCode of symbol-server's MSI package (symbol-server.wxs), which tells whether it is
; installed.
!define MSI_UPGRADE_CODE "{FAA0C02A-7467-4428-836F-B288222278B4}"
; The SIDs of Administrators, SYSTEM and Users, which icacls takes in every language of Windows.
!define ADMINISTRATORS_SID "*S-1-5-32-544"
!define SYSTEM_SID "*S-1-5-18"
!define USERS_SID "*S-1-5-32-545"
; LOCAL SERVICE by its SID, which icacls takes in every language of Windows.
!define LOCAL_SERVICE_SID "*S-1-5-19"
; The service control manager's values, as winsvc.h names them.
!define SERVICE_NO_CHANGE 0xffffffff
!define SERVICE_AUTO_START 2
!define SERVICE_DEMAND_START 3
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4
!define SERVICE_STOP_PENDING 3
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_QUERY_CONFIG 0x0001
!define SERVICE_CHANGE_CONFIG 0x0002
!define SERVICE_QUERY_STATUS 0x0004

Name "symbol-server ${VERSION}"
OutFile "${OUTFILE}"
; No InstallDir: $INSTDIR is then empty in .onInit unless /D= set it, and .onInit chooses the
; earlier installation's folder or the default. (InstallDirRegKey would read the 32-bit view of the
; registry, and InstallLocation is written in the 64-bit one.)
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "symbol-server"
VIAddVersionKey /LANG=1033 "FileDescription" "symbol-server ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence (LICENSE.txt)"

Page directory
Page instfiles
Page custom ServicePageShow ServicePageLeave
UninstPage uninstConfirm
UninstPage instfiles

Var data_folder       ; %ProgramData%\symbol-server
Var warnings          ; how many steps that only add to the installation failed
Var failure           ; what failed, when a step the installation needs stops it
Var earlier_version   ; the DisplayVersion of the installation found, "" when there is none
Var earlier_folder    ; its InstallLocation
Var mode              ; install, reinstall, upgrade or downgrade
Var mode_logged       ; 1 once this run's first line is in install.log
Var service_found     ; 1 when the service is registered
Var service_was_running  ; 1 when it ran as the installer began
Var start_now         ; 1: the service runs when the installer ends
Var start_at_boot     ; 1: the service starts with Windows
Var installed         ; 1 once the section has run to its end
Var data_folder_found ; 1 when %ProgramData%\symbol-server was there before this run
Var log_before        ; the newest of the service's log files before it is started, and its size
Var log_size_before
Var start_failed      ; 1 when the service, asked to run, did not
Var start_now_box     ; the last page's check boxes
Var start_at_boot_box

; Shows `text` in the details and appends it to install.log in the data folder.
!macro Note text
  DetailPrint "${text}"
  Push "${text}"
  Call Log
!macroend

; Appends the text on the stack to install.log in the data folder, after the local time in the
; form YYYY-MM-DD hh:mm:ss.
!macro LogFunction un
Function ${un}Log
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  ; A SYSTEMTIME: eight WORDs, the day of the week third.
  System::Call '*(&i2, &i2, &i2, &i2, &i2, &i2, &i2, &i2) p .r1'
  System::Call 'kernel32::GetLocalTime(p r1)'
  System::Call '*$1(&i2 .r2, &i2 .r3, &i2, &i2 .r4, &i2 .r5, &i2 .r6, &i2 .r7, &i2)'
  System::Free $1
  IntFmt $3 "%02u" $3
  IntFmt $4 "%02u" $4
  IntFmt $5 "%02u" $5
  IntFmt $6 "%02u" $6
  IntFmt $7 "%02u" $7
  ClearErrors
  FileOpen $1 "$data_folder\install.log" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    FileWrite $1 "$2-$3-$4 $5:$6:$7 $0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro LogFunction ""
!insertmacro LogFunction "un."

; Runs `command` (a whole command line), a step that only adds to the installation, and notes
; its exit code: a failure is a warning, counted, and the installation goes on.
!macro Warning what command
  nsExec::ExecToLog '${command}'
  Pop $0
  ${If} $0 == 0
    !insertmacro Note "${what}: done"
  ${Else}
    IntOp $warnings $warnings + 1
    !insertmacro Note "${what}: failed ($0), a warning; the installation goes on without it"
  ${EndIf}
!macroend

; Stops the installation because a step it needs failed: .onInstFailed logs `text` and sets the
; exit status.
!macro Fail text
  StrCpy $failure "${text}"
  Abort
!macroend

; Sets rights with icacls, a step the installation needs: the rights guard the configuration file,
; which decides what the service serves. install.log records the whole call, so that what an
; installation changed can be told afterwards.
!macro Rights what arguments
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" ${arguments}'
  Pop $0
  ${If} $0 != 0
    StrCpy $failure `${what}: failed ($0): icacls ${arguments}`
    Abort
  ${EndIf}
  StrCpy $0 `${what}: done: icacls ${arguments}`
  DetailPrint $0
  Push $0
  Call Log
!macroend

; Stops the service if it runs and waits (at most 30 s) until it has stopped.
!macro StopService un
  nsExec::ExecToStack '"$SYSDIR\sc.exe" stop ${SERVICE}'
  Pop $0
  Pop $1
  StrCpy $2 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
    Pop $1
    ${If} $0 != 0  ; no such service
      ${Break}
    ${EndIf}
    ${${un}StrStr} $3 $1 "STOPPED"
    ${If} $3 != ""
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 60
      DetailPrint "The service did not stop within 30 s"
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "symbol-server needs 64-bit Windows." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  StrCpy $data_folder "$APPDATA\${PRODUCT}"
  StrCpy $warnings 0
  StrCpy $mode_logged 0
  StrCpy $start_failed 0
  StrCpy $data_folder_found 0
  ${If} ${FileExists} "$data_folder\*.*"
    StrCpy $data_folder_found 1
  ${EndIf}

  ; symbol-server installed from its MSI package: a machine has the one or the other, since each
  ; would replace the other's programs and service and leave its uninstaller to remove them.
  ; Refused as a step the installation needs (exit status 2), before anything is changed.
  System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r0) i .r1'
  ${If} $1 == 0
    Push "symbol-server ${VERSION} refused: symbol-server is installed from its MSI package $0; uninstall that first (msiexec /x $0 /qn), then run this installer"
    Call Log
    MessageBox MB_ICONSTOP "symbol-server is installed from its MSI package, and this installer does not install over it.$\r$\n$\r$\nUninstall that first (Settings > Apps, or msiexec /x $0 /qn as administrator), then run this installer; the configuration file and everything in $data_folder are kept." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  ReadRegStr $earlier_folder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $earlier_version HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $INSTDIR == ""
    ${If} $earlier_folder != ""
      StrCpy $INSTDIR $earlier_folder
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${EndIf}

  ${If} $earlier_version == ""
    StrCpy $mode install
  ${Else}
    ; 0: the same version, 1: this one is newer, 2: the installed one is.
    ${VersionCompare} "${VERSION}" $earlier_version $0
    ${If} $0 == 0
      StrCpy $mode reinstall
    ${ElseIf} $0 == 1
      StrCpy $mode upgrade
    ${Else}
      StrCpy $mode downgrade
    ${EndIf}
  ${EndIf}

  ; The service as it is found: a new installation leaves it so, unless /START asks for more.
  Call ReadServiceState
  StrCpy $service_was_running $start_now
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/START" $1
  ${IfNot} ${Errors}
    StrCpy $start_now 1
    StrCpy $start_at_boot 1
  ${EndIf}

  ${If} $mode == downgrade
    Call LogMode
    ${If} ${Cmd} `MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "symbol-server $earlier_version is installed, which is newer than this installer's ${VERSION}.$\r$\n$\r$\nInstall the older version over it? The service and its configuration file are kept." /SD IDOK IDCANCEL`
      Push "Downgrade from $earlier_version to ${VERSION}: cancelled"
      Call Log
      SetErrorLevel 1
      Abort
    ${EndIf}
    Push "Downgrade from $earlier_version to ${VERSION}: going on (the installed version is newer)"
    Call Log
  ${EndIf}
FunctionEnd

; Writes this run's first line to install.log: the version, the mode, silent or not. (A downgrade
; writes it before the directory page, so the folder has a line of its own.)
Function LogMode
  ${If} $mode_logged == 1
    Return
  ${EndIf}
  StrCpy $mode_logged 1
  StrCpy $0 ""
  ${If} $earlier_version != ""
    StrCpy $0 " of $earlier_version"
    ${If} $mode != reinstall
      StrCpy $0 " from $earlier_version"
    ${EndIf}
  ${EndIf}
  StrCpy $1 "with its window"
  ${If} ${Silent}
    StrCpy $1 "silent"
  ${EndIf}
  Push "symbol-server ${VERSION}: $mode$0, $1"
  Call Log
FunctionEnd

; Sets $service_found, and $start_now and $start_at_boot from the registered service: whether it
; runs (or is starting), and whether it starts with Windows. All 0 when there is no service.
Function ReadServiceState
  StrCpy $service_found 0
  StrCpy $start_now 0
  StrCpy $start_at_boot 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r5'
  System::Call 'advapi32::OpenServiceW(p r5, w "${SERVICE}", i ${SERVICE_QUERY_CONFIG}|${SERVICE_QUERY_STATUS}) p .r6'
  ${If} $6 P<> 0
    StrCpy $service_found 1
    ; SERVICE_STATUS: seven DWORDs, dwCurrentState second.
    System::Call '*(i, i, i, i, i, i, i) p .r7'
    System::Call 'advapi32::QueryServiceStatus(p r6, p r7) i .r0'
    System::Call '*$7(i, i .r1)'
    System::Free $7
    ${If} $0 != 0
    ${AndIf} $1 != ${SERVICE_STOPPED}
    ${AndIf} $1 != ${SERVICE_STOP_PENDING}
      StrCpy $start_now 1
    ${EndIf}
    ; QUERY_SERVICE_CONFIGW and the texts it points to, which fit in 8 KiB: dwStartType second.
    System::Alloc 8192
    Pop $7
    System::Call 'advapi32::QueryServiceConfigW(p r6, p r7, i 8192, *i .r2) i .r0'
    System::Call '*$7(i, i .r1)'
    System::Free $7
    ${If} $0 != 0
    ${AndIf} $1 == ${SERVICE_AUTO_START}
      StrCpy $start_at_boot 1
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r6)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r5)'
FunctionEnd

Section "symbol-server"
  CreateDirectory "$data_folder"
  Call LogMode
  !insertmacro Note "Installing into $INSTDIR"

  ; An earlier installation's service holds its program open: stop it, to start it again at the
  ; end if it ran. Its registration stays.
  ${If} $service_found == 1
    !insertmacro StopService ""
    ${If} $service_was_running == 1
      !insertmacro Note "Service ${SERVICE} stopped for the installation"
    ${EndIf}
  ${EndIf}

  ; A file that can't be written (a program still running, a full disk) stops the installation
  ; here, after NSIS's own message names it (AllowSkipFiles off).
  StrCpy $failure "Copying the programs into $INSTDIR: failed (the installer's details name the file)"
  SetOutPath "$INSTDIR"
  File "${STAGE}/symbol-server.exe"
  File "${STAGE}/symbol-client.exe"
  File "${STAGE}/symbol-load.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/NEWS.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Note "Programs copied into $INSTDIR"
  ; Apps & features at once, so that an installation a later step stops can still be removed.
  Call WriteUninstallEntry

  Call SetDataFolderRights
  Call WriteConfiguration

  ; The service itself: without it the installation has failed.
  ${If} $service_found == 1
    Call UpdateService
  ${Else}
    Call CreateService
  ${EndIf}
  ; The earlier folder, when /D= or the directory page chose another: the service now runs the
  ; program from the new one.
  ${If} $earlier_folder != ""
  ${AndIf} $earlier_folder != $INSTDIR
    Call RemoveEarlierFolder
  ${EndIf}

  ; The event source, so that Event Viewer finds the texts of the service's events. Without it
  ; the service still logs to its files, and its events still reach the Application log.
  ClearErrors
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\symbol-server.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  ${If} ${Errors}
    IntOp $warnings $warnings + 1
    !insertmacro Note "Event source ${SERVICE}: failed, a warning; Event Viewer won't show the texts of its events"
  ${Else}
    !insertmacro Note "Event source ${SERVICE} registered"
  ${EndIf}

  ; Clients from the network may reach this program on the ports it listens on, and no other
  ; program. An earlier installation's rules are deleted first, and the rule added afresh, since
  ; netsh would add a second one of the name (and the program may have moved).
  nsExec::ExecToStack '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${EARLIER_FIREWALL_RULE}"'
  Pop $0
  Pop $1
  nsExec::ExecToStack '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  Pop $1
  !insertmacro Warning "Firewall rule '${FIREWALL_RULE}'" \
    '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP program="$INSTDIR\symbol-server.exe" enable=yes'

  ${If} $start_now == 1
    Call StartService
  ${Else}
    !insertmacro Note "The service is registered but not started (see README.txt to turn it on)"
  ${EndIf}
  ${If} $warnings > 0
    MessageBox MB_ICONEXCLAMATION "$warnings step(s) that only add to the installation failed; the details are in $data_folder\install.log." /SD IDOK
  ${EndIf}
  ${If} $start_failed == 1
    SetErrorLevel 3
    MessageBox MB_ICONEXCLAMATION "symbol-server is installed, but the service did not start; install.log says why: $data_folder\install.log." /SD IDOK
  ${EndIf}
  StrCpy $installed 1
SectionEnd

; A step the installation needs failed (Abort, or a file that could not be written): the reason
; goes to install.log and a message, and the exit status is 2. What was done stays done; the
; service, if it was stopped for the installation, stays stopped.
Function .onInstFailed
  Push "$failure; the installation stopped there"
  Call Log
  MessageBox MB_ICONSTOP "The installation of symbol-server ${VERSION} failed:$\r$\n$failure.$\r$\n$\r$\nThe details are in $data_folder\install.log." /SD IDOK
  SetErrorLevel 2
FunctionEnd

; The entry of Apps & features.
Function WriteUninstallEntry
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "symbol-server"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "symbol-server developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\symbol-server.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
FunctionEnd

; The rights of the data folder, which holds the configuration file, which decides what the
; service serves to the network: administrators and the system alone may change anything in it.
;
; When no installation has set them (a first installation, a folder the installer makes anew, or
; one an earlier version left with ProgramData's rights), they are set for everything in it:
; every user may create folders and files in ProgramData, so the folder, or files in it, may have
; been made by another user (and an owner may always change an object's rights). Everything is
; given to Administrators and made to inherit the folder's rights alone, which are full control
; for administrators and the system, read for users; LOCAL SERVICE may then read files\ and
; modify log\. The installation records that it did (RIGHTS_SET_VALUE).
;
; After that only an administrator can have changed them, for instance to let a team write the
; files: an upgrade mends only what guards the service, the folder itself (who may add or replace
; the configuration file) and the configuration file (its own rights reset to the folder's), and
; leaves files\ and log\ and what is in them as they are.
Function SetDataFolderRights
  ReadRegStr $0 HKLM "${PRODUCT_KEY}" "${RIGHTS_SET_VALUE}"
  ${If} $0 == $data_folder
  ${AndIf} $data_folder_found == 1
    !insertmacro Rights "Owner of $data_folder: Administrators" \
      '"$data_folder" /setowner ${ADMINISTRATORS_SID} /C /Q'
    !insertmacro Rights "Rights of $data_folder: administrators and the system, read for users" \
      '"$data_folder" /inheritance:r /grant:r ${ADMINISTRATORS_SID}:(OI)(CI)F ${SYSTEM_SID}:(OI)(CI)F ${USERS_SID}:(OI)(CI)RX ${LOCAL_SERVICE_SID}:(OI)(CI)RX'
    ${If} ${FileExists} "$data_folder\${CONFIGURATION_FILE}"
      !insertmacro Rights "Owner of the configuration file: Administrators" \
        '"$data_folder\${CONFIGURATION_FILE}" /setowner ${ADMINISTRATORS_SID} /C /Q'
      !insertmacro Rights "Rights of the configuration file: the folder's alone" \
        '"$data_folder\${CONFIGURATION_FILE}" /reset /C /Q'
    ${EndIf}
    ; A service folder removed since is made again, with the rights the service needs; one that
    ; is there keeps its own.
    ${If} ${FileExists} "$data_folder\files\*.*"
      !insertmacro Note "Rights of $data_folder\files: kept as they are"
    ${Else}
      CreateDirectory "$data_folder\files"
      !insertmacro Rights "Read rights for LOCAL SERVICE on $data_folder\files" \
        '"$data_folder\files" /grant ${LOCAL_SERVICE_SID}:(OI)(CI)RX'
    ${EndIf}
    ${If} ${FileExists} "$data_folder\log\*.*"
      !insertmacro Note "Rights of $data_folder\log: kept as they are"
    ${Else}
      CreateDirectory "$data_folder\log"
      !insertmacro Rights "Modify rights for LOCAL SERVICE on $data_folder\log" \
        '"$data_folder\log" /grant ${LOCAL_SERVICE_SID}:(OI)(CI)M'
    ${EndIf}
    Return
  ${EndIf}
  !insertmacro Rights "Owner Administrators for $data_folder and all in it" \
    '"$data_folder" /setowner ${ADMINISTRATORS_SID} /T /C /Q'
  !insertmacro Rights "Rights of $data_folder and all in it reset" \
    '"$data_folder" /reset /T /C /Q'
  !insertmacro Rights "Rights of $data_folder: administrators and the system, read for users" \
    '"$data_folder" /inheritance:r /grant:r ${ADMINISTRATORS_SID}:(OI)(CI)F ${SYSTEM_SID}:(OI)(CI)F ${USERS_SID}:(OI)(CI)RX ${LOCAL_SERVICE_SID}:(OI)(CI)RX'
  ; The service's folders: it reads the files, and writes the log.
  CreateDirectory "$data_folder\files"
  CreateDirectory "$data_folder\log"
  !insertmacro Rights "Read rights for LOCAL SERVICE on $data_folder\files" \
    '"$data_folder\files" /grant ${LOCAL_SERVICE_SID}:(OI)(CI)RX'
  !insertmacro Rights "Modify rights for LOCAL SERVICE on $data_folder\log" \
    '"$data_folder\log" /grant ${LOCAL_SERVICE_SID}:(OI)(CI)M'
  WriteRegStr HKLM "${PRODUCT_KEY}" "${RIGHTS_SET_VALUE}" $data_folder
FunctionEnd

; Writes the service's configuration file, $data_folder\symbol-server.conf, from the one shipped,
; its root the service's folder of files wherever ProgramData is, unless an installation of this
; program wrote the file there already: that one may hold the administrator's edits, and is kept
; as it is. A file there that no installation wrote (any user may create one in ProgramData before
; the first installation) is not trusted: it is moved aside to symbol-server.conf.found, and the
; shipped one written. Without the file the service does not start, so a failure to write it stops
; the installation.
Function WriteConfiguration
  StrCpy $3 "$data_folder\${CONFIGURATION_FILE}"
  ReadRegStr $5 HKLM "${PRODUCT_KEY}" "ConfigurationFile"
  ${If} ${FileExists} $3
    ${If} $5 == $3
      !insertmacro Note "Configuration file $3: kept as it is"
      Return
    ${EndIf}
    Delete "$3.found"
    Rename $3 "$3.found"
    !insertmacro Note "Configuration file $3: found there, written by no installation of symbol-server, so not trusted: moved to $3.found"
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${CONFIGURATION_FILE}" "${CONFIGURATION}"
  ClearErrors
  FileOpen $0 "$PLUGINSDIR\${CONFIGURATION_FILE}" r
  FileOpen $1 "$3.new" w
  ${If} ${Errors}
    !insertmacro Fail "Configuration file $3: can't be written, and the service won't start without it"
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $0 $2
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${StrRep} $2 $2 "@ROOT@" "$data_folder\files"
    FileWrite $1 $2
  ${Loop}
  FileClose $0
  FileClose $1
  ; Renamed once whole, so that an installation cut short leaves no half file to be kept.
  ClearErrors
  Rename "$3.new" $3
  ${If} ${Errors}
    !insertmacro Fail "Configuration file $3: can't be written, and the service won't start without it"
  ${EndIf}
  WriteRegStr HKLM "${PRODUCT_KEY}" "ConfigurationFile" $3
  !insertmacro Note "Configuration file $3: written"
FunctionEnd

; Registers the service anew: LOCAL SERVICE, manual start or (with /START) automatic, its
; description and recovery. Aborts the installation when it can't be registered.
Function CreateService
  StrCpy $4 demand
  ${If} $start_at_boot == 1
    StrCpy $4 auto
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\symbol-server.exe\"" start= $4 obj= "NT AUTHORITY\LocalService" DisplayName= "Symbol server"'
  Pop $0
  ${If} $0 != 0
    !insertmacro Fail "Registering the service ${SERVICE}: failed (sc create: $0)"
  ${EndIf}
  !insertmacro Note "Service ${SERVICE} registered (LOCAL SERVICE, start=$4)"
  !insertmacro Warning "Service description" \
    '"$SYSDIR\sc.exe" description ${SERVICE} "Tells each TCP client how often one byte occurs in a file of the folder it serves, as %ProgramData%\symbol-server\symbol-server.conf says."'
  Call SetRecovery
FunctionEnd

; Points the registered service at this installation's program, and with /START sets it to start
; with Windows; everything else stays as the administrator left it (start type, account,
; description, recovery, dependencies), since the service is changed in place, never deleted and
; registered again. Aborts the installation when the change is refused.
Function UpdateService
  StrCpy $7 ${SERVICE_NO_CHANGE}
  StrCpy $4 "start type kept"
  ${If} $start_at_boot == 1
    StrCpy $7 ${SERVICE_AUTO_START}
    StrCpy $4 "starts with Windows"
  ${EndIf}
  StrCpy $8 '"$INSTDIR\symbol-server.exe"'
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r5'
  System::Call 'advapi32::OpenServiceW(p r5, w "${SERVICE}", i ${SERVICE_CHANGE_CONFIG}) p .r6'
  ; Service type, start type, error control, binary path, load order group, tag, dependencies,
  ; account, password, display name: a null text or SERVICE_NO_CHANGE keeps what is there.
  System::Call 'advapi32::ChangeServiceConfigW(p r6, i ${SERVICE_NO_CHANGE}, i r7, i ${SERVICE_NO_CHANGE}, w r8, p 0, p 0, p 0, p 0, p 0, p 0) i .r0 ?e'
  Pop $1
  System::Call 'advapi32::CloseServiceHandle(p r6)'
  System::Call 'advapi32::CloseServiceHandle(p r5)'
  ${If} $0 == 0
    !insertmacro Fail "Pointing the service at $INSTDIR\symbol-server.exe: failed (ChangeServiceConfigW: $1)"
  ${EndIf}
  !insertmacro Note "Service ${SERVICE} kept as it was ($4), its program now $INSTDIR\symbol-server.exe"
FunctionEnd

; Removes the files an earlier installation put into $earlier_folder, and the folder if nothing
; else is left in it: the installation has moved to $INSTDIR.
Function RemoveEarlierFolder
  Delete "$earlier_folder\symbol-server.exe"
  Delete "$earlier_folder\symbol-client.exe"
  Delete "$earlier_folder\symbol-load.exe"
  Delete "$earlier_folder\README.txt"
  Delete "$earlier_folder\NEWS.txt"
  Delete "$earlier_folder\LICENSE.txt"
  Delete "$earlier_folder\uninstall.exe"
  RMDir "$earlier_folder"
  ${If} ${FileExists} "$earlier_folder\*.*"
    !insertmacro Note "Moved from $earlier_folder; kept that folder, which holds files of no installation"
  ${Else}
    !insertmacro Note "Moved from $earlier_folder, which is removed"
  ${EndIf}
FunctionEnd

; Sets the service's start type to $0 (SERVICE_AUTO_START or SERVICE_DEMAND_START), and nothing
; else; pushes "done" or the reason it failed.
Function SetStartType
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r5'
  System::Call 'advapi32::OpenServiceW(p r5, w "${SERVICE}", i ${SERVICE_CHANGE_CONFIG}) p .r6'
  System::Call 'advapi32::ChangeServiceConfigW(p r6, i ${SERVICE_NO_CHANGE}, i r0, i ${SERVICE_NO_CHANGE}, p 0, p 0, p 0, p 0, p 0, p 0, p 0) i .r1 ?e'
  Pop $2
  System::Call 'advapi32::CloseServiceHandle(p r6)'
  System::Call 'advapi32::CloseServiceHandle(p r5)'
  ${If} $1 == 0
    Push "failed ($2)"
  ${Else}
    Push done
  ${EndIf}
FunctionEnd

; The last page: whether the service runs now and starts with Windows, both boxes set as the
; service is after the installation (as it was found, or as /START asked). Leaving the page makes
; the service so.
Function ServicePageShow
  ${If} $installed != 1
    Abort
  ${EndIf}
  Call ReadServiceState
  ${If} $service_found != 1
    Abort
  ${EndIf}
  ; Nothing on this page can be undone by going back or cancelling: the installation is done.
  GetDlgItem $0 $HWNDPARENT 2
  EnableWindow $0 0
  GetDlgItem $0 $HWNDPARENT 3
  EnableWindow $0 0
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Finish"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 36u "symbol-server ${VERSION} is installed in $INSTDIR.$\r$\n$\r$\nThe service symbol-server answers clients on the network about the files in $data_folder\files, as $data_folder\${CONFIGURATION_FILE} says."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Start the service now"
  Pop $start_now_box
  ${If} $start_now == 1
    ${NSD_Check} $start_now_box
  ${EndIf}
  ${NSD_CreateCheckbox} 0 60u 100% 12u "Start it with Windows"
  Pop $start_at_boot_box
  ${If} $start_at_boot == 1
    ${NSD_Check} $start_at_boot_box
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ServicePageLeave
  StrCpy $9 $warnings
  StrCpy $1 ""
  ${NSD_GetState} $start_at_boot_box $R1
  ${If} $R1 == ${BST_CHECKED}
  ${AndIf} $start_at_boot != 1
    StrCpy $0 ${SERVICE_AUTO_START}
    Call SetStartType
    Pop $1
    !insertmacro Note "The service starts with Windows: $1"
  ${ElseIf} $R1 != ${BST_CHECKED}
  ${AndIf} $start_at_boot == 1
    StrCpy $0 ${SERVICE_DEMAND_START}
    Call SetStartType
    Pop $1
    !insertmacro Note "The service no longer starts with Windows: $1"
  ${EndIf}
  ${If} $1 != done
  ${AndIf} $1 != ""
    IntOp $warnings $warnings + 1
  ${EndIf}
  ${NSD_GetState} $start_now_box $R1
  ${If} $R1 == ${BST_CHECKED}
  ${AndIf} $start_now != 1
    Call StartService
  ${ElseIf} $R1 != ${BST_CHECKED}
  ${AndIf} $start_now == 1
    !insertmacro StopService ""
    !insertmacro Note "The service is stopped, as asked on the last page"
  ${EndIf}
  ${If} $start_failed == 1
    SetErrorLevel 3
    MessageBox MB_ICONEXCLAMATION "The service did not start; install.log says why: $data_folder\install.log."
  ${ElseIf} $warnings > $9
    MessageBox MB_ICONEXCLAMATION "The service could not be set as asked; the details are in $data_folder\install.log."
  ${EndIf}
FunctionEnd

; Sets $R7 to the service's current state (SERVICE_RUNNING, SERVICE_STOPPED, ...; 0 when it can't
; be asked), $R8 to its exit code and $R9 to its own exit code.
Function QueryService
  StrCpy $R7 0
  StrCpy $R8 0
  StrCpy $R9 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r5'
  System::Call 'advapi32::OpenServiceW(p r5, w "${SERVICE}", i ${SERVICE_QUERY_STATUS}) p .r6'
  ${If} $6 P<> 0
    ; SERVICE_STATUS: seven DWORDs, dwCurrentState second, dwWin32ExitCode and
    ; dwServiceSpecificExitCode fourth and fifth.
    System::Call '*(i, i, i, i, i, i, i) p .r7'
    System::Call 'advapi32::QueryServiceStatus(p r6, p r7) i .r0'
    ${If} $0 != 0
      System::Call '*$7(i, i .R7, i, i .R8, i .R9)'
    ${EndIf}
    System::Free $7
    System::Call 'advapi32::CloseServiceHandle(p r6)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r5)'
FunctionEnd

; Starts the service and waits, 30 s at most, until it runs: it reports running only once it
; listens on every address of its configuration. When it stops instead, or is still starting after
; 30 s, $start_failed is 1 and install.log quotes what the service's log says of this start.
Function StartService
  Call NewestServiceLog
  StrCpy $log_before $R0
  StrCpy $log_size_before $R1
  nsExec::ExecToStack '"$SYSDIR\sc.exe" start ${SERVICE}'
  Pop $0
  Pop $1
  ; 1056, ERROR_SERVICE_ALREADY_RUNNING: it runs, as it was asked to.
  ${If} $0 != 0
  ${AndIf} $0 != 1056
    StrCpy $start_failed 1
    !insertmacro Note "Starting the service: failed (sc start: $0)"
    Return
  ${EndIf}
  StrCpy $2 0
  ${Do}
    Call QueryService
    ${If} $R7 == ${SERVICE_RUNNING}
      !insertmacro Note "Starting the service: done, it runs"
      Return
    ${EndIf}
    ${If} $R7 == ${SERVICE_STOPPED}
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 60
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  StrCpy $start_failed 1
  ${If} $R7 == ${SERVICE_STOPPED}
    !insertmacro Note "Starting the service: failed: it stopped (exit code $R8, its own $R9)"
  ${Else}
    !insertmacro Note "Starting the service: failed: it does not run 30 s after its start"
  ${EndIf}
  Call QuoteServiceLog
FunctionEnd

; Sets $R0 to the name of the newest of the service's log files ("" when there is none) and $R1 to
; its size. The names, symbol-server-YYYYMMDD-NNN.log, order by day, then by number.
Function NewestServiceLog
  StrCpy $R0 ""
  StrCpy $R1 0
  StrCpy $R2 0  ; the newest day and number so far
  StrCpy $R3 0
  FindFirst $R4 $R5 "$data_folder\log\${SERVICE}-*.log"
  ${DoWhile} $R5 != ""
    StrCpy $R6 $R5 8 14
    StrCpy $R7 $R5 -4 23
    ; Without leading zeros, which NSIS would read as an octal number.
    ${Do}
      StrCpy $R8 $R7 1
      ${If} $R8 != "0"
        ${Break}
      ${EndIf}
      StrCpy $R7 $R7 "" 1
    ${Loop}
    StrCpy $R8 0
    ${If} $R6 > $R2
      StrCpy $R8 1
    ${ElseIf} $R6 = $R2
    ${AndIf} $R7 > $R3
      StrCpy $R8 1
    ${EndIf}
    ${If} $R8 == 1
      StrCpy $R0 $R5
      StrCpy $R2 $R6
      StrCpy $R3 $R7
    ${EndIf}
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4
  ${If} $R0 != ""
    ClearErrors
    FileOpen $R4 "$data_folder\log\$R0" r
    ${IfNot} ${Errors}
      FileSeek $R4 0 END $R1
      FileClose $R4
    ${EndIf}
  ${EndIf}
FunctionEnd

; Copies into install.log what the service's log gained since StartService began (its first 12
; lines: a refused start says why right after its first line), each as "The service's log: LINE".
Function QuoteServiceLog
  Call NewestServiceLog
  StrCpy $R2 0
  ${If} $R0 == $log_before
    StrCpy $R2 $log_size_before
  ${EndIf}
  ${If} $R0 == ""
  ${OrIf} $R1 == $R2
    !insertmacro Note "The service's log has nothing of this start; the Application event log may"
    Return
  ${EndIf}
  ClearErrors
  FileOpen $R4 "$data_folder\log\$R0" r
  ${If} ${Errors}
    !insertmacro Note "The service's log $data_folder\log\$R0 can't be read"
    Return
  ${EndIf}
  FileSeek $R4 $R2 SET
  StrCpy $R3 0
  ${Do}
    ClearErrors
    FileRead $R4 $R5
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ; The line without its CR LF.
    ${Do}
      StrCpy $R6 $R5 1 -1
      ${If} $R6 != "$\r"
      ${AndIf} $R6 != "$\n"
        ${Break}
      ${EndIf}
      StrCpy $R5 $R5 -1
    ${Loop}
    IntOp $R3 $R3 + 1
    ${If} $R3 > 12
      !insertmacro Note "The service's log: ... (the rest in $data_folder\log\$R0)"
      ${Break}
    ${EndIf}
    !insertmacro Note "The service's log: $R5"
  ${Loop}
  FileClose $R4
FunctionEnd

; Recovery: restart 5 s after any end that was not a stop asked for, the end of a start-up that
; failed or of an accept loop included (FailureActionsOnNonCrashFailures), as systemd's
; Restart=always does. Set with ChangeServiceConfig2W, and read back with QueryServiceConfig2W:
; wine takes the actions without keeping them, and refuses the flag (ERROR_INVALID_LEVEL, 124).
Function SetRecovery
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 0x0001) p .r5'  ; SC_MANAGER_CONNECT
  ; SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG
  System::Call 'advapi32::OpenServiceW(p r5, w "${SERVICE}", i 0x0003) p .r6'
  ; Three SC_ACTIONs {Type, Delay}: SC_ACTION_RESTART (1) after 5000 ms.
  System::Call '*(i 1, i 5000, i 1, i 5000, i 1, i 5000) p .r7'
  ; SERVICE_FAILURE_ACTIONSW: dwResetPeriod (a day, in s), lpRebootMsg, lpCommand, cActions,
  ; lpsaActions; the padding after each DWORD that a pointer follows is written out.
  System::Call '*(i 86400, i 0, p 0, p 0, i 3, i 0, p r7) p .r8'
  System::Call 'advapi32::ChangeServiceConfig2W(p r6, i 2, p r8) i .r0 ?e'  ; FAILURE_ACTIONS
  Pop $1
  System::Free $8
  System::Free $7
  ; What the manager keeps: cActions of the SERVICE_FAILURE_ACTIONSW it gives back.
  StrCpy $3 0
  System::Alloc 4096
  Pop $7
  System::Call 'advapi32::QueryServiceConfig2W(p r6, i 2, p r7, i 4096, *i .r8) i .r2'
  ${If} $2 != 0
    System::Call '*$7(i, i, p, p, i .r3)'
  ${EndIf}
  System::Free $7
  ${If} $0 == 0
    StrCpy $1 "failed ($1)"
  ${ElseIf} $3 != 3
    StrCpy $1 "not kept by the service manager"
  ${Else}
    StrCpy $1 "done"
  ${EndIf}
  ; SERVICE_FAILURE_ACTIONS_FLAG: fFailureActionsOnNonCrashFailures.
  System::Call '*(i 1) p .r9'
  System::Call 'advapi32::ChangeServiceConfig2W(p r6, i 4, p r9) i .r2 ?e'  ; FAILURE_ACTIONS_FLAG
  Pop $3
  System::Free $9
  ${If} $2 == 0
    StrCpy $3 "failed ($3)"
  ${Else}
    StrCpy $3 "done"
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r6)'
  System::Call 'advapi32::CloseServiceHandle(p r5)'
  StrCpy $4 ""
  ${If} $1 != "done"
  ${OrIf} $3 != "done"
    IntOp $warnings $warnings + 1
    StrCpy $4 " (a warning)"
  ${EndIf}
  !insertmacro Note "Service recovery, restart after 5 s: $1; also after a failure that is not a crash: $3$4"
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $data_folder "$APPDATA\${PRODUCT}"
FunctionEnd

; A silent uninstall (/S) returns at once: NSIS copies the uninstaller to a temporary folder and
; runs the copy, which does the work. `uninstall.exe /S _?=FOLDER` runs in place and returns when
; done, but can't delete itself or its folder (README.txt shows both forms).
Section "Uninstall"
  DetailPrint "symbol-server: uninstalling from $INSTDIR"
  StrCpy $0 "with its window"
  ${If} ${Silent}
    StrCpy $0 "silent"
  ${EndIf}
  Push "symbol-server ${VERSION}: uninstall, $0, from $INSTDIR"
  Call un.Log
  !insertmacro StopService "Un"
  nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
  Pop $0
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  Delete "$INSTDIR\symbol-server.exe"
  Delete "$INSTDIR\symbol-client.exe"
  Delete "$INSTDIR\symbol-load.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\NEWS.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DetailPrint "Kept: $data_folder (the service's configuration file, files and logs); remove it by hand if they are not wanted."
  Push "symbol-server uninstalled; kept $data_folder"
  Call un.Log
SectionEnd
