// The window's log mirror: with QELT5_LOG=1 in the environment, every text that a text box
// receives and every message popup also go to standard error, in one fixed form on every system.
// Both panel views call it as they show a text, on the panel thread.
#pragma once

#include <string>
#include <string_view>

// What a mirrored text came from; its word starts each printed line.
enum class Mirrored {
  kLog,            // "log <text box's name>: <line>"
  kMessage,        // "message <popup's title>: <line>"
  kFolderChooser,  // "folder chooser <chooser's title>:"
};

// Whether QELT5_LOG was "1" when the program first asked (read once). Any thread; at once.
bool LogMirrorOn();

// The lines printed for one text: "<word> <name>: <line>\n" for each non-empty line of `text`,
// where CR, LF and CRLF end a line. A message or folder chooser gives at least its
// "<word> <name>:" line; a log text with no words gives nothing. Control characters other than
// tab, and bad UTF-8, become '?', so a port's bytes never steer the terminal. Pure: any thread.
std::string LogMirrorLines(Mirrored what, std::string_view name, std::string_view text);

// Prints LogMirrorLines on standard error in one write, flushed, when LogMirrorOn(). For the
// panel thread only: lines from one call are never split by lines of another. The write blocks
// while standard error does (a pipe whose reader has stopped reading holds the panel thread),
// which is why the mirror is for tests and diagnostics only; off, it returns at once.
void MirrorToStandardError(Mirrored what, std::string_view name, std::string_view text);
