#pragma once

#include <QStringList>

class QCoreApplication;

// Reads the program's three switches and sets simulator::use and logwindow::use.
// An unknown option ends the process with the parser's error and a failure status.
void parseCommandLine(QCoreApplication &app);

// Same, for an explicit argument list (the first entry is the program name).
void parseCommandLine(const QStringList &arguments);
