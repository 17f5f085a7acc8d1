#pragma once

class QCoreApplication;

// On Unix-like systems, SIGTERM and SIGINT (Ctrl-C in a terminal) end the event loop
// normally instead of killing the process, so that the after-exec step runs and the working
// directory is removed. A second signal while the program is shutting down ends it at once.
// Does nothing on other platforms.
void quitOnTerminationSignals(QCoreApplication &app);
