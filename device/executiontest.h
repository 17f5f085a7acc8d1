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

// What the tool's version banner told.
struct DfuUtilCheck
{
    bool ran = false;      // it ran and exited with 0
    bool expected = false; // its banner is the carried release's
    QString version;       // the banner's first line ("dfu-util 0.11"), at most 80 characters
};

// Runs the tool for its version banner and logs whether it ran and is the expected
// release. Windows builds drop the carriage returns of the tool's output first.
DfuUtilCheck checkDfuUtil(const DfuUtil &tool, OS host = currentOS());
// Whether the tool ran and is the expected release.
bool testDfuUtilExecution(const DfuUtil &tool);
bool testDfuUtilExecution(const DfuUtil &tool, OS host);
