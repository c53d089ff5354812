; The Windows installer of the QELT5 firmware loader: for all users under Program Files, or for the
; operator alone under the user's own programs folder (no administrator needed); Start-menu entries,
; a firmware folder the operator can write, an entry in the installed programs, and an uninstaller
; that keeps settings and firmware.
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
!define MUI_FINISHPAGE_RUN "$INSTDIR\loaderQelt5.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
; The firmware folder's place, said where the operator looks last.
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
; What goes where.
Section "${PRODUCT}" SecPrograms
  SectionIn RO
  Call RemoveInstalledVersion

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
  ; In kilobytes, as the installed programs list shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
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
