// The worker that writes the firmware image, one block each time the bootloader asks for data.
#pragma once

// Worker function; `data` carries nothing. Returns 0. Blocks on the port writes and the gate.
int EnvoiBlocs(void* data);

// Set the shared flags and wake the worker if it waits for the gate.
void SetSendGate(int value);
void SetTransferActive(int value);

// Ends the worker, if any: clears transferActive, waits until the worker has returned and
// releases its pool. Returns the value transferActive had. Panel thread only.
int EndWorker();
// Starts EnvoiBlocs on a new one-thread pool.
void StartWorker();
