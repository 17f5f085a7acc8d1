#pragma once

#include "app/commandline.h"
#include "base/workingdirectory.h"
#include "device/dfuutil.h"
#include "gui/guisettings.h"

#include <QPointer>
#include <QString>

class LogWindow;
class MainWindow;
class ScreenReactions;
class SM_A;
class SM_B;

// The program's long-lived objects: made by start-up, handed to whatever needs them, and
// declared nowhere else.

// Program-wide switches set by the command line.
namespace simulator {
extern bool use;
}
namespace logwindow {
extern bool use;
}
// The window's history switches (--history-db, --station-id, --operator).
extern HistoryCommandLine windowHistoryOptions;

// The private working directory, made by start-up and removed with everything in it when
// the program ends normally.
extern WorkingDirectory tempDir;

// The one tool runner; set up by start-up before the worker thread runs.
extern DfuUtil dfuUtil;

// The screen's settings and the carried firmware's identity; filled once by start-up,
// read-only afterwards.
extern GuiConfig guiSettings;

// The guarded pointers become null when their object is destroyed; sm_A and sm_B are
// deleted after the event loop.
extern QPointer<LogWindow> logWindow;
extern QPointer<MainWindow> mainWindow;
extern QPointer<ScreenReactions> screenReactions;
extern SM_A *sm_A;
extern SM_B *sm_B;
