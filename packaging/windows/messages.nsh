; The installer's and the uninstaller's own texts in the loader's five languages (NSIS's language
; files give the rest). $InstalledVersion, $InstalledDir and $FirmwareDir are read where a text is
; shown.

LangString LangDllTitle ${LANG_ENGLISH} "Installer Language"
LangString LangDllTitle ${LANG_FRENCH} "Langue du programme d'installation"
LangString LangDllTitle ${LANG_GERMAN} "Sprache des Installationsprogramms"
LangString LangDllTitle ${LANG_SPANISH} "Idioma del instalador"
LangString LangDllTitle ${LANG_ITALIAN} "Lingua del programma di installazione"

LangString LangDllInfo ${LANG_ENGLISH} "Please select a language."
LangString LangDllInfo ${LANG_FRENCH} "Choisissez une langue."
LangString LangDllInfo ${LANG_GERMAN} "Bitte wählen Sie eine Sprache."
LangString LangDllInfo ${LANG_SPANISH} "Seleccione un idioma."
LangString LangDllInfo ${LANG_ITALIAN} "Selezionare una lingua."

LangString AllUsersNotPossible ${LANG_ENGLISH} "Your account cannot install or remove ${PRODUCT} for all users of this computer. Run the installer as an administrator, or install it for yourself only."
LangString AllUsersNotPossible ${LANG_FRENCH} "Votre compte ne peut pas installer ou désinstaller ${PRODUCT} pour tous les utilisateurs de cet ordinateur. Lancez le programme d'installation en tant qu'administrateur, ou installez-le pour vous seul."
LangString AllUsersNotPossible ${LANG_GERMAN} "Ihr Konto kann ${PRODUCT} nicht für alle Benutzer dieses Computers installieren oder entfernen. Starten Sie das Installationsprogramm als Administrator, oder installieren Sie es nur für sich."
LangString AllUsersNotPossible ${LANG_SPANISH} "Su cuenta no puede instalar ni desinstalar ${PRODUCT} para todos los usuarios de este equipo. Ejecute el instalador como administrador, o instálelo solo para usted."
LangString AllUsersNotPossible ${LANG_ITALIAN} "Il vostro account non può installare né disinstallare ${PRODUCT} per tutti gli utenti di questo computer. Avviate il programma di installazione come amministratore, oppure installatelo solo per voi."

LangString ProgramRunning ${LANG_ENGLISH} "${PRODUCT} is running (the window or qelt5-update). Close it, then press Retry."
LangString ProgramRunning ${LANG_FRENCH} "${PRODUCT} est en cours d'exécution (la fenêtre ou qelt5-update). Fermez-le, puis cliquez sur Réessayer."
LangString ProgramRunning ${LANG_GERMAN} "${PRODUCT} läuft noch (das Fenster oder qelt5-update). Beenden Sie es und klicken Sie dann auf Wiederholen."
LangString ProgramRunning ${LANG_SPANISH} "${PRODUCT} está en ejecución (la ventana o qelt5-update). Ciérrelo y pulse Reintentar."
LangString ProgramRunning ${LANG_ITALIAN} "${PRODUCT} è in esecuzione (la finestra o qelt5-update). Chiudetelo, poi premete Riprova."

LangString Downgrade ${LANG_ENGLISH} "Version $InstalledVersion of ${PRODUCT} is installed, which is newer than this version ${VERSION}. Replace it with version ${VERSION}?"
LangString Downgrade ${LANG_FRENCH} "La version $InstalledVersion de ${PRODUCT} est installée ; elle est plus récente que cette version ${VERSION}. La remplacer par la version ${VERSION} ?"
LangString Downgrade ${LANG_GERMAN} "Version $InstalledVersion von ${PRODUCT} ist installiert; sie ist neuer als diese Version ${VERSION}. Durch Version ${VERSION} ersetzen?"
LangString Downgrade ${LANG_SPANISH} "Está instalada la versión $InstalledVersion de ${PRODUCT}, más reciente que esta versión ${VERSION}. ¿Sustituirla por la versión ${VERSION}?"
LangString Downgrade ${LANG_ITALIAN} "È installata la versione $InstalledVersion di ${PRODUCT}, più recente di questa versione ${VERSION}. Sostituirla con la versione ${VERSION}?"

