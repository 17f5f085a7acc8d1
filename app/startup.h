#pragma once

#include <cstdio>
#include <functional>

class QString;

class QApplication;

// The start-up sequence, run once in the GUI thread before the event loop. Returns false
// when start-up could not go on (no working folder, the carried files not extracted, an
// embedded file not readable); the reason has then been written to standard error and, on
// a display, shown in a message box. Nothing has been run or written then.
bool runStartup(QApplication &app);

// Runs work; a failure thrown as QString (a file that cannot be read, a working folder or
// carried tool that cannot be made) is written to err as "Start-up failed: <reason>", kept
// in *failure when given, and gives false. Nothing thrown escapes from here.
bool runGuarded(const std::function<void()> &work, std::FILE *err = stderr, QString *failure = nullptr);

// Runs after QApplication::exec() has returned: stops both machines, gives the worker two
// seconds, deletes sm_A and then sm_B. Returns exitCode unchanged.
int afterExec(int exitCode);

// Started by sm_B's QStateMachine::started: starts the worker thread.
void startWorker();

// First handler on the main window's finished(): messages go back to Qt's default output.
void resetMessageHandler();

// Last handler on the main window's finished(): stops the worker thread, forcing it after
// one second; a running firmware write is left to complete first.
void stopWorker();
