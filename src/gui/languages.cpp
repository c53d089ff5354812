// The five languages of the operator interface, and switching the main panel between them.
#include "gui/languages.h"

#include <initializer_list>

#include "gui/loaderQelt5.h"
#include "platform/panels.h"

// Holds the operator's texts as rows with one entry per language, in the order French, English,
// German, Spanish, Italian, and picks the entry to show from state.languageIndex. Fixed texts are
// read straight through Text(); rows containing "%s" go through TextNaming, which fills in file
// names, devices or line numbers, and small public functions wrap it for callers. ApplyLanguage is
// what changes the index here: it stores the new one first, then rewrites the main panel's labels
// from the rows. The order of entries must stay the same in the rows, in LanguageCode and in the
// language controls, since a single index serves them all.
const LanguageTable kQuitLabel = {"__Quitter", "__Quit", "__Beenden", "__Salir", "__Esci"};
const LanguageTable kErrorTitle = {"Erreur", "Error", "Fehler", "Error", "Errore"};
// Handed to MessagePopup as it stands, without TextNaming, so a "%s" added here would be shown to
// the operator literally.
const LanguageTable kFileNotFound = {"Fichier introuvable.", "File not found.", "File nicht gefunden.",
                                     "Fichero no encontrado.", "Impossibile trovare il file."};
const LanguageTable kTransferInterrupted = {
    "\nTransfert interrompu ...\n", "\nTransfer interrupted ...\n", "\nÜbertragung unterbrochen ...\n",
    "\nTransferencia interrumpida ...\n", "\nTrasferimento interrotto ...\n"};
const LanguageTable kTransferError = {
    "Erreur de transfert.\nRecommencer l'opération.\n", "Transfer error.\n.Repeat the operation.\n",
    "Fehler.\n.Wiederholen Sie den Vorgang.\n", "Error de transferencia.\n.Repetir la operación.\n",
    "Errore di trasferimento.\nRipetere l'operazione.\n"};
const LanguageTable kDurationWord = {"Durée", "Duration", "Dauer", "Duración", "Durata"};
const LanguageTable kMinutesWord = {"minutes", "minutes", "Minuten", "minutos", "minuti"};
// Closes the boot lamp's label after the port number, as in "Boot : On - COM3 detected", so it has
// to read well as the last word.
const LanguageTable kDetected = {"détecté", "detected", "erkannt", "detectados", "rilevato"};
const LanguageTable kBatteryWarning = {
    "Les batteries doivent être chargées pour effectuer la mise à jour",
    "The batteries must be charged to update",
    "Die Batterien müssen aufgeladen werden, um das Update durchzuführen",
    "Las baterías se deben cargar a realizar la actualización",
    "Le batterie devono essere caricate per eseguire l'aggiornamento"};
const LanguageTable kInstructions = {
    "- Brancher le cordon USB entre l'QELT5 et le PC.\n"
    "    Les drivers USB sont disponibles dans le répertoire 'LoaderQELT5\\DriverUSB'.\n"
    "- Démarrer le multimètre en appuyant sur la touche 'Range' pendant 5 secondes.",
    "- Connect USB cable between QELT5 and PC.\n"
    "    USB drivers are available in directory 'LoaderQELT5\\DriverUSB'.\n"
    "- Then start the multimeter by pressing the 'Range' key for 5s.",
    "- Schließen Sie das USB-Kabel zwischen PC und QELT5.\n"
    "    Die USB-Treiber stehen im Verzeichnis 'LoaderQELT5\\DriverUSB' zur Verfügung.\n"
    "- Starten Sie dann das Multimeter mit der 'Range' Taste 5 Sekunden lang.",
    "- Conectar el cordón USB entre el PC y el QELT5.\n"
    "    Los drivers USB están disponibles en el repertorio 'LoaderQELT5\\DriverUSB'.\n"
    "- Luego arrancar el multímetro pulsando la tecla 'Range' durante 5 segundos.",
    "- Collegare il cavo USB fra il PC e l'QELT5.\n"
    "    I driver USB sono disponibili nel directory  'LoaderQELT5\\DriverUSB'.\n"
    "- Quindi avviare il multimetri premendo il tasto 'Range' per 5 secondi."};