LangString RemovingInstalled ${LANG_ENGLISH} "Removing version $InstalledVersion from $InstalledDir (settings and firmware stay)..."
LangString RemovingInstalled ${LANG_FRENCH} "Désinstallation de la version $InstalledVersion de $InstalledDir (les réglages et le firmware restent)..."
LangString RemovingInstalled ${LANG_GERMAN} "Version $InstalledVersion wird aus $InstalledDir entfernt (Einstellungen und Firmware bleiben)..."
LangString RemovingInstalled ${LANG_SPANISH} "Desinstalando la versión $InstalledVersion de $InstalledDir (la configuración y el firmware se conservan)..."
LangString RemovingInstalled ${LANG_ITALIAN} "Rimozione della versione $InstalledVersion da $InstalledDir (impostazioni e firmware restano)..."

LangString InstalledNotRemoved ${LANG_ENGLISH} "The installed version $InstalledVersion could not be removed completely from $InstalledDir. Close every QELT5 program, then run this installer again."
LangString InstalledNotRemoved ${LANG_FRENCH} "La version installée $InstalledVersion n'a pas pu être entièrement retirée de $InstalledDir. Fermez tous les programmes QELT5, puis relancez ce programme d'installation."
LangString InstalledNotRemoved ${LANG_GERMAN} "Die installierte Version $InstalledVersion konnte nicht vollständig aus $InstalledDir entfernt werden. Beenden Sie alle QELT5-Programme und starten Sie dieses Installationsprogramm erneut."
LangString InstalledNotRemoved ${LANG_SPANISH} "La versión instalada $InstalledVersion no se ha podido quitar por completo de $InstalledDir. Cierre todos los programas QELT5 y vuelva a ejecutar este instalador."
LangString InstalledNotRemoved ${LANG_ITALIAN} "Non è stato possibile rimuovere completamente la versione installata $InstalledVersion da $InstalledDir. Chiudete tutti i programmi QELT5, poi riavviate questo programma di installazione."

LangString FilesLeft ${LANG_ENGLISH} "These files could not be removed. ${PRODUCT} stays in the installed programs until they are gone; close every QELT5 program and uninstall again:"
LangString FilesLeft ${LANG_FRENCH} "Ces fichiers n'ont pas pu être supprimés. ${PRODUCT} reste dans les programmes installés tant qu'ils sont là ; fermez tous les programmes QELT5 et désinstallez de nouveau :"
LangString FilesLeft ${LANG_GERMAN} "Diese Dateien konnten nicht entfernt werden. ${PRODUCT} bleibt in den installierten Programmen, bis sie entfernt sind; beenden Sie alle QELT5-Programme und deinstallieren Sie erneut:"
LangString FilesLeft ${LANG_SPANISH} "No se han podido borrar estos ficheros. ${PRODUCT} sigue en los programas instalados mientras existan; cierre todos los programas QELT5 y vuelva a desinstalar:"
LangString FilesLeft ${LANG_ITALIAN} "Non è stato possibile eliminare questi file. ${PRODUCT} resta tra i programmi installati finché ci sono; chiudete tutti i programmi QELT5 e disinstallate di nuovo:"

LangString FinishFirmware ${LANG_ENGLISH} "$(^NameDA) is installed.$\r$\n$\r$\nPut the firmware files in this folder:$\r$\n$FirmwareDir$\r$\n$\r$\nThe Start-menu entry ${PRODUCT} opens the loader on it."
LangString FinishFirmware ${LANG_FRENCH} "$(^NameDA) est installé.$\r$\n$\r$\nPlacez les fichiers du firmware dans ce dossier :$\r$\n$FirmwareDir$\r$\n$\r$\nL'entrée ${PRODUCT} du menu Démarrer ouvre le loader sur ce dossier."
LangString FinishFirmware ${LANG_GERMAN} "$(^NameDA) ist installiert.$\r$\n$\r$\nLegen Sie die Firmware-Dateien in diesen Ordner:$\r$\n$FirmwareDir$\r$\n$\r$\nDer Startmenü-Eintrag ${PRODUCT} öffnet den Loader mit diesem Ordner."
LangString FinishFirmware ${LANG_SPANISH} "$(^NameDA) está instalado.$\r$\n$\r$\nColoque los ficheros del firmware en esta carpeta:$\r$\n$FirmwareDir$\r$\n$\r$\nLa entrada ${PRODUCT} del menú Inicio abre el cargador con esa carpeta."
LangString FinishFirmware ${LANG_ITALIAN} "$(^NameDA) è installato.$\r$\n$\r$\nMettete i file del firmware in questa cartella:$\r$\n$FirmwareDir$\r$\n$\r$\nLa voce ${PRODUCT} del menu Start apre il loader su questa cartella."

