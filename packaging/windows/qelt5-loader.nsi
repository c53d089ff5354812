; The Windows installer of the QELT5 firmware loader: a per-machine install under Program Files
; (or a folder of the administrator's choosing, given the same rights), a Start-menu entry, an
; entry in the installed programs, and an uninstaller that keeps settings.
;
; No NSIS plug-in is used: each would be unpacked into a temporary folder at run time, and Debian's
; NSIS 3.08 lacks upstream's later fixes for that folder when an installer runs as SYSTEM or
; silently. So the folder's rights are set by icacls.exe through ExecWait (not the nsExec
; plug-in), the pages are the built-in ones and MUI2's that need none (no finish page: MUI2 makes
; it with the nsDialogs plug-in), and there is no per-user choice (it would need the UAC plug-in
; to start unelevated, or MultiUser's pages). The build fails if a plug-in creeps in (see
; CMakeLists.txt).
; The Windows build's `installer` target runs makensis on it and defines VERSION (the CMake
; project's, "1.07") and VERSION_QUAD ("1.7.0.0"), BIN (the programs, already stripped, and the
; panel resource file), NOTES (README.txt and copyright.txt), ICON (the window's) and OUTFILE.

Unicode true
; 64-bit stub: a 32-bit installer does not start under a 64-bit-only Wine, and the programs it
; installs are 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"

!define PRODUCT "QELT5 Firmware Loader"
!define PUBLISHER "QELT5 loader developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qelt5-loader"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the operator put the previous version.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; No page offers to run the window or to open README.txt at the end: whatever the installer starts
; runs as the administrator it runs as, and an administrator's window (its folder chooser can start
; any program) or Notepad is not to be left to the operator. Starting them unelevated needs a
; plug-in (UAC, StdUtils' ExecShellAsUser), or explorer.exe's undocumented way of starting what it
; is given in the signed-in user's shell, which fails where Explorer is not that shell. The last
; page says to start the window from the Start menu instead.
!insertmacro MUI_PAGE_LICENSE "${NOTES}\copyright.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The loader's five languages; Windows' own language picks one, English when none fits.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Italian"

LangString StartFromMenu ${LANG_ENGLISH} "Start the loader from the Start menu: ${PRODUCT}."
LangString StartFromMenu ${LANG_FRENCH} "Démarrez le loader depuis le menu Démarrer : ${PRODUCT}."
LangString StartFromMenu ${LANG_GERMAN} "Starten Sie den Loader über das Startmenü: ${PRODUCT}."
LangString StartFromMenu ${LANG_SPANISH} "Inicie el loader desde el menú Inicio: ${PRODUCT}."
LangString StartFromMenu ${LANG_ITALIAN} "Avviare il loader dal menu Start: ${PRODUCT}."
LangString FolderRightsFailed ${LANG_ENGLISH} \
  "The rights of $INSTDIR cannot be restricted to administrators: nothing was installed. Choose another folder."
LangString FolderRightsFailed ${LANG_FRENCH} \
  "Les droits de $INSTDIR ne peuvent pas être réservés aux administrateurs : rien n'a été installé. Choisissez un autre dossier."
LangString FolderRightsFailed ${LANG_GERMAN} \
  "Die Rechte von $INSTDIR können nicht auf Administratoren beschränkt werden: Nichts wurde installiert. Wählen Sie einen anderen Ordner."
LangString FolderRightsFailed ${LANG_SPANISH} \
  "Los permisos de $INSTDIR no se pueden limitar a los administradores: no se ha instalado nada. Elija otra carpeta."
LangString FolderRightsFailed ${LANG_ITALIAN} \
  "I permessi di $INSTDIR non possono essere riservati agli amministratori: non è stato installato nulla. Scegliere un'altra cartella."

; The programs' folder may be changed by administrators (and the system) only, and read and run by
; every user, whatever folder was chosen, as under Program Files. A folder such as C:\QELT5 would
; otherwise inherit its parent's rights, which let every signed-in user modify it: anyone could
; then replace uninstall.exe, which runs elevated, or the programs, and the settings written beside
; them would be everyone's. First the owner of the folder and of anything already in it becomes
; the Administrators group, so that whoever made the folder beforehand cannot give the rights
; back; then every right given inside it is dropped; then the folder keeps only these, which all
; it holds inherits. Groups by their SIDs, which are the same in every language of Windows:
; S-1-5-32-544 Administrators, S-1-5-18 SYSTEM, S-1-5-32-545 Users, S-1-15-2-1 all application
; packages. icacls.exe by ExecWait, as above: no plug-in.
!macro RunIcacls ARGUMENTS
  StrCpy $0 "not started"
  ExecWait '"$SYSDIR\icacls.exe" "$INSTDIR" ${ARGUMENTS}' $0
  StrCmp $0 "0" +4
    DetailPrint "icacls.exe ${ARGUMENTS}: $0"
    MessageBox MB_OK|MB_ICONSTOP "$(FolderRightsFailed)" /SD IDOK
    Abort
!macroend

; Adds the size of FILE, in bytes, to $0.
!macro AddFileSize FILE
  FileOpen $1 "${FILE}" r
  FileSeek $1 0 END $2
  FileClose $1
  IntOp $0 $0 + $2
!macroend

Section
  SetShellVarContext all
  ; Before anything is put in it.
  CreateDirectory "$INSTDIR"
  !insertmacro RunIcacls "/setowner *S-1-5-32-544 /T /C /Q"
  !insertmacro RunIcacls "/reset /T /C /Q"
  !insertmacro RunIcacls "/inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX *S-1-15-2-1:(OI)(CI)RX /C /Q"
  SetOutPath "$INSTDIR"
  File "${BIN}\loaderQelt5.exe"
  File "${BIN}\qelt5-update.exe"
  File "${BIN}\loaderQelt5.uir"
  File "${NOTES}\README.txt"
  File "${NOTES}\copyright.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\loaderQelt5.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\loaderQelt5.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In kilobytes, as the installed programs list shows it; summed here, since FileFunc's GetSize
  ; needs the System plug-in.
  StrCpy $0 0
  !insertmacro AddFileSize "$INSTDIR\loaderQelt5.exe"
  !insertmacro AddFileSize "$INSTDIR\qelt5-update.exe"
  !insertmacro AddFileSize "$INSTDIR\loaderQelt5.uir"
  !insertmacro AddFileSize "$INSTDIR\README.txt"
  !insertmacro AddFileSize "$INSTDIR\copyright.txt"
  !insertmacro AddFileSize "$INSTDIR\uninstall.exe"
  IntOp $0 $0 / 1024
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  DetailPrint "$(StartFromMenu)"
SectionEnd

; Only what the install put down goes: the settings (in %APPDATA%\qelt5-loader, or beside the
; program where its folder could be written) stay, and so does a folder that still holds them.
Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\loaderQelt5.exe"
  Delete "$INSTDIR\qelt5-update.exe"
  Delete "$INSTDIR\loaderQelt5.uir"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