// The double underscore is the LabWindows/CVI label mark for the shortcut letter that follows it.
// Within one language the Quit, Start and Stop labels mark different letters, in English Q, t and
// o; keep them distinct when a label changes.
const LanguageTable kStartLabel = {"__Démarrer", "S__tart", "S__tarten", "__Iniciar", "__Avvia"};
const LanguageTable kStopLabel = {"__Arrêter", "St__op", "St__oppen", "__Detener", "__Ferma"};
const LanguageTable kEraseLampLabel = {"Effacement", "Erasing", "Löschen", "Borrado", "Cancellazione"};
const LanguageTable kProgramLampLabel = {"Programmation", "Programming", "Programmierung", "Programación",
                                         "Programmazione"};
const LanguageTable kFirmwareNotAFile = {
    "%s n'est pas un fichier ordinaire : mettre le fichier de firmware à sa place.",
    "%s is not a regular file: put the firmware file in its place.",
    "%s ist keine reguläre Datei: legen Sie die Firmware-Datei an ihre Stelle.",
    "%s no es un fichero normal: ponga el fichero de firmware en su lugar.",
    "%s non è un file normale: mettere al suo posto il file del firmware."};
const LanguageTable kFirmwareUnreadable = {
    "Impossible de lire %s : vérifier les droits d'accès au fichier.",
    "Cannot read %s: check the file's permissions.",
    "%s kann nicht gelesen werden: prüfen Sie die Zugriffsrechte der Datei.",
    "No se puede leer %s: compruebe los permisos del fichero.",
    "Impossibile leggere %s: verificare i permessi del file."};
// The 16 MB figure is written out in each translation rather than filled in, so a different size
// limit means editing all five strings.
const LanguageTable kFirmwareTooLarge = {
    "%s dépasse 16 Mo : ce n'est pas un fichier de firmware.",
    "%s is larger than 16 MB: it is not a firmware file.",
    "%s ist größer als 16 MB: es ist keine Firmware-Datei.",
    "%s supera los 16 MB: no es un fichero de firmware.",
    "%s supera i 16 MB: non è un file di firmware."};
const LanguageTable kFirmwareEmpty = {
    "%s est vide : télécharger à nouveau le fichier de firmware.",
    "%s is empty: download the firmware file again.",
    "%s ist leer: laden Sie die Firmware-Datei erneut herunter.",
    "%s está vacío: descargue de nuevo el fichero de firmware.",
    "%s è vuoto: scaricare di nuovo il file del firmware."};
// Takes two names, the firmware file first and the checksum file second. The marks are filled from
// left to right, so a translation must keep that order even where its grammar would prefer the
// other.
const LanguageTable kFirmwareChecksumMismatch = {
    "%s ne correspond pas à la somme de contrôle publiée dans %s : télécharger à nouveau le fichier de firmware.",
    "%s does not match its published checksum in %s: download the firmware file again.",
    "%s stimmt nicht mit der in %s veröffentlichten Prüfsumme überein: laden Sie die Firmware-Datei erneut "
    "herunter.",
    "%s no coincide con la suma de control publicada en %s: descargue de nuevo el fichero de firmware.",
    "%s non corrisponde al checksum pubblicato in %s: scaricare di nuovo il file del firmware."};
// The one name here is the checksum file, not the firmware file: the operator has to mend or
// replace the list.
const LanguageTable kChecksumFileUnreadable = {
    "Impossible de lire le fichier de sommes de contrôle %s : il doit être un fichier ordinaire lisible d'au "
    "plus 1 Mo.",
    "Cannot read the checksum file %s: it must be a readable regular file of at most 1 MB.",
    "Die Prüfsummendatei %s kann nicht gelesen werden: Sie muss eine lesbare reguläre Datei von höchstens 1 MB "
    "sein.",
    "No se puede leer el fichero de sumas de control %s: debe ser un fichero normal legible de 1 MB como máximo.",
    "Impossibile leggere il file dei checksum %s: deve essere un file normale leggibile di al massimo 1 MB."};
