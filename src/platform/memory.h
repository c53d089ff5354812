// How the program's memory goes back to the system, for a run of many updates whose firmware
// images (up to 16 MiB each) come and go. Nothing here changes what the program computes.
#pragma once

// Has the memory of every large buffer go back to the system when it is freed, so that a run of
// many updates holds no more than its live images. Call it first thing in main, before any
// thread starts. Never blocks.
void ReturnLargeBuffersWhenFreed();
// Gives the system back the free memory the allocator still holds (every thread's arena), after
// a large part of the program's data has been freed. Any thread; blocks it a few milliseconds
// (the allocator's locks), so not on the panel thread in the middle of an update.
void ReturnFreedMemory();
