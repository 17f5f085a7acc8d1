#pragma once

class SM_A;

// Writes the worker's signals to the log. The polling signals (NoDevConn, scanning) are
// written once for each unbroken run of them, counted per worker.
void addWorkerTracing(SM_A *worker);