// The second mark receives a line number already turned into text; both marks are "%s" because
// TextNaming looks for nothing else.
const LanguageTable kChecksumFileMalformed = {
    "Le fichier de sommes de contrôle %s est mal formé à la ligne %s : le remplacer par celui qui est publié.",
    "The checksum file %s is malformed at line %s: replace it with the published one.",
    "Die Prüfsummendatei %s ist in Zeile %s fehlerhaft: Ersetzen Sie sie durch die veröffentlichte.",
    "El fichero de sumas de control %s es incorrecto en la línea %s: sustitúyalo por el publicado.",
    "Il file dei checksum %s non è valido alla riga %s: sostituirlo con quello pubblicato."};
// Written to the running log rather than to a popup. The leading newline closes a line that may
// still be open, and the trailing one keeps the next entry apart.
const LanguageTable kNoChecksumLine = {
    "\nAucune ligne de somme de contrôle ne nomme %s dans %s : le fichier est envoyé sans vérification.\n",
    "\nno checksum line names %s in %s: the file is sent unchecked.\n",
    "\nKeine Prüfsummenzeile nennt %s in %s: Die Datei wird ungeprüft gesendet.\n",
    "\nNinguna línea de suma de control nombra %s en %s: el fichero se envía sin verificar.\n",
    "\nNessuna riga di checksum nomina %s in %s: il file viene inviato senza verifica.\n"};
const LanguageTable kImageUnreadable = {
    "\nFichier de firmware illisible ou modifié : transfert annulé.\n",
    "\nFirmware file unreadable or changed: transfer cancelled.\n",
    "\nFirmware-Datei nicht lesbar oder geändert: Übertragung abgebrochen.\n",
    "\nFichero de firmware ilegible o modificado: transferencia cancelada.\n",
    "\nFile del firmware illeggibile o modificato: trasferimento annullato.\n"};
const LanguageTable kLinkLost = {
    "\nLiaison avec l'instrument perdue.\n", "\nConnection to the instrument lost.\n",
    "\nVerbindung zum Gerät unterbrochen.\n", "\nConexión con el instrumento perdida.\n",
    "\nConnessione con lo strumento persa.\n"};
// The 60 s is part of the text, so it has to be kept in step by hand with the time limit that
// leads to this message.
const LanguageTable kNoAnswer = {
    "\nAucune réponse de l'instrument depuis 60 s.\n", "\nNo answer from the instrument for 60 s.\n",
    "\nKeine Antwort vom Gerät seit 60 s.\n", "\nNinguna respuesta del instrumento desde hace 60 s.\n",
    "\nNessuna risposta dallo strumento da 60 s.\n"};
// The package's udev rule gives the seated user USB serial adapters; what it cannot reach is
// named, so that the operator knows when the dialout group is still needed.
const LanguageTable kPermissionDenied = {
    "Accès refusé à %s : le paquet donne à l'utilisateur assis devant cet ordinateur l'accès aux "
    "adaptateurs série USB ; pour une session à distance ou un port intégré, votre compte doit être dans "
    "le groupe dialout.\n",
    "Permission denied on %s: the package gives the user seated at this computer access to USB serial "
    "adapters; for a remote session or a built-in port, your account needs the dialout group.\n",
    "Zugriff auf %s verweigert: Das Paket gibt dem Benutzer an diesem Rechner Zugriff auf USB-Seriell-"
    "Adapter; für eine entfernte Sitzung oder eine eingebaute Schnittstelle braucht Ihr Konto die Gruppe "
    "dialout.\n",
    "Permiso denegado en %s: el paquete da al usuario sentado ante este ordenador acceso a los adaptadores "
    "serie USB; para una sesión remota o un puerto integrado, su cuenta necesita el grupo dialout.\n",
    "Permesso negato su %s: il pacchetto dà all'utente seduto davanti a questo computer l'accesso agli "
    "adattatori seriali USB; per una sessione remota o una porta integrata, il suo account deve far parte "
    "del gruppo dialout.\n"};
