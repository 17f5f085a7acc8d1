#pragma once

class QCoreApplication;

// The service station (`--station`): the program without a window, on a core application
// made by main. Reads the station's command line, prepares the working folder and the tool
// as the window's start-up does, runs the station until every device has its verdict (or,
// with --watch, until a termination signal and the writes in progress are done) and returns
// the exit status: 0, 1, 2 as the station decides, 64 for a usage error, 1 when start-up
// fails.
int runStation(QCoreApplication &app);
