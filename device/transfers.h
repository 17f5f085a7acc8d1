#pragma once

#include "info/fw_info.h"

#include <QString>

// Reads the first 2048 bytes of the flash and parses their FW info block; a failed read
// gives the default, invalid record.
FW_Info readDeviceFwInfo();

// Writes the image into the flash; afterwards the device leaves DFU mode.
int downloadFirmware(const QString &imagePath);

// Reads byteCount bytes from the start of the flash into targetPath (deleted first).
int uploadFirmware(const QString &targetPath, int byteCount);

// Size in bytes, or -1 when the file cannot be opened for reading.
int fileSize(const QString &path);

// Same size above 0 and the same bytes.
bool filesEqual(const QString &pathA, const QString &pathB);

// Reads back as many bytes as the image has and compares them with it.
bool uploadAndCompare(const QString &imagePath, const QString &targetPath);
