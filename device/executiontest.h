#pragma once

#include "base/platform.h"
#include "device/dfuutil.h"

#include <QString>

// What the carried dfu-util releases print for -V: 0.9 in the Windows build, Debian's 0.11
// in the Linux build.
extern const QString dfuUtil09Banner;
extern const QString dfuUtil011Banner;
// The carried release's banner, chosen when the program is built.
extern const QString expectedDfuUtilBanner;

// Runs the tool for its version banner and logs whether it ran and is the expected
// release. Windows builds drop the carriage returns of the tool's output first.
bool testDfuUtilExecution(const DfuUtil &tool);
bool testDfuUtilExecution(const DfuUtil &tool, OS host);
