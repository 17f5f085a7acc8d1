#include "transfers.h"

#include "app/workdir.h"
#include "device/dfuutil.h"

#include <QFile>

#include <limits>

FW_Info readDeviceFwInfo()
{
    const QString path = workPath(uploadedFwInfoBinName);
    removeFile(path);
    if (runDfuUtil(DfuCommand::upload_FW_info, {path}).exitCode != 0)
        return FW_Info();
    return FW_Info::fromFile(path);
}

int downloadFirmware(const QString &imagePath)
{
    return runDfuUtil(DfuCommand::download_FW, {imagePath}).exitCode;
}

int uploadFirmware(const QString &targetPath, int byteCount)
{
    // A stale read-back must never be compared as if the device had just written it.
    removeFile(targetPath);
    const QStringList extra = {QStringLiteral("-s"),
                               QStringLiteral("0x08000000:") + QString::number(byteCount),
                               QStringLiteral("-U"), targetPath};
    return runDfuUtil(DfuCommand::upload_FW, extra).exitCode;
}

int fileSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    // Sizes are 32-bit; a file beyond that cannot be an image of this device anyway.
    if (size > std::numeric_limits<int>::max())
        return -1;
    return int(size);
}

bool filesEqual(const QString &pathA, const QString &pathB)
{
    const int size = fileSize(pathA);
    if (size <= 0)
        return false;
    if (fileSize(pathB) != size)
        return false;

    QFile fileA(pathA);
    QFile fileB(pathB);
    if (!fileA.open(QIODevice::ReadOnly) || !fileB.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contentA = fileA.readAll();
    const QByteArray contentB = fileB.readAll();
    return contentA.size() == contentB.size() && contentA == contentB;
}

bool uploadAndCompare(const QString &imagePath, const QString &targetPath)
{
    const int size = fileSize(imagePath);
    if (size <= 0)
        return false;
    if (uploadFirmware(targetPath, size) != 0)
        return false;
    return filesEqual(imagePath, targetPath);
}
