#include "programobjects.h"

namespace simulator {
bool use = false;
}
namespace logwindow {
bool use = false;
}

QPointer<LogWindow> logWindow;
QPointer<MainWindow> mainWindow;
SM_A *sm_A = nullptr;
SM_B *sm_B = nullptr;
