#pragma once

#include <QString>

class QCoreApplication;
class GuiSettings;
struct DeviceInfo;

// Connects the main window, the flow machine, the log window and the shutdown handlers: the
// flow's signals change the status line, the Install button and the progress bar; the Install
// button asks the flow to download; Q/Escape stop the machines; Ctrl+L toggles the log window.
// Reaches everything through the program-wide objects; called once by start-up.
void connectScreenReactions(QCoreApplication *app);

// The status line naming the device's model and its firmware revision, or saying the
// revision is unknown when the device reported none.
QString revisionStatusText(const GuiSettings &settings, const DeviceInfo &device);
