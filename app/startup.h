#pragma once

#include <cstdio>
#include <functional>

class QApplication;

// The start-up sequence, run once in the GUI thread before the event loop. Returns false
// only when start-up could not go on (an embedded file could not be read); the reason has
// then been written to standard error.
bool runStartup(QApplication &app);

// Runs work; a file-read failure thrown as QString (readTextFile) is written to err as
// "Start-up failed: <reason>" and gives false. Nothing thrown escapes from here.
bool runGuarded(const std::function<void()> &work, std::FILE *err = stderr);

// Runs after QApplication::exec() has returned: stops both machines, gives the worker two
// seconds, deletes sm_A and then sm_B. Returns exitCode unchanged.
int afterExec(int exitCode);

// Started by sm_B's QStateMachine::started: starts the worker thread.
void startWorker();

// First handler on the main window's finished(): messages go back to Qt's default output.
void resetMessageHandler();

// Last handler on the main window's finished(): stops the worker thread, forcing it after
// one second.
void stopWorker();
