#include "dfuutil.h"

#include <QDebug>
#include <QProcess>

namespace {

const QString dfuUtilProgram = QStringLiteral("dfu-util");

// The tool's output ends at the first NUL byte.
QString decodeOutput(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

} // namespace

QMap<DfuCommand, DfuCommandLine> defaultDfuCommands()
{
    const QStringList device = {QStringLiteral("-d"), QStringLiteral("0483")};
    return {
        {DfuCommand::version, {dfuUtilProgram, {QStringLiteral("-V")}}},
        {DfuCommand::list, {dfuUtilProgram, device + QStringList{QStringLiteral("-l")}}},
        {DfuCommand::upload_OTP,
         {dfuUtilProgram,
          device + QStringList{QStringLiteral("-a"), QStringLiteral("2"), QStringLiteral("-s"),
                               QStringLiteral("0x1FFF7800:512"), QStringLiteral("-U")}}},
        {DfuCommand::upload_FW_info,
         {dfuUtilProgram,
          device + QStringList{QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                               QStringLiteral("0x08000000:2048"), QStringLiteral("-U")}}},
        {DfuCommand::upload_FW,
         {dfuUtilProgram, device + QStringList{QStringLiteral("-a"), QStringLiteral("0")}}},
        {DfuCommand::download_FW,
         {dfuUtilProgram,
          device + QStringList{QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                               QStringLiteral("0x08000000:leave"), QStringLiteral("-D")}}},
    };
}

QMap<DfuCommand, DfuCommandLine> dfuCommands = defaultDfuCommands();
QString toolDirectory;

DfuResult runDfuUtil(DfuCommand command, const QStringList &extraArguments, int timeoutMs)
{
    const DfuCommandLine entry = dfuCommands.value(command);
    const QString program =
        toolDirectory.isEmpty() ? entry.program : toolDirectory + QLatin1Char('/') + entry.program;
    const QStringList arguments = entry.arguments + extraArguments;

    // The list command runs on every poll; logging its start would flood the log.
    if (command != DfuCommand::list)
        qInfo() << "Start " << program << arguments;

    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);

    QByteArray bytes;
    bool failedToStart = false;
    if (!process.waitForFinished(timeoutMs)) {
        // A tool that never started also lands here at once; it is a failed run, not a
        // slow one, and waiting again would only report success with no output.
        failedToStart = process.error() == QProcess::FailedToStart;
        if (!failedToStart) {
            bytes = process.readAllStandardOutput();
            qInfo() << "waitForFinished(): Process did not finish in time, exit status:"
                    << process.exitStatus() << "and output:" << decodeOutput(bytes);
            qInfo() << "will wait again, forever";
            process.waitForFinished(-1);
        }
    }

    // What was read while waiting belongs to the output as well: callers parse it whole.
    bytes += process.readAllStandardOutput();

    DfuResult result;
    result.output = decodeOutput(bytes);
    result.exitCode = -1;
    if (!failedToStart && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();

    if (failedToStart) {
        qInfo() << "Exit with" << result.exitCode << "from" << program << arguments
                << "returned:" << result.output << "error:" << process.errorString();
    } else if (process.exitStatus() != QProcess::NormalExit || result.exitCode != 0) {
        qInfo() << "Exit with" << result.exitCode << "from" << program << arguments
                << "returned:" << result.output;
    }
    return result;
}
