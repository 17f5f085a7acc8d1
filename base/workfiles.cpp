/*
 * Names the files of a working folder, copies the embedded ones into it and handles the carried
 * tool and the files read back. One name serves both as the resource's name and as the file's name
 * in the folder, so fileNames ties each id to both. Extraction does not set execute permission;
 * makeExecutable() does, and restoreCarriedTool() joins a fresh copy with that step. Failures are
 * returned as false and logged, except that readTextFile() throws and removeFile() reports
 * nothing.
 */
#include "workfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
const QString dfuUtilExeName = QStringLiteral("dfu-util.exe");
#else
const QString dfuUtilExeName = QStringLiteral("dfu-util");
#endif
const QString firmwareDfuName = QStringLiteral("firmware.dfu");
const QString firmwareBinName = QStringLiteral("firmware.bin");
const QString uploadedFwBinName = QStringLiteral("uploaded_FW.bin");
const QString uploadedFwInfoBinName = QStringLiteral("uploaded_FW_info.bin");
const QString uploadedOtpBinName = QStringLiteral("uploaded_OTP.bin");

// Copies the names above, so it must stay below them: globals in one source file are initialised
// in the order they are defined.
const QMap<FileId, QString> fileNames = {
    {dfu_util_exe, dfuUtilExeName},
    {firmware_dfu, firmwareDfuName},
    {firmware_bin, firmwareBinName},
    {uploaded_FW_bin, uploadedFwBinName},
    {uploaded_FW_info_bin, uploadedFwInfoBinName},
    {uploaded_OTP_bin, uploadedOtpBinName},
};

QString workFilePath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

DeviceWorkFiles DeviceWorkFiles::in(const QString &folder)
{
    // Filled by position, so the order must match the fields otp, fwInfo, readBack; a swap would
    // still compile.
    return {workFilePath(folder, uploadedOtpBinName), workFilePath(folder, uploadedFwInfoBinName),
            workFilePath(folder, uploadedFwBinName)};
}

bool extractResources(const WorkingDirectory &folder, const QList<FileId> &ids, bool strict)
{
    if (!folder.isValid()) {
        qInfo() << "Failed to create temporary directory:" << folder.errorString();
        return false;
    }
    bool success = true;
    for (const FileId id : ids) {
        const QString name = fileNames.value(id);
        const QString destination = workFilePath(folder.path(), name);
        const QString source = QStringLiteral(":resources/") + name;
        // QFile::copy() does not overwrite, so a file already there counts as a failure; the
        // remaining ids are still tried.
        if (QFile::copy(source, destination)) {
            qDebug() << "Extracted " << name;
        } else {
            qInfo() << "Failed to extract " << name;
            success = false;
        }
    }
    // When not strict, the log is the only sign of a failed copy.
    return strict ? success : true;
}

QString toolPath(const QString &folder)
{
    return QStringLiteral("%1/%2").arg(folder, dfuUtilExeName);
}

bool makeExecutable(const QString &path)
{
    QFile file(path);
    if (file.exists()) {
        qDebug() << "Changing file permissions to make it executable:" << path;
        // Adds the execute bits to the present permissions, so the read and write bits stay as
        // they were.
        return file.setPermissions(file.permissions() | QFileDevice::ExeUser | QFileDevice::ExeGroup
                                   | QFileDevice::ExeOther);
    }
    qWarning() << "Failed to mark file (doesn't exist) as executable:" << path;
    return false;
}

bool restoreCarriedTool(const QString &path)
{
    // The copy would fail on an existing file. The result is not checked: a missing file is fine,
    // and one that could not be removed makes the copy fail.
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(":resources/") + dfuUtilExeName, path)) {
        qWarning() << "Failed to extract the carried tool again to" << path;
        return false;
    }
    return makeExecutable(path);
}

void removeFile(const QString &path)
{
    // A link is removed itself (unlink never follows it), as are a FIFO or a socket that
    // something planted where the tool is about to write: it refuses to overwrite anything.
    const QFileInfo info(path);
    // The link test stands apart because exists() follows links and is false for a dangling one.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(path);
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QStringLiteral("Couldn't open file: %1").arg(path);
    QByteArray bytes = file.readAll();
    // Cut before decoding: the bytes "AB", NUL, "C" give "AB".
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

QString removeChar(QString &s, QChar c)
{
    // Removes every occurrence from the caller's own string, then returns a copy of the result.
    s.remove(c, Qt::CaseSensitive);
    return s;
}
