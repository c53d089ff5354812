// On Linux, replacing or removing a running program's files is safe: no mark is needed.
#include "platform/running_mark.h"

void MarkProgramRunning() {}
