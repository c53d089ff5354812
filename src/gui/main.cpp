// Program entry: hands over to the loader's entry function.
#include <csignal>

#include "gui/loader_main.h"
#include "platform/program_dir.h"

int main(int argc, char** argv) {
  LoadSystemLibrariesOnly();  // before any window, COM object or dialog
#ifdef SIGXFSZ
  // The file-size limit (ulimit -f) reached by the settings or the history: a write that fails, and
  // is told of, rather than the end of the window.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  return LoaderMain(argc, argv);
}
