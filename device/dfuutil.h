#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The fixed dfu-util command lines the program issues.
enum class DfuCommand {
    version = 0,
    list = 1,
    upload_OTP = 2,
    upload_FW_info = 3,
    upload_FW = 4,
    download_FW = 5,
};

struct DfuCommandLine
{
    QString program;
    QStringList arguments; // fixed arguments; the caller's extra ones follow them
};

// The table as the real tool is run. Simulator mode rewrites dfuCommands at start-up.
QMap<DfuCommand, DfuCommandLine> defaultDfuCommands();

// Written only during start-up, before the worker thread runs; read without a lock after.
extern QMap<DfuCommand, DfuCommandLine> dfuCommands;

// Folder the tool is started from; empty means the program name is resolved through PATH.
extern QString toolDirectory;

struct DfuResult
{
    int exitCode = -1;  // the tool's exit code, -1 when it did not exit normally or never started
    QString output;     // standard output, UTF-8, up to the first NUL
};

constexpr int dfuUtilTimeoutMs = 30000;

// Runs one command line with the extra arguments appended and blocks until the tool ends.
// After timeoutMs the run is reported and waited for without limit: a download that is
// still writing the flash must never be killed.
DfuResult runDfuUtil(DfuCommand command, const QStringList &extraArguments,
                     int timeoutMs = dfuUtilTimeoutMs);
