#pragma once

#include "info/fw_info.h"

#include <QtGlobal>

#include <cstdio>
#include <functional>

class QString;

class LogWindow;
class QApplication;
class ScreenReactions;
class DfuUtil;
class WorkingDirectory;
struct WindowProgram;
class SM_A;
class SM_B;

// The start-up sequence, run once in the GUI thread before the event loop. Returns false
// when start-up could not go on (no working folder, the carried files not extracted, an
// embedded file not readable); the reason has then been written to standard error and, on
// a display, shown in a message box. Nothing has been run or written then.
bool runStartup(QApplication &app, WindowProgram &program);
// The same, with the status the program ends with when start-up does not go on: success
// when another window of this user runs (it was raised instead), failure otherwise.
bool runStartup(QApplication &app, WindowProgram &program, int *exitCode);

// The start-up steps that the window and the station share: the working folder (stale ones
// of killed runs removed first), the tool runner (simulator or carried tool), the carried
// tool and firmware extracted. Throws the reason as QString when one fails (see runGuarded).
void prepareToolAndFirmware(WorkingDirectory &workDir, DfuUtil &tool, bool useSimulator);

// The carried raw image, once extracted, and its record (logged as it is read).
QString carriedImagePath(const WorkingDirectory &workDir);
FW_Info carriedFirmwareInfo(const QString &imagePath);

// Runs work; a failure thrown as QString (a file that cannot be read, a working folder or
// carried tool that cannot be made) is written to err as "Start-up failed: <reason>", kept
// in *failure when given, and gives false. Nothing thrown escapes from here.
bool runGuarded(const std::function<void()> &work, std::FILE *err = stderr, QString *failure = nullptr);

// Runs after QApplication::exec() has returned: stops both machines, gives the worker two
// seconds, ends the device's session (the worker, then the flow). Returns exitCode unchanged.
int afterExec(WindowProgram &program, int exitCode);

// Messages go back to Qt's default output.
void resetMessageHandler();

// Installs the handler that sends every message, from any thread, to the given log window
// (dropped once the window is gone). Returns the handler it replaced.
QtMessageHandler routeMessagesTo(LogWindow *window);

// Stops the worker thread, forcing it after one second; a running firmware write is left
// to complete first, and the screen says so.
void stopWorker(SM_A *worker, ScreenReactions *screen);

// Q and Escape: the flow stops, then the worker; the messages still reach the log.
void stopDeviceHandling(SM_B *flow, SM_A *worker, ScreenReactions *screen);
// Q and Escape once stopped: the worker runs again from the start and the flow with it
// (the flow's start starts the worker where start-up connected it so).
void resumeDeviceHandling(SM_B *flow, SM_A *worker);
