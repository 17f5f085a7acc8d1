#pragma once

#include "device/checkfailure.h"
#include "device/dfuutil.h"
#include "info/fw_info.h"

#include <QString>

// Every transfer names the device it is meant for by its serial, so that it never reaches
// another device attached at the same time or swapped in since the last listing. An empty
// serial addresses whatever single device is attached (reads only).

// The extra arguments of each transfer, after its command's fixed ones and before the
// device's address (DfuUtil::commandLine adds that): what the transfers below run, so that a
// dry run can show their command lines exactly.
QStringList fwInfoReadArguments(const QString &targetPath);
QStringList downloadArguments(const QString &imagePath);
QStringList readBackArguments(const QString &targetPath, int byteCount);

// options, addressed to the device with this serial (its port as options name it).
DfuRunOptions addressed(DfuRunOptions options, const QString &serial);

// Reads the first 2048 bytes of the flash into targetPath and parses their FW info block; a
// failed read gives the default, invalid record.
FW_Info readDeviceFwInfo(const DfuUtil &tool, const QString &targetPath, const QString &serial = QString(),
                         const DfuRunOptions &options = DfuRunOptions());

// Writes the image into the flash; afterwards the device leaves DFU mode. Refuses (without
// running the tool) when no serial is given. The whole result tells why a write failed.
DfuResult downloadFirmware(const DfuUtil &tool, const QString &imagePath, const QString &serial,
                           const DfuRunOptions &options = DfuRunOptions());

// Reads byteCount bytes from the start of the flash into targetPath (deleted first).
int uploadFirmware(const DfuUtil &tool, const QString &targetPath, int byteCount, const QString &serial = QString(),
                   const DfuRunOptions &options = DfuRunOptions());

// Size in bytes, or -1 when the file cannot be opened for reading.
int fileSize(const QString &path);

// Same size above 0 and the same bytes.
bool filesEqual(const QString &pathA, const QString &pathB);

// Reads back as many bytes as the image has and compares them with it. readExitCode, when
// given, receives the read's exit code (-1 when nothing was read).
bool uploadAndCompare(const DfuUtil &tool, const QString &imagePath, const QString &targetPath,
                      const QString &serial = QString(), const DfuRunOptions &options = DfuRunOptions(),
                      int *readExitCode = nullptr);

// How a read-back after a write ended: the flash matches the image, differs from it, or
// could not be read at all (then nothing is known of the firmware, and why is told).
struct ReadBack
{
    enum class Outcome { matches, differs, notRead };
    Outcome outcome = Outcome::notRead;
    CheckFailure failure = CheckFailure::readFailed; // when not read
    int exitCode = -1;                               // of the read; -1 when nothing ran
    QString sha256;                                  // of the bytes read back, when read
};

// Why a read that failed could not be done, from what the tool said and how it ended.
CheckFailure classifyReadFailure(const DfuResult &result);

// Reads back as many bytes as the image has and compares them with it, telling a read that
// could not be done apart from a flash that differs.
ReadBack readBackAndCompare(const DfuUtil &tool, const QString &imagePath, const QString &targetPath,
                            const QString &serial, const DfuRunOptions &options = DfuRunOptions());
// The same against the image's bytes as they were verified (not the file as it is now).
ReadBack readBackAndCompare(const DfuUtil &tool, const QByteArray &image, const QString &targetPath,
                            const QString &serial, const DfuRunOptions &options = DfuRunOptions());
