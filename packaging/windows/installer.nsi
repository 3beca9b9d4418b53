; The Windows installer of symbol-server, built by `cmake --build --preset windows --target
; installer` with NSIS (makensis), which defines VERSION, STAGE (the folder of the files to install),
; CONFIGURATION (the service's configuration file as shipped, with CR LF line ends) and OUTFILE.
; 64-bit: the programs and the installer run as 64-bit processes and install under "Program Files",
; not "Program Files (x86)".
;
; What it does, in this order: stops an earlier installation's service; copies the programs,
; README.txt and LICENSE.txt; makes %ProgramData%\symbol-server\files and ...\log with the rights
; LOCAL SERVICE needs; writes the service's configuration file ...\symbol-server.conf where there is
; none (an administrator's edits survive every new installation, and the uninstall); registers the
; service (LOCAL SERVICE, manual start, a description, restart
; after 5 s on any failure), its event source and a firewall rule; adds the uninstaller to Apps &
; features. Steps that only add to the installation (rights, description, recovery, firewall) never
; fail it: each failure is shown and written to %ProgramData%\symbol-server\install.log.
;
; Command line: /S installs silently; /START (with or without /S) also sets the service to start
; at boot and starts it now; /D=FOLDER (last) installs into FOLDER.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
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
; The SIDs of Administrators, SYSTEM and Users, which icacls takes in every language of Windows.
!define ADMINISTRATORS_SID "*S-1-5-32-544"
!define SYSTEM_SID "*S-1-5-18"
!define USERS_SID "*S-1-5-32-545"
; LOCAL SERVICE by its SID, which icacls takes in every language of Windows.
!define LOCAL_SERVICE_SID "*S-1-5-19"

Name "symbol-server ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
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
UninstPage uninstConfirm
UninstPage instfiles

Var data_folder      ; %ProgramData%\symbol-server
Var failed_steps     ; how many steps that may fail did

; Shows `text` in the details and appends it to install.log in the data folder.
!macro Note text
  DetailPrint "${text}"
  Push "${text}"
  Call Log
!macroend

Function Log
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 "$data_folder\install.log" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    FileWrite $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Runs `command` (a whole command line) and notes its exit code; a step that failed is counted,
; never fatal.
!macro Step what command
  nsExec::ExecToLog '${command}'
  Pop $0
  ${If} $0 == 0
    !insertmacro Note "${what}: done"
  ${Else}
    IntOp $failed_steps $failed_steps + 1
    !insertmacro Note "${what}: failed ($0); the installation goes on without it"
  ${EndIf}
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
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  StrCpy $data_folder "$APPDATA\${PRODUCT}"
  StrCpy $failed_steps 0
FunctionEnd

Section "symbol-server"
  CreateDirectory "$data_folder"
  !insertmacro Note "symbol-server ${VERSION}: installing into $INSTDIR"

  ; An earlier installation's service holds its program open: stop it and register it anew.
  !insertmacro StopService ""
  nsExec::ExecToStack '"$SYSDIR\sc.exe" delete ${SERVICE}'
  Pop $0
  Pop $1

  SetOutPath "$INSTDIR"
  File "${STAGE}/symbol-server.exe"
  File "${STAGE}/symbol-client.exe"
  File "${STAGE}/symbol-load.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The data folder holds the configuration file, which decides what the service serves to the
  ; network: administrators and the system alone may change anything in it. Every user may create
  ; folders and files in ProgramData, so the folder, or files in it, may have been made by another
  ; user before this installation (and an owner may always change an object's rights): everything
  ; in it is given to Administrators and made to inherit the folder's rights alone, which are
  ; full control for administrators and the system, read for users.
  !insertmacro Step "Owner Administrators for $data_folder and all in it" \
    '"$SYSDIR\icacls.exe" "$data_folder" /setowner ${ADMINISTRATORS_SID} /T /C /Q'
  !insertmacro Step "Rights of $data_folder and all in it reset" \
    '"$SYSDIR\icacls.exe" "$data_folder" /reset /T /C /Q'
  !insertmacro Step "Rights of $data_folder: administrators and the system, read for users" \
    '"$SYSDIR\icacls.exe" "$data_folder" /inheritance:r /grant:r ${ADMINISTRATORS_SID}:(OI)(CI)F ${SYSTEM_SID}:(OI)(CI)F ${USERS_SID}:(OI)(CI)RX ${LOCAL_SERVICE_SID}:(OI)(CI)RX'

  ; The service's folders: it reads the files, and writes the log.
  CreateDirectory "$data_folder\files"
  CreateDirectory "$data_folder\log"
  !insertmacro Step "Read rights for LOCAL SERVICE on $data_folder\files" \
    '"$SYSDIR\icacls.exe" "$data_folder\files" /grant ${LOCAL_SERVICE_SID}:(OI)(CI)RX'
  !insertmacro Step "Modify rights for LOCAL SERVICE on $data_folder\log" \
    '"$SYSDIR\icacls.exe" "$data_folder\log" /grant ${LOCAL_SERVICE_SID}:(OI)(CI)M'
  Call WriteConfiguration

  ; The service itself: without it the installation has failed.
  Call StartType
  Pop $4
  nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\symbol-server.exe\"" start= $4 obj= "NT AUTHORITY\LocalService" DisplayName= "Symbol server"'
  Pop $0
  ${If} $0 != 0
    !insertmacro Note "Registering the service failed ($0)"
    MessageBox MB_ICONSTOP "The service symbol-server could not be registered (sc create: $0). See $data_folder\install.log." /SD IDOK
    Abort
  ${EndIf}
  !insertmacro Note "Service ${SERVICE} registered (LOCAL SERVICE, start=$4)"
  !insertmacro Step "Service description" \
    '"$SYSDIR\sc.exe" description ${SERVICE} "Tells each TCP client on port 666 how often one byte occurs in a file of %ProgramData%\symbol-server\files."'
  Call SetRecovery

  ; The event source, so that Event Viewer finds the texts of the service's events.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\symbol-server.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  !insertmacro Note "Event source ${SERVICE} registered"

  ; Clients from the network may reach this program on the ports it listens on, and no other
  ; program. An earlier installation's rule goes first: netsh would add a second one of the name.
  nsExec::ExecToStack '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${EARLIER_FIREWALL_RULE}"'
  Pop $0
  Pop $1
  nsExec::ExecToStack '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  Pop $1
  !insertmacro Step "Firewall rule '${FIREWALL_RULE}'" \
    '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP program="$INSTDIR\symbol-server.exe" enable=yes'

  ; Apps & features.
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

  ${If} $4 == auto
    !insertmacro Step "Starting the service" '"$SYSDIR\sc.exe" start ${SERVICE}'
  ${Else}
    !insertmacro Note "The service is registered but not started (see README.txt to turn it on)"
  ${EndIf}
  ${If} $failed_steps > 0
    MessageBox MB_ICONEXCLAMATION "$failed_steps step(s) of the installation failed; the details are in $data_folder\install.log." /SD IDOK
  ${EndIf}
SectionEnd

; Writes the service's configuration file, $data_folder\symbol-server.conf, from the one shipped,
; its root the service's folder of files wherever ProgramData is, unless an installation of this
; program wrote the file there already: that one may hold the administrator's edits, and is kept
; as it is. A file there that no installation wrote (any user may create one in ProgramData before
; the first installation) is not trusted: it is moved aside to symbol-server.conf.found, and the
; shipped one written. Without the file the service does not start, so a failure to write it is a
; step that failed.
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
    IntOp $failed_steps $failed_steps + 1
    !insertmacro Note "Configuration file $3: can't be written; the service won't start without it"
    Return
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
  Rename "$3.new" $3
  WriteRegStr HKLM "${PRODUCT_KEY}" "ConfigurationFile" $3
  !insertmacro Note "Configuration file $3: written"
FunctionEnd

; Pushes the service's start type: auto with /START on the command line, else demand (manual).
Function StartType
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/START" $1
  ${If} ${Errors}
    Push demand
  ${Else}
    Push auto
  ${EndIf}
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
  ${If} $1 != "done"
  ${OrIf} $3 != "done"
    IntOp $failed_steps $failed_steps + 1
  ${EndIf}
  !insertmacro Note "Service recovery, restart after 5 s: $1; also after a failure that is not a crash: $3"
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $data_folder "$APPDATA\${PRODUCT}"
FunctionEnd

Function un.Log
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 "$data_folder\install.log" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    FileWrite $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "Uninstall"
  DetailPrint "symbol-server: uninstalling from $INSTDIR"
  Push "symbol-server ${VERSION}: uninstalling from $INSTDIR"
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
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DetailPrint "Kept: $data_folder (the service's configuration file, files and logs); remove it by hand if they are not wanted."
  Push "symbol-server uninstalled; kept $data_folder"
  Call un.Log
SectionEnd
