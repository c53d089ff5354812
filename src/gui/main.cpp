// Program entry: hands over to the loader's entry function.
#include "gui/loader_main.h"

int main(int argc, char** argv) { return LoaderMain(argc, argv); }
