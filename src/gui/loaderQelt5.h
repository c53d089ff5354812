// Panels and control ids of the panel resource file loaderQelt5.uir.
// The resource file and this header must agree; tests/platform checks that they do.
#pragma once

// The panel resource file's name: beside the program, or under ../share/qelt5-loader/ once installed.
constexpr const char* kPanelResourceFile = "loaderQelt5.uir";

// Language-pack popup.
constexpr int PACK = 1;
constexpr int PACK_OK = 2;
constexpr int PACK_FR = 4;
constexpr int PACK_DE = 5;
constexpr int PACK_IT = 6;
constexpr int PACK_ES = 7;

// Instructions popup.
constexpr int HELP = 2;
constexpr int HELP_TEXT = 2;

// Main panel.
constexpr int MAIN = 3;
constexpr int MAIN_SEARCH = 2;
constexpr int MAIN_QUIT = 3;
constexpr int MAIN_STOP = 4;
constexpr int MAIN_TIMER = 5;
constexpr int MAIN_ELAPSED = 6;
constexpr int MAIN_LOG = 7;
constexpr int MAIN_PROGRESS = 8;
constexpr int MAIN_KBYTES = 9;
constexpr int MAIN_ERASE_LED = 10;
constexpr int MAIN_PROGRAM_LED = 11;
constexpr int MAIN_BATTERY = 12;
constexpr int MAIN_BOOT_LED = 13;
constexpr int MAIN_ACTIVITY = 14;
constexpr int MAIN_DURATION = 15;
constexpr int MAIN_LANG_FR = 18;
constexpr int MAIN_LANG_EN = 19;
constexpr int MAIN_LANG_DE = 20;
constexpr int MAIN_LANG_ES = 21;
constexpr int MAIN_LANG_IT = 22;
constexpr int MAIN_CONTACT = 29;

// Callbacks named in the resource file.
int Sortir(int panel, int event, void* callbackData, int eventData1, int eventData2);
int Transfert(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Langue(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int PackLangue(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
