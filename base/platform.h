#pragma once

#include <QDebug>

// The platform the program was built for; fixed at build time.
enum class OS { Linux = 0, macOS = 1, windows = 2, unknown = 3 };

OS currentOS();
bool isWindows(OS os);
QString osName(OS os);

// Writes the name without quotes, then the stream's separator; keeps the quoting setting.
QDebug operator<<(QDebug debug, OS os);
