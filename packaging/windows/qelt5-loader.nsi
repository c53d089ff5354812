; The Windows installer of the QELT5 firmware loader: for all users under Program Files (or a
; folder of the administrator's choosing, given the same rights), or for the operator alone under
; the user's own programs folder (no administrator needed); Start-menu entries, a firmware folder
; the operator can write, an entry in the installed programs, and an uninstaller that keeps
; settings and firmware.
;
; Plug-ins: each is unpacked into a temporary folder at run time, and Debian's NSIS 3.08 lacks
; upstream's later fixes for that folder when an installer runs as SYSTEM or silently. So none is
; used where the installer can do without: the folder's rights are set by icacls.exe through
; ExecWait (not nsExec), the size in the installed programs is summed here (not by FileFunc's
; GetSize, which calls System). These four stay, each where it is used says more:
;   UserInfo   MultiUser.nsh's account check: whether a per-machine install is possible at all,
;              so that a standard user gets the per-user install without an elevation prompt he
;              cannot answer; and /AllUsers refused without rights before MultiUser's box.
;   nsDialogs  MultiUser.nsh's page (for every user, or the operator alone) and MUI2's finish
;              page, which says where the firmware folder is. A per-user choice made without
;              that page could only come from the command line, which an operator who
;              double-clicks never sees.
;   LangDLL    MUI2's language chooser at start (the loader's five languages).
;   System     OpenMutexW: the only way to see a QELT5 program running in another session, or
;              qelt5-update.exe, which has no window (see RUNNING_CHECK); MultiUser's page also
;              calls it for the user's name.
; The build fails if any other plug-in is called (see CMakeLists.txt and plugin_check.cmake).
; The Windows build's `installer` target runs makensis on it and defines VERSION (the CMake
; project's, "1.07") and VERSION_QUAD ("1.7.0.0"), PRODUCT, PUBLISHER and COPYRIGHT (the programs'
; own version resource says the same), BIN (the programs, already stripped, and the panel resource
; file), NOTES (README.txt, copyright.txt, DriverUSB.txt), ICON (the window's) and OUTFILE.
;
; Command line (besides NSIS's own /S and /D=FOLDER):
;   /CurrentUser      install for the operator alone (the default without administrator rights)
;   /AllUsers         install for every user (needs an administrator)
;   /AllowDowngrade   under /S, replace a newer installed version (asked for otherwise)
; Exit status: 0 done; 1 cancelled; 2 stopped by NSIS; 3 a QELT5 program is running (nothing was
; changed); 4 a newer version is installed (nothing was changed); 5 the installed version could not
; be removed, or (uninstaller) some files could not be removed; 6 /AllUsers without administrator
; rights.

Unicode true
; 64-bit stub: a 32-bit installer does not start under a 64-bit-only Wine, and the programs it
; installs are 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define /ifndef PRODUCT "QELT5 Firmware Loader"
!define /ifndef PUBLISHER "QELT5 loader developers"
!define /ifndef COPYRIGHT "Copyright 2026 ${PUBLISHER}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qelt5-loader"
!define FIRMWARE_FOLDER "QELT5 Firmware"
!define PROMPT_SHORTCUT "${PRODUCT} - qelt5-update.lnk"
; The programs hold this mutex while they run, in the global namespace (every session) and in the
; session's own (see the programs' running mark).
!define RUNNING_MUTEX "QELT5FirmwareLoaderRunning"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; No InstallDir: the kind of install gives the folder, unless /D= named one.

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

Var FirmwareDir
Var InstalledVersion
Var InstalledDir
Var LeftBehind
Var CommandLineDir
Var OwnEntry  ; uninstaller: 0 no entry names its folder, 1 the user's does, 2 the machine's does

; ---------------------------------------------------------------------------------------------
; Per-user or per-machine install (MultiUser.nsh).
; "Highest": an administrator is asked to elevate and may choose either; a standard user runs
; unelevated and gets the per-user install, without a prompt he cannot answer.
; MultiUser.nsh asks the UserInfo plug-in for the account type: it is the only way NSIS has to know
; whether a per-machine install is possible before trying one, so the plug-in stays.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!define MULTIUSER_INSTALLMODE_FUNCTION InstallModeChosen
; An administrator who installed for himself alone is offered that again (the per-machine entry,
; when there is one too, wins).
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_FUNCTIONQUIT QuitNoAllUsers
!define MULTIUSER_INIT_un.FUNCTIONQUIT un.QuitNoAllUsers
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "$(AllUsersNotPossible)"
!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

; An update goes where the operator put the previous version of the same kind of install.
Function InstallModeChosen
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function QuitNoAllUsers
  SetErrorLevel 6
  Quit
FunctionEnd

Function un.QuitNoAllUsers
  SetErrorLevel 6
  Quit
FunctionEnd

; ---------------------------------------------------------------------------------------------
; Pages.
!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_LANGDLL_WINDOWTITLE "$(LangDllTitle)"
!define MUI_LANGDLL_INFO "$(LangDllInfo)"
; The finish page offers neither to run the window nor to open README.txt: whatever the installer
; starts runs as the account it runs as, elevated for an administrator even when he installs for
; himself alone, and an administrator's window (its folder chooser can start any program) or
; Notepad is not to be left to the operator. Starting them unelevated needs one more plug-in (UAC,
; StdUtils' ExecShellAsUser), or explorer.exe's undocumented way of starting what it is given in
; the signed-in user's shell, which fails where Explorer is not that shell. The page says where the
; firmware folder is, and that the Start-menu entry opens the loader on it.
!define MUI_FINISHPAGE_TEXT "$(FinishFirmware)"
!define MUI_FINISHPAGE_TEXT_LARGE
!insertmacro MUI_PAGE_LICENSE "${NOTES}\copyright.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; ---------------------------------------------------------------------------------------------
; Languages: the loader's five. The chooser's first choice is Windows' own language (English when
; none fits); the uninstaller speaks the one chosen at install (InstallerLanguage in the entry).
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Italian"
!addincludedir "${__FILEDIR__}"
!include "messages.nsh"

; ---------------------------------------------------------------------------------------------
; A running copy: the programs' named mutex. Only the System plug-in can ask Windows for a mutex;
; FindWindow, which needs no plug-in, would see only the window of this desktop, never
; qelt5-update.exe (no window) nor a copy in another user's session, whose files a per-machine
; install would replace just the same. A mutex another user made may be refused to us (access
; denied): it exists all the same.
; A per-machine install looks in every session; a per-user one only in this session, so that other
; users' copies never hold it up.
!macro RUNNING_CHECK UN
Function ${UN}IsProgramRunning
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $1 "Global\${RUNNING_MUTEX}"
  ${Else}
    StrCpy $1 "Local\${RUNNING_MUTEX}"
  ${EndIf}
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w r1) p.r0 ?e'
  Pop $2
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $0 1
  ${ElseIf} $2 = 5
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; Interactively, until the operator closed the program or gave up; under /S, at once. Changes
; nothing before it returns.
Function ${UN}WaitUntilNotRunning
  again:
  Call ${UN}IsProgramRunning
  ${If} $0 = 0
    Return
  ${EndIf}
  ${If} ${Silent}
    SetErrorLevel 3
    Quit
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" IDRETRY again
  SetErrorLevel 3
  Quit
