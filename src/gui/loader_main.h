// The steps of the entry function, callable one by one so that tests drive the real start-up.
#pragma once

// Registers the callbacks the panel resource names.
void RegisterLoaderCallbacks();
// Loads and titles the main panel, restores the language, reads the timer rate. Does not show
// the panel. 0, or the negative result of the panel load.
int StartUp();
// Ends any worker, releases the image, writes the settings file, discards the main panel.
int ShutDown();
// Whole ticks of a timer with this interval (seconds) in one second; at least 1.
int TicksPerSecond(double timerInterval);
// The window's command line, "loaderQelt5 [FOLDER]": sets state.firmwareFolderArgument (cleared
// when there is none). Words after the folder are ignored with a note; a folder that is not a
// directory, or an option, gives the usage on standard error and -1.
int ReadCommandLine(int argc, char** argv);
// The whole program: start-up, event loop, shut-down. Returns the exit status.
int LoaderMain(int argc, char** argv);
