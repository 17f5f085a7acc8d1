#include "transfers.h"

#include "base/filedigest.h"
#include "base/workfiles.h"

#include <QDebug>
#include <QFile>

#include <limits>

QStringList fwInfoReadArguments(const QString &targetPath)
{
    return QStringList{targetPath};
}

QStringList downloadArguments(const QString &imagePath)
{
    return QStringList{imagePath};
}

QStringList readBackArguments(const QString &targetPath, int byteCount)
{
    return QStringList{QStringLiteral("-s"), QStringLiteral("0x08000000:") + QString::number(byteCount),
                       QStringLiteral("-U"), targetPath};
}

DfuRunOptions addressed(DfuRunOptions options, const QString &serial)
{
    options.deviceSerial = serial;
    return options;
}

FW_Info readDeviceFwInfo(const DfuUtil &tool, const QString &path, const QString &serial, const DfuRunOptions &options)
{
    removeFile(path);
    if (tool.run(DfuCommand::upload_FW_info, fwInfoReadArguments(path), addressed(options, serial)).exitCode != 0)
        return FW_Info();
    return FW_Info::fromFile(path);
}

DfuResult downloadFirmware(const DfuUtil &tool, const QString &imagePath, const QString &serial,
                           const DfuRunOptions &options)
{
    if (serial.isEmpty()) {
        // Without a serial the tool writes whichever device it finds: never.
        qWarning() << "Download refused: no device serial given";
        DfuResult refused;
        refused.started = false;
        return refused;
    }
    return tool.run(DfuCommand::download_FW, downloadArguments(imagePath), addressed(options, serial));
}

namespace {

DfuResult runUpload(const DfuUtil &tool, const QString &targetPath, int byteCount, const QString &serial,
                    const DfuRunOptions &options)
{
    // A stale read-back must never be compared as if the device had just written it.
    removeFile(targetPath);
    return tool.run(DfuCommand::upload_FW, readBackArguments(targetPath, byteCount), addressed(options, serial));
}

} // namespace

int uploadFirmware(const DfuUtil &tool, const QString &targetPath, int byteCount, const QString &serial,
                   const DfuRunOptions &options)
{
    return runUpload(tool, targetPath, byteCount, serial, options).exitCode;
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

bool uploadAndCompare(const DfuUtil &tool, const QString &imagePath, const QString &targetPath, const QString &serial,
                      const DfuRunOptions &options, int *readExitCode)
{
    const ReadBack readBack = readBackAndCompare(tool, imagePath, targetPath, serial, options);
    if (readExitCode)
        *readExitCode = readBack.exitCode;
    return readBack.outcome == ReadBack::Outcome::matches;
}

CheckFailure classifyReadFailure(const DfuResult &result)
{
    const QString said = result.errorOutput + QLatin1Char('\n') + result.output;
    if (said.contains(QLatin1String("No space left on device")))
        return CheckFailure::noRoom;
    if (result.ended)
        return CheckFailure::timedOut;
    // dfu-util opens the read-back file exclusively and says so when it cannot.
    if (said.contains(QLatin1String("Cannot open file")) || said.contains(QLatin1String("File exists")))
        return CheckFailure::fileInTheWay;
    return CheckFailure::readFailed;
}

ReadBack readBackAndCompare(const DfuUtil &tool, const QString &imagePath, const QString &targetPath,
                            const QString &serial, const DfuRunOptions &options)
{
    QByteArray image;
    QString error;
    // Far beyond any flash of these devices; a larger file is no image of theirs.
    constexpr qint64 maxImageBytes = qint64(1) << 28;
    if (!readWholeFile(imagePath, maxImageBytes, &image, &error) || image.isEmpty())
        return ReadBack(); // no image to compare with: nothing can be checked
    return readBackAndCompare(tool, image, targetPath, serial, options);
}

ReadBack readBackAndCompare(const DfuUtil &tool, const QByteArray &image, const QString &targetPath,
                            const QString &serial, const DfuRunOptions &options)
{
    ReadBack readBack;
    const int size = image.size();
    if (size <= 0)
        return readBack; // no image to compare with: nothing can be checked
    const DfuResult result = runUpload(tool, targetPath, size, serial, options);
    readBack.exitCode = result.exitCode;
    if (result.exitCode != 0) {
        readBack.failure = classifyReadFailure(result);
        return readBack;
    }
    QFile file(targetPath);
    // One byte more than the image tells a longer read-back (which differs).
    const QByteArray flash = file.open(QIODevice::ReadOnly) ? file.read(qint64(size) + 1) : QByteArray();
    if (flash.size() < size) {
        // The tool ended well, yet fewer bytes arrived (a full disk it did not notice).
        readBack.failure = CheckFailure::incomplete;
        return readBack;
    }
    readBack.sha256 = sha256Hex(flash);
    readBack.outcome = flash == image ? ReadBack::Outcome::matches : ReadBack::Outcome::differs;
    return readBack;
}