FunctionEnd
!macroend
!insertmacro RUNNING_CHECK ""
!insertmacro RUNNING_CHECK "un."

; MultiUser.nsh refuses /AllUsers without administrator rights with a message box that it shows
; under /S too, where nobody can answer it: refused here first, quietly under /S.
!macro REFUSE_ALLUSERS_WITHOUT_RIGHTS UN
  ${${UN}GetParameters} $0
  ClearErrors
  ${${UN}GetOptions} $0 "/AllUsers" $1
  ${IfNot} ${Errors}
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
    ${AndIf} $1 != "Power"
      MessageBox MB_OK|MB_ICONSTOP "$(AllUsersNotPossible)" /SD IDOK
      SetErrorLevel 6
      Quit
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  ; Before .onInit, $INSTDIR holds only what /D= said; the kind of install would replace it.
  StrCpy $CommandLineDir $INSTDIR
  !insertmacro MUI_LANGDLL_DISPLAY
  !insertmacro REFUSE_ALLUSERS_WITHOUT_RIGHTS ""
  !insertmacro MULTIUSER_INIT
  ${If} $CommandLineDir != ""
    StrCpy $INSTDIR $CommandLineDir
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; Upgrade and downgrade: what an installed version (of the same kind of install) put down goes
; first, by its own uninstaller, which keeps the settings and the firmware folder. Nothing changes
; before every question is answered.
Function RemoveInstalledVersion
  ReadRegStr $InstalledVersion SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $InstalledDir SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $InstalledVersion != ""
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
    ${If} $0 = 1
      ${If} ${Silent}
        ${GetParameters} $1
        ClearErrors
        ${GetOptions} $1 "/AllowDowngrade" $2
        ${If} ${Errors}
          SetErrorLevel 4
          Quit
        ${EndIf}
      ${Else}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(Downgrade)" IDYES downgrade
        SetErrorLevel 4
        Quit
        downgrade:
      ${EndIf}
    ${EndIf}
  ${EndIf}
  again:
  Call WaitUntilNotRunning
  ${If} $InstalledDir != ""
  ${AndIf} ${FileExists} "$InstalledDir\uninstall.exe"
    DetailPrint "$(RemovingInstalled)"
    ; _?= runs it in place, so that ExecWait waits for it; it cannot remove itself from there.
    ClearErrors
    ExecWait '"$InstalledDir\uninstall.exe" /S _?=$InstalledDir' $0
    ; A copy started since, which the uninstaller saw: it changed nothing.
    ${If} $0 = 3
      ${If} ${Silent}
        SetErrorLevel 3
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" IDRETRY again
      SetErrorLevel 3
      Quit
    ${EndIf}
    ${If} ${Errors}
    ${OrIf} $0 <> 0
      MessageBox MB_OK|MB_ICONSTOP "$(InstalledNotRemoved)" /SD IDOK
      SetErrorLevel 5
      Quit
    ${EndIf}
    Delete "$InstalledDir\uninstall.exe"
    RMDir "$InstalledDir"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; A per-machine install's folder may be changed by administrators (and the system) only, and read