const LanguageTable kPortBusy = {
    "Le port %s est utilisé par un autre programme : fermez ce programme, puis réessayez.\n",
    "Port %s is held by another program: close that program, then try again.\n",
    "Die Schnittstelle %s wird von einem anderen Programm belegt: Schließen Sie dieses Programm und "
    "versuchen Sie es erneut.\n",
    "El puerto %s está ocupado por otro programa: cierre ese programa y vuelva a intentarlo.\n",
    "La porta %s è occupata da un altro programma: chiudere quel programma e riprovare.\n"};

const LanguageTable kChooseFirmwareFolder = {
    "Choisir le dossier contenant %s", "Choose the folder that holds %s", "Ordner wählen, der %s enthält",
    "Elegir la carpeta que contiene %s", "Scegliere la cartella che contiene %s"};

const LanguageTable kFirmwareMissing = {
    "\nMise à jour non lancée : une fois le fichier %s en place, redémarrez l'instrument en mode boot.\n",
    "\nUpdate not started: once the firmware file %s is in place, start the instrument in boot mode again.\n",
    "\nUpdate nicht gestartet: Sobald die Firmware-Datei %s bereitliegt, starten Sie das Gerät erneut im "
    "Boot-Modus.\n",
    "\nActualización no iniciada: cuando el fichero de firmware %s esté en su sitio, vuelva a arrancar el "
    "instrumento en modo boot.\n",
    "\nAggiornamento non avviato: quando il file del firmware %s è al suo posto, riavviare lo strumento in "
    "modalità boot.\n"};

const char* const kSupportContactFrance = "support.france@example.com";
const char* const kSupportContactInternational = "support@example.com";

// The language is looked up at each call, so a text fetched or logged earlier stays in its old
// language after a switch. An index outside the valid range gives the French entry instead of
// reading past the row.
const char* Text(const LanguageTable& row) {
  return row[IsValidLanguage(state.languageIndex) ? state.languageIndex : 0];
}

namespace {

// The row's text with its "%s" replaced by `names` in turn, by hand: the names are outside text,
// never a format, and a "%s" inside one is left as it is.
std::string TextNaming(const LanguageTable& row, std::initializer_list<std::string> names) {
  // Works on a copy, because the replacements change the length and the row must keep its marks
  // for the next call.
  std::string text = Text(row);
  std::size_t from = 0;
  for (const std::string& name : names) {
    const std::size_t mark = text.find("%s", from);
    // More names than marks: the surplus names are dropped. With fewer names than marks, the loop
    // simply ends and the remaining "%s" stays visible in the text.
    if (mark == std::string::npos) break;
    text.replace(mark, 2, name);
    // The next search starts behind the inserted name. With the name "a%s.bin" put at position 0,
    // from becomes 7, so the "%s" inside the name is skipped and the second name lands in the
    // row's own second mark.
    from = mark + name.size();
  }
  return text;
}
// The braces select the initializer_list overload; without them this function would call itself
// without end.
std::string TextNaming(const LanguageTable& row, const std::string& name) { return TextNaming(row, {name}); }

}  // namespace

// Serves as the title of the folder chooser in LocateFirmwareFile, which passes the bare file name
// because no folder is known yet at that point.
std::string ChooseFirmwareFolderTitle(const std::string& fileName) {
  return TextNaming(kChooseFirmwareFolder, fileName);
}

std::string PermissionDeniedLine(const std::string& device) { return TextNaming(kPermissionDenied, device); }

std::string PortBusyLine(const std::string& device) { return TextNaming(kPortBusy, device); }

std::string FirmwareMissingLine(const std::string& fileName) { return TextNaming(kFirmwareMissing, fileName); }

