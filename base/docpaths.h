#pragma once

#include <QString>

// The README the package installs in its documentation folder, seen from the program's own
// folder (so an unpacked package names its own copy); else, for a program run from its
// build folder, the source tree's README; else where the package puts it.
QString readmePath();
QString readmePath(const QString &applicationDir, const QString &sourceReadme);