; and run by every user, whatever folder was chosen, as under Program Files. A folder such as
; C:\QELT5 would otherwise inherit its parent's rights, which let every signed-in user modify it:
; anyone could then replace uninstall.exe, which runs elevated, or the programs, and the settings
; written beside them would be everyone's. First the owner of the folder and of anything already in
; it becomes the Administrators group, so that whoever made the folder beforehand cannot give the
; rights back; then every right given inside it is dropped; then the folder keeps only these, which
; all it holds inherits. Groups by their SIDs, which are the same in every language of Windows:
; S-1-5-32-544 Administrators, S-1-5-18 SYSTEM, S-1-5-32-545 Users, S-1-15-2-1 all application
; packages. icacls.exe by ExecWait: no plug-in. A per-user install's folder is left as it is: the
; user's own, under his profile.
!macro RUN_ICACLS ARGUMENTS
  StrCpy $0 "not started"
  ExecWait '"$SYSDIR\icacls.exe" "$INSTDIR" ${ARGUMENTS}' $0
  StrCmp $0 "0" +4
    DetailPrint "icacls.exe ${ARGUMENTS}: $0"
    MessageBox MB_OK|MB_ICONSTOP "$(FolderRightsFailed)" /SD IDOK
    Abort
!macroend

!macro RESTRICT_TO_ADMINISTRATORS
  !insertmacro RUN_ICACLS "/setowner *S-1-5-32-544 /T /C /Q"
  !insertmacro RUN_ICACLS "/reset /T /C /Q"
  !insertmacro RUN_ICACLS "/inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX *S-1-15-2-1:(OI)(CI)RX /C /Q"
