#pragma once

#include "base/workingdirectory.h"

#include <QList>
#include <QMap>
#include <QString>

// Files that live in a working folder.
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

// folder, "/", name.
QString workFilePath(const QString &folder, const QString &name);

// Where one device's reads land. Each worker has a folder of its own, so that two workers
// never share a file.
struct DeviceWorkFiles
{
    QString otp;      // the identity block
    QString fwInfo;   // the firmware header
    QString readBack; // the flash read back after a write

    static DeviceWorkFiles in(const QString &folder);
};

// Copies the embedded files into the folder, never overwriting. Non-strict mode reports
// success as long as the folder exists.
bool extractResources(const WorkingDirectory &folder, const QList<FileId> &ids, bool strict);

// The carried tool's path in the folder.
QString toolPath(const QString &folder);
bool makeExecutable(const QString &path);
// Copies the carried tool to `path` again (replacing what is there) and makes it
// executable: for a tool that was deleted or lost its permissions while the program ran.
bool restoreCarriedTool(const QString &path);
// Removes whatever is at path except a folder: a file, a link (not what it points to), a
// FIFO or a socket.
void removeFile(const QString &path);

// The whole file as UTF-8 text up to the first NUL. Throws a QString,
// "Couldn't open file: <path>", when the file cannot be opened.
QString readTextFile(const QString &path);

QString removeChar(QString &s, QChar c);
