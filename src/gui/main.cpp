// Program entry: hands over to the loader's entry function.
#include "gui/loader_main.h"
#include "platform/utility.h"

int main(int argc, char** argv) {
  LoadSystemLibrariesOnly();  // before any window, COM object or dialog
  return LoaderMain(argc, argv);
}