LangString ProgramsDescription ${LANG_ENGLISH} "The window, qelt5-update for the command prompt, the Start-menu entries and the firmware folder."
LangString ProgramsDescription ${LANG_FRENCH} "La fenêtre, qelt5-update pour l'invite de commandes, les entrées du menu Démarrer et le dossier du firmware."
LangString ProgramsDescription ${LANG_GERMAN} "Das Fenster, qelt5-update für die Eingabeaufforderung, die Startmenü-Einträge und der Firmware-Ordner."
LangString ProgramsDescription ${LANG_SPANISH} "La ventana, qelt5-update para el símbolo del sistema, las entradas del menú Inicio y la carpeta del firmware."
LangString ProgramsDescription ${LANG_ITALIAN} "La finestra, qelt5-update per il prompt dei comandi, le voci del menu Start e la cartella del firmware."

LangString DesktopShortcut ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopShortcut ${LANG_FRENCH} "Raccourci bureau"
LangString DesktopShortcut ${LANG_GERMAN} "Desktop-Verknüpfung"
LangString DesktopShortcut ${LANG_SPANISH} "Icono en el escritorio"
LangString DesktopShortcut ${LANG_ITALIAN} "Icona sul desktop"

LangString DesktopDescription ${LANG_ENGLISH} "A shortcut to the loader's window on the desktop."
LangString DesktopDescription ${LANG_FRENCH} "Un raccourci vers la fenêtre du loader sur le bureau."
LangString DesktopDescription ${LANG_GERMAN} "Eine Verknüpfung zum Fenster des Loaders auf dem Desktop."
LangString DesktopDescription ${LANG_SPANISH} "Un acceso directo a la ventana del cargador en el escritorio."
LangString DesktopDescription ${LANG_ITALIAN} "Un collegamento alla finestra del loader sul desktop."

LangString WindowDescription ${LANG_ENGLISH} "Updates the firmware of the QELT5 multimeters"
LangString WindowDescription ${LANG_FRENCH} "Met à jour le firmware des multimètres QELT5"
LangString WindowDescription ${LANG_GERMAN} "Aktualisiert die Firmware der QELT5-Multimeter"
LangString WindowDescription ${LANG_SPANISH} "Actualiza el firmware de los multímetros QELT5"
LangString WindowDescription ${LANG_ITALIAN} "Aggiorna il firmware dei multimetri QELT5"

LangString PromptDescription ${LANG_ENGLISH} "A command prompt in which qelt5-update runs by its name"
LangString PromptDescription ${LANG_FRENCH} "Une invite de commandes où qelt5-update se lance par son nom"
LangString PromptDescription ${LANG_GERMAN} "Eine Eingabeaufforderung, in der qelt5-update mit seinem Namen startet"
LangString PromptDescription ${LANG_SPANISH} "Un símbolo del sistema en el que qelt5-update se ejecuta por su nombre"
LangString PromptDescription ${LANG_ITALIAN} "Un prompt dei comandi in cui qelt5-update si avvia con il suo nome"

; The last line of the progress page: where the window is started from.
LangString StartFromMenu ${LANG_ENGLISH} "Start the loader from the Start menu: ${PRODUCT}."
LangString StartFromMenu ${LANG_FRENCH} "Démarrez le loader depuis le menu Démarrer : ${PRODUCT}."
LangString StartFromMenu ${LANG_GERMAN} "Starten Sie den Loader über das Startmenü: ${PRODUCT}."
LangString StartFromMenu ${LANG_SPANISH} "Inicie el loader desde el menú Inicio: ${PRODUCT}."
LangString StartFromMenu ${LANG_ITALIAN} "Avviare il loader dal menu Start: ${PRODUCT}."
; A per-machine install's folder whose rights could not be restricted to administrators.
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
