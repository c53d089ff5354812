// Memory handed back to the system on Windows.
#include "platform/memory.h"

#include <malloc.h>

// The Windows heap gives blocks this large pages of their own (VirtualAlloc), freed with them.
void ReturnLargeBuffersWhenFreed() {}

void ReturnFreedMemory() { _heapmin(); }