!macroend

; Adds the size of FILE, in bytes, to $0.
!macro ADD_FILE_SIZE FILE
  FileOpen $1 "${FILE}" r
  FileSeek $1 0 END $2
  FileClose $1
  IntOp $0 $0 + $2
!macroend

; ---------------------------------------------------------------------------------------------
; What goes where.
Section "${PRODUCT}" SecPrograms
  SectionIn RO
  Call RemoveInstalledVersion

  ; A per-machine install's folder may be changed by administrators (and the system) only, before
  ; anything is put in it (see RESTRICT_TO_ADMINISTRATORS); a per-user one stays the user's.
  ${If} $MultiUser.InstallMode == "AllUsers"
    CreateDirectory "$INSTDIR"
    !insertmacro RESTRICT_TO_ADMINISTRATORS
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${BIN}\loaderQelt5.exe"
  File "${BIN}\qelt5-update.exe"
  File "${BIN}\loaderQelt5.uir"
  File "${NOTES}\README.txt"
  File "${NOTES}\copyright.txt"
  ; The folder the operator instructions name, with a note on the USB serial driver.
  SetOutPath "$INSTDIR\DriverUSB"
  File /oname=README.txt "${NOTES}\DriverUSB.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The firmware files' folder, which a standard user can write (the program's folder is not): in
  ; the operator's Documents, or the public Documents for an install for all users. The window
  ; starts with it; it stays when the program goes.
  StrCpy $FirmwareDir "$DOCUMENTS\${FIRMWARE_FOLDER}"
  CreateDirectory "$FirmwareDir"
  SetOutPath "$FirmwareDir"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\loaderQelt5.exe" '"$FirmwareDir"' \
                 "$INSTDIR\loaderQelt5.exe" 0 SW_SHOWNORMAL "" "$(WindowDescription)"
  ; A command prompt in which qelt5-update runs by its name, in the firmware folder.
  CreateShortcut "$SMPROGRAMS\${PROMPT_SHORTCUT}" "$SYSDIR\cmd.exe" \
                 '/k set "PATH=$INSTDIR;%PATH%" && qelt5-update --help' \
                 "$SYSDIR\cmd.exe" 0 SW_SHOWNORMAL "" "$(PromptDescription)"
  SetOutPath "$INSTDIR"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\loaderQelt5.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallerLanguage" "$LANGUAGE"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "FirmwareFolder" "$FirmwareDir"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; In kilobytes, as the installed programs list shows it; summed here, since FileFunc's GetSize
  ; calls the System plug-in.
  StrCpy $0 0
  !insertmacro ADD_FILE_SIZE "$INSTDIR\loaderQelt5.exe"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\qelt5-update.exe"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\loaderQelt5.uir"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\README.txt"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\copyright.txt"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\DriverUSB\README.txt"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\uninstall.exe"
  IntOp $0 $0 / 1024
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
  DetailPrint "$(StartFromMenu)"
SectionEnd

