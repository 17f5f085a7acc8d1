#pragma once

#include "gui/statustexts.h"

#include <QString>

class QCoreApplication;

// Connects the main window, the flow machine, the log window and the shutdown handlers: the
// flow's signals change the status line, the Install button and the progress bar; the Install
// button asks the flow to download; Q/Escape stop the machines; Ctrl+L toggles the log window.
// Reaches everything through the program-wide objects; called once by start-up.
void connectScreenReactions(QCoreApplication *app);

// Sets the status line; every text that comes to be shown is written to the log once.
void setStatusText(const QString &text);

// The device handling is ending while a firmware write is still running: the screen says
// the write is finished first.
void showFinishingWrite();
// The device handling has stopped (Q or Escape); the window stays until it is closed.
void showStopped();
