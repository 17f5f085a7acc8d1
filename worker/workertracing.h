#pragma once

class SM_A;

// Writes the worker's signals to the log. The polling signals (NoDevConn, scanning) are
// written once for each unbroken run of them.
void addWorkerTracing(SM_A *worker);

// Forgets which signal was traced last, as at process start (for tests).
void resetWorkerTracing();
