#pragma once

#include "app/commandline.h"
#include "base/workingdirectory.h"
#include "device/dfuutil.h"
#include "gui/guisettings.h"

#include <QPointer>

#include <memory>

class BusScanner;
class DeviceSession;
class LogWindow;
class MainWindow;
class ScreenReactions;
class WindowPlace;
class SM_A;
class SM_B;

// The window's long-lived objects: made in main, filled by start-up, handed to whatever
// needs them. Nothing else in the program holds them.
struct WindowProgram
{
    WindowProgram();
    // Ends the device's session (its worker's thread first), then the look at the bus.
    ~WindowProgram();
    WindowProgram(const WindowProgram &) = delete;
    WindowProgram &operator=(const WindowProgram &) = delete;

    // The switches of the command line.
    WindowCommandLine options;

    // The private working folder, removed with everything in it when the program ends.
    WorkingDirectory workDir;
    // The one tool runner; set up by start-up before the worker's thread runs.
    DfuUtil tool;
    // The screen's settings and the carried firmware's identity; read-only after start-up.
    GuiConfig gui;

    // The one look at the bus, and the device's worker and flow that take their listings
    // from it (made in this order, ended in the other).
    std::unique_ptr<BusScanner> scanner;
    std::unique_ptr<DeviceSession> session;

    // The window's place among other users' windows on the machine; held until the end.
    std::unique_ptr<WindowPlace> place;

    // Guarded: null once their object is gone. The log window lives until the process ends.
    QPointer<LogWindow> logWindow;
    QPointer<MainWindow> mainWindow;
    QPointer<ScreenReactions> screen;

    // The session's machines; null before start-up made them and after the program ended them.
    SM_A *worker() const;
    SM_B *flow() const;
};
