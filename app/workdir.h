#pragma once

#include "app/workingdirectory.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The private working directory, made by start-up and removed with everything in it when
// the program ends normally.
extern WorkingDirectory tempDir;

// Files that live in the working directory.
enum FileId {
    dfu_util_exe = 0,
    firmware_dfu = 1,
    firmware_bin = 2,
    uploaded_FW_bin = 3,
    uploaded_FW_info_bin = 4,
    uploaded_OTP_bin = 5,
};

extern const QString dfuUtilExeName;        // "dfu-util.exe" on Windows, "dfu-util" elsewhere
extern const QString firmwareDfuName;       // "firmware.dfu"
extern const QString firmwareBinName;       // "firmware.bin"
extern const QString uploadedFwBinName;     // "uploaded_FW.bin"
extern const QString uploadedFwInfoBinName; // "uploaded_FW_info.bin"
extern const QString uploadedOtpBinName;    // "uploaded_OTP.bin"

extern const QMap<FileId, QString> fileNames;

// tempDir's path, "/", name.
QString workPath(const QString &name);

// Copies the embedded files into tempDir, never overwriting. Non-strict mode reports
// success as long as the directory exists.
bool extractResources(const QList<FileId> &ids, bool strict);

QString toolPath();
bool makeExecutable(const QString &path);
// Copies the carried tool to `path` again (replacing what is there) and makes it
// executable: for a tool that was deleted or lost its permissions while the program ran.
bool restoreCarriedTool(const QString &path);
void removeFile(const QString &path);

// The whole file as UTF-8 text up to the first NUL. Throws a QString,
// "Couldn't open file: <path>", when the file cannot be opened.
QString readTextFile(const QString &path);

QString removeChar(QString &s, QChar c);
