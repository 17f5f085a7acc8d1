#pragma once

#include "device/dfuutil.h"

#include <QString>
#include <QStringList>

// Word the simulator script is told for each command; both flash reads share one and the
// script tells them apart by their byte count.
QString simulatorCommandWord(DfuCommand command);

// Where the script may be, in the order they are tried: the package's data folder seen from
// the program's own folder (an installed or unpacked package brings its own copy), then the
// build-time folder. An empty folder adds no candidate.
QStringList simulatorScriptCandidates(const QString &applicationDir, const QString &buildTimeDir);

// The first candidate that is an executable file; empty when none is.
QString findSimulatorScript(const QStringList &candidates);

// The script that plays the device: the first one found for the running program's folder and
// the build-time simulator folder; when neither holds it, the build-time path, so that the
// failure to start it names a place.
QString simulatorScriptPath();

// Logs the script the command table runs (the package's own copy or the build tree's), or
// warns that there is none.
void reportSimulatorScript(const DfuUtil &tool);

// Sends every tool command line to the simulator script; the real tool's arguments follow
// the script's own options unchanged. Fast progress makes the script's transfers instant.
void setupSimulator(DfuUtil &tool, bool fastProgress);
