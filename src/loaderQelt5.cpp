// The loader's entry function and the panel callbacks that route events.
#include "loaderQelt5.h"

int LoaderMain(int, char**) { return 0; }
