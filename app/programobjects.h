#pragma once

#include <QPointer>
#include <QString>

class LogWindow;
class MainWindow;
class SM_A;
class SM_B;

// Program-wide switches set by the command line.
namespace simulator {
extern bool use;
}
namespace logwindow {
extern bool use;
}

// Long-lived objects made by start-up. The guarded pointers become null when their object
// is destroyed; sm_A and sm_B are deleted after the event loop.
extern QPointer<LogWindow> logWindow;
extern QPointer<MainWindow> mainWindow;
extern SM_A *sm_A;
extern SM_B *sm_B;
