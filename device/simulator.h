#pragma once

#include "device/dfuutil.h"

#include <QString>

// Word the simulator script is told for each command; both flash reads share one and the
// script tells them apart by their byte count.
QString simulatorCommandWord(DfuCommand command);

// The script that plays the device: the build-time simulator folder, "/",
// "dfu-util_simulator.sh".
QString simulatorScriptPath();

// Sends every tool command line to the simulator script; the real tool's arguments follow
// the script's own options unchanged. Fast progress makes the script's transfers instant.
void setupSimulator(bool fastProgress);
