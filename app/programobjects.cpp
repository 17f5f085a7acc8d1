/*
 * Defines the program-wide switches and long-lived objects; those in this file are destroyed in
 * reverse order, so tempDir outlives dfuUtil.
 */
#include "programobjects.h"

#include "gui/mainwindow.h"
#include "gui/screenreactions.h"
#include "log/logwindow.h"

namespace simulator {
bool use = false;
}
namespace logwindow {
bool use = false;
}
HistoryCommandLine windowHistoryOptions;

WorkingDirectory tempDir;
DfuUtil dfuUtil;
GuiConfig guiSettings;

QPointer<LogWindow> logWindow;
QPointer<MainWindow> mainWindow;
QPointer<ScreenReactions> screenReactions;
SM_A *sm_A = nullptr;
SM_B *sm_B = nullptr;
