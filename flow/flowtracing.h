#pragma once

class SM_B;

// Writes the flow machine's signals and state entries to the log.
void addFlowTracing(SM_B *machine);
