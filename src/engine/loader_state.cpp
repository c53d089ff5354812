// The one instance of the loader's state.
#include "engine/loader_state.h"

LoaderState state;
