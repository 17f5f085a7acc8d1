#pragma once

class SM_A;

// Writes the worker's signals to the log in words ("Device: writing the firmware"). The
// polling signals (no device, looking at the bus) are written once for each unbroken run of
// them, counted per worker.
void addWorkerTracing(SM_A *worker);
