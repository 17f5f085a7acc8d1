#pragma once

#include <QString>

// The README the package installs in its documentation folder, seen from the program's own
// folder (so an unpacked package names its own copy); where there is none (a program run
// from its build folder), the path the package installs it at.
QString readmePath();
QString readmePath(const QString &applicationDir);
