#pragma once

#include <functional>

class QCoreApplication;

// On Unix-like systems, SIGTERM, SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal
// closed, an ssh connection dropped) are turned into an action in the event loop instead of
// killing the process, so that a firmware write is never cut off and the working directory
// is removed; SIGPIPE is ignored (a lost reader of the output only fails the write). The
// action ends the event loop unless start-up sets another (closing the main window, which
// waits for a running write). Does nothing on other platforms.
void quitOnTerminationSignals(QCoreApplication &app);

// Until this is called a termination signal ends the program at once (nothing to clean up,
// no write running); from then on it waits for the event loop, which runs the action.
void deferTerminationSignals();

// What a termination signal does from now on.
void setTerminationAction(std::function<void()> action);