Section /o "$(DesktopShortcut)" SecDesktop
  SetOutPath "$FirmwareDir"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\loaderQelt5.exe" '"$FirmwareDir"' \
                 "$INSTDIR\loaderQelt5.exe" 0 SW_SHOWNORMAL "" "$(WindowDescription)"
  SetOutPath "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "DesktopShortcut" 1
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} "$(ProgramsDescription)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "$(DesktopDescription)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; ---------------------------------------------------------------------------------------------
; The uninstaller. Its kind of install is the one whose entry names its folder (per-user and
; per-machine installs may live side by side); it speaks the language chosen at install.
Function un.onInit
  !insertmacro REFUSE_ALLUSERS_WITHOUT_RIGHTS "un."
  !insertmacro MULTIUSER_UNINIT
  ; Compared as short names: a script that runs it in place (_?=) may name the folder either way.
  GetFullPathName /SHORT $1 $INSTDIR
  StrCpy $OwnEntry 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    GetFullPathName /SHORT $0 $0
  ${EndIf}
  ${If} $0 == $1
  ${AndIf} $0 != ""
    Call un.MultiUser.InstallMode.CurrentUser
    StrCpy $OwnEntry 1
  ${Else}
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      GetFullPathName /SHORT $0 $0
    ${EndIf}
    ${If} $0 == $1
    ${AndIf} $0 != ""
      Call un.MultiUser.InstallMode.AllUsers
      StrCpy $OwnEntry 2
    ${EndIf}
    ; Otherwise no entry names this folder (another install's entry must not go with it): only
    ; the files go.
  ${EndIf}
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallerLanguage"
  ${If} $0 != ""
  ${AndIf} $OwnEntry <> 0
    StrCpy $LANGUAGE $0
  ${EndIf}
FunctionEnd

; Removes a file the install put down, and notes it when it stays.
!macro REMOVE_FILE PATH
  Delete "${PATH}"
  ${If} ${FileExists} "${PATH}"
    StrCpy $LeftBehind "$LeftBehind$\r$\n${PATH}"
  ${EndIf}
!macroend

; Only what the install put down goes: the settings (in %APPDATA%\qelt5-loader, or beside the
; program where its folder could be written), the firmware folder and whatever the operator added
; stay, and so does a folder that still holds them. The entry in the installed programs goes only
; when everything it stands for is gone, so that a failed uninstall can be run again.
Section "Uninstall"
  ; Asked here, not in un.onInit: the chosen language applies only once un.onInit has returned.
  ${If} $OwnEntry = 2
  ${AndIf} $MultiUser.InstallMode != "AllUsers"
    MessageBox MB_OK|MB_ICONSTOP "$(AllUsersNotPossible)" /SD IDOK
    SetErrorLevel 6
    Quit
  ${EndIf}
  Call un.WaitUntilNotRunning

  StrCpy $LeftBehind ""
  !insertmacro REMOVE_FILE "$INSTDIR\loaderQelt5.exe"
  !insertmacro REMOVE_FILE "$INSTDIR\qelt5-update.exe"
  !insertmacro REMOVE_FILE "$INSTDIR\loaderQelt5.uir"
  !insertmacro REMOVE_FILE "$INSTDIR\README.txt"
  !insertmacro REMOVE_FILE "$INSTDIR\copyright.txt"
  !insertmacro REMOVE_FILE "$INSTDIR\DriverUSB\README.txt"
  RMDir "$INSTDIR\DriverUSB"
  !insertmacro REMOVE_FILE "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro REMOVE_FILE "$SMPROGRAMS\${PROMPT_SHORTCUT}"
  !insertmacro REMOVE_FILE "$DESKTOP\${PRODUCT}.lnk"
  ; Run in place (_?=, as an upgrade runs it) it cannot remove itself: its caller does.
  GetFullPathName /SHORT $0 "$EXEPATH"
  GetFullPathName /SHORT $1 "$INSTDIR\uninstall.exe"
  ${If} $0 != $1
    !insertmacro REMOVE_FILE "$INSTDIR\uninstall.exe"
  ${EndIf}
  RMDir "$INSTDIR"
  ${If} $LeftBehind == ""
    ${If} $OwnEntry <> 0
      DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    ${EndIf}
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "$(FilesLeft)$LeftBehind" /SD IDOK
    SetErrorLevel 5
  ${EndIf}
SectionEnd
