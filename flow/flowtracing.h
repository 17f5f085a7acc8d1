#pragma once

class SM_B;

// Writes each state the flow enters to the log, in words.
void addFlowTracing(SM_B *machine);
