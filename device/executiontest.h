#pragma once

#include "app/platform.h"

#include <QString>

// What dfu-util release 0.9 prints for -V.
extern const QString expectedDfuUtilBanner;

// Runs the tool for its version banner and logs whether it ran and is the expected
// release. Windows builds drop the carriage returns of the tool's output first.
bool testDfuUtilExecution();
bool testDfuUtilExecution(OS host);