// Turns the reason for a refusal into the popup's sentence. Which arguments appear depends on the
// reason: path alone for faults of the firmware file, checksumFile alone when the list cannot be
// read, both for a mismatch, and checksumLine only for a malformed list. ShowRefusedFirmware deals
// with kMissing before it calls this, with a popup of its own.
std::string RefusedFirmwareText(FileRefusal refusal, const std::string& path, const std::string& checksumFile,
                                int checksumLine) {
  switch (refusal) {
    case FileRefusal::kNotRegularFile: return TextNaming(kFirmwareNotAFile, path);
    case FileRefusal::kTooLarge: return TextNaming(kFirmwareTooLarge, path);
    case FileRefusal::kEmpty: return TextNaming(kFirmwareEmpty, path);
    case FileRefusal::kChecksumMismatch: return TextNaming(kFirmwareChecksumMismatch, {path, checksumFile});
    case FileRefusal::kChecksumFileUnreadable: return TextNaming(kChecksumFileUnreadable, checksumFile);
    case FileRefusal::kChecksumFileMalformed:
      return TextNaming(kChecksumFileMalformed, {checksumFile, std::to_string(checksumLine)});
    // Any reason without a case of its own is reported as an unreadable file, so a new FileRefusal
    // value compiles without a text but tells the operator to check permissions until it gets a
    // case.
    default: return TextNaming(kFirmwareUnreadable, path);
  }
}

// The argument order matches the marks of the row: the firmware file that no line names, then the
// list that was searched.
std::string NoChecksumLineText(const std::string& path, const std::string& checksumFile) {
  return TextNaming(kNoChecksumLine, {path, checksumFile});
}

const char* LanguageCode(int index) {
  // The array is sized by kLanguageCount: too many codes would not compile, but a missing one
  // would leave a null pointer at the end. Codes follow the order of the rows.
  static constexpr const char* kCodes[kLanguageCount] = {"fr", "en", "de", "es", "it"};
  // Falls back to index 0 exactly as Text() does, so the toolkit and the loader's own texts agree
  // on French for an invalid index.
  return kCodes[IsValidLanguage(index) ? index : 0];
}

// Receives the id of the language control and derives the index from its distance to
// kFirstLanguageControl: two past it gives 2, hence "de" and the German entries. Any other control
// returns before anything has changed.
void ApplyLanguage(int control) {
  int index = control - kFirstLanguageControl;
  if (!IsValidLanguage(index)) return;
  // Must come before the label updates below, since Text() reads this index; set later, the panel
  // would be relabelled in the previous language.
  state.languageIndex = index;
  SetToolkitLanguage(LanguageCode(index));
  int panel = state.mainPanel;
  // Only French has a contact of its own; the other four languages share the international one.
  SetCtrlVal(panel, MAIN_CONTACT, index == 0 ? kSupportContactFrance : kSupportContactInternational);
  // Clears all the language controls, then lights the chosen one, so exactly one stays on. The
  // loop relies on consecutive ids from MAIN_LANG_FR to MAIN_LANG_IT, and the order matters: set
  // first, the chosen control would be cleared again.
  for (int id = MAIN_LANG_FR; id <= MAIN_LANG_IT; ++id) SetCtrlVal(panel, id, 0);
  SetCtrlVal(panel, control, 1);
  SetCtrlAttribute(panel, MAIN_QUIT, ATTR_LABEL_TEXT, Text(kQuitLabel));
  // Builds "Duration : 4 minutes" in English. The std::string comes first because two plain
  // character pointers cannot be joined with +.
  SetCtrlVal(panel, MAIN_DURATION, std::string(Text(kDurationWord)) + " : 4 " + Text(kMinutesWord));
  SetCtrlAttribute(panel, MAIN_BATTERY, ATTR_LABEL_TEXT, Text(kBatteryWarning));
  SetCtrlAttribute(panel, MAIN_SEARCH, ATTR_LABEL_TEXT, Text(kStartLabel));
  SetCtrlAttribute(panel, MAIN_STOP, ATTR_LABEL_TEXT, Text(kStopLabel));
  SetCtrlAttribute(panel, MAIN_ERASE_LED, ATTR_LABEL_TEXT, Text(kEraseLampLabel));
  SetCtrlAttribute(panel, MAIN_PROGRAM_LED, ATTR_LABEL_TEXT, Text(kProgramLampLabel));
}
