#include "dfuutil.h"

#include "base/tooltext.h"

#include "device/boundedoutput.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// A function, not a static: runners may be made during static initialisation.
QString dfuUtilProgram()
{
    return QStringLiteral("dfu-util");
}

constexpr int startLimitMs = 10000;
// How long one wait for output lasts: bounds how late a stop or a limit is noticed. The
// wait returns at once when output arrives or the tool ends.
constexpr int readSliceMs = 100;
constexpr int killWaitMs = 5000;

// The tool's output ends at the first NUL byte. It carries the device's own text, which need
// not be UTF-8: no byte of it is lost.
QString decodeOutput(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return decodeLossless(bytes);
}

// The tool's output in the log as its own lines, each marked as the tool's, so that a saved
// log reads like the terminal did. The output is already bounded; so is each line, and
// what is not printable shows as a dot.
void logToolOutput(const QString &what, const QString &output)
{
    constexpr int maxLineLength = 300;
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return;
    qInfo().noquote() << QStringLiteral("  dfu-util %1:").arg(what);
    for (QString line : lines) {
        for (QChar &c : line)
            if (!c.isPrint() && c != QLatin1Char('\t'))
                c = QLatin1Char('.');
        if (line.size() > maxLineLength)
            line = line.left(maxLineLength) + QStringLiteral("...");
        qInfo().noquote() << QStringLiteral("  | ") + line;
    }
}

} // namespace

// The tool leads a process group of its own: Ctrl-C in a terminal signals the foreground
// group, and a firmware write must not die with the program's group. Nor with the program:
// it reads nothing, and a lost reader of its output or a closed terminal does not end it.
class ToolProcess : public QProcess
{
public:
    ToolProcess(int inheritedDescriptor, int keepAwakeDescriptor)
        : m_inherited{inheritedDescriptor, keepAwakeDescriptor}
    {
        setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
        setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
    }

protected:
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec: only async-signal-safe calls. An ignored
    // signal stays ignored across exec.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        for (const int descriptor : m_inherited) {
            if (descriptor < 0)
                continue;
            const int flags = ::fcntl(descriptor, F_GETFD);
            if (flags >= 0)
                ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }
#endif

private:
    const int m_inherited[2];
};

namespace {

bool startTool(ToolProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments, QIODevice::ReadOnly);
    return process.waitForStarted(startLimitMs);
}

} // namespace

// Starts the tool; a carried tool that cannot be started is put back once and tried again.
DfuUtil::StartOutcome DfuUtil::startWithRestore(ToolProcess &process, const QString &program,
                                                const QStringList &arguments) const
{
    if (startTool(process, program, arguments)) {
        QMutexLocker locker(&m_unreachableLock);
        if (m_unreachableProgram == program) {
            m_unreachableProgram.clear();
            qInfo() << "The tool can be started again:" << program;
        }
        return StartOutcome::started;
    }
    QMutexLocker locker(&m_unreachableLock);
    if (m_unreachableProgram == program)
        return StartOutcome::failedAgain;
    if (m_restorer && !m_toolDirectory.isEmpty()) {
        qInfo() << "Cannot start" << program << "(" << process.errorString() << "), extracting the carried tool again";
        if (m_restorer(program) && startTool(process, program, arguments))
            return StartOutcome::started;
    }
    m_unreachableProgram = program;
    return StartOutcome::failed;
}

QMap<DfuCommand, DfuCommandLine> defaultDfuCommands()
{
    const QStringList device = {QStringLiteral("-d"), QStringLiteral("0483")};
    return {
        {DfuCommand::version, {dfuUtilProgram(), {QStringLiteral("-V")}}},
        {DfuCommand::list, {dfuUtilProgram(), device + QStringList{QStringLiteral("-l")}}},
        {DfuCommand::upload_OTP,
         {dfuUtilProgram(),
          device
              + QStringList{QStringLiteral("-a"), QStringLiteral("2"), QStringLiteral("-s"),
                            QStringLiteral("0x1FFF7800:512"), QStringLiteral("-U")}}},
        {DfuCommand::upload_FW_info,
         {dfuUtilProgram(),
          device
              + QStringList{QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                            QStringLiteral("0x08000000:2048"), QStringLiteral("-U")}}},
        {DfuCommand::upload_FW, {dfuUtilProgram(), device + QStringList{QStringLiteral("-a"), QStringLiteral("0")}}},
        {DfuCommand::download_FW,
         {dfuUtilProgram(),
          device
              + QStringList{QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                            QStringLiteral("0x08000000:leave"), QStringLiteral("-D")}}},
    };
}

DfuUtil::DfuUtil()
    : m_commands(defaultDfuCommands())
{ }

QString DfuUtil::programFor(DfuCommand command) const
{
    const QString program = m_commands.value(command).program;
    return m_toolDirectory.isEmpty() ? program : m_toolDirectory + QLatin1Char('/') + program;
}

QStringList DfuUtil::commandLine(DfuCommand command, const QStringList &extraArguments,
                                 const DfuRunOptions &options) const
{
    QStringList line = QStringList{programFor(command)} + m_commands.value(command).arguments + extraArguments;
    // The one place a device's address becomes the tool's arguments.
    const bool namesDevice = command != DfuCommand::list && command != DfuCommand::version;
    if (namesDevice && !options.deviceSerial.isEmpty())
        line << QStringLiteral("-S") << options.deviceSerial;
    if (namesDevice && !options.devicePath.isEmpty())
        line << QStringLiteral("-p") << options.devicePath;
    return line;
}

DfuResult DfuUtil::run(DfuCommand command, const QStringList &extraArguments, const DfuRunOptions &options) const
{
    const QString program = programFor(command);
    const QStringList arguments = commandLine(command, extraArguments, options).mid(1);
    const bool isWrite = command == DfuCommand::download_FW;
    const int limitMs = options.limitMs >= 0 ? options.limitMs : (isWrite ? downloadSilenceLimitMs : dfuUtilTimeoutMs);

    // The list command runs on every poll; logging its start would flood the log.
    if (command != DfuCommand::list)
        qInfo() << "Start " << program << arguments;

    DfuResult result;
    ToolProcess process(options.inheritedDescriptor, options.keepAwakeDescriptor);
    const StartOutcome start = startWithRestore(process, program, arguments);
    if (start != StartOutcome::started) {
        result.started = false;
        // The poll's list run would repeat the same line forever.
        if (start == StartOutcome::failed || command != DfuCommand::list)
            qInfo() << "Exit with" << result.exitCode << "from" << program << arguments << "returned:" << result.output
                    << "error:" << process.errorString();
        return result;
    }

    BoundedOutput kept(keptOutputHead, keptOutputTail);
    BoundedOutput logged(loggedOutputHead, loggedOutputTail);
    BoundedOutput errors(loggedOutputHead, loggedOutputTail);
    auto drain = [&] {
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (!out.isEmpty()) {
            kept.append(out);
            logged.append(out);
            if (options.onOutput)
                options.onOutput(out);
        }
        errors.append(err);
        return !out.isEmpty() || !err.isEmpty();
    };

    QElapsedTimer clock;
    clock.start();
    qint64 lastOutputMs = 0;
    QString endReason;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(readSliceMs);
        if (drain())
            lastOutputMs = clock.elapsed();
        if (process.state() == QProcess::NotRunning)
            break;
        if (options.shouldEnd && options.shouldEnd()) {
            endReason = QStringLiteral("the program ended it");
        } else if (isWrite && clock.elapsed() - lastOutputMs > limitMs) {
            endReason = QStringLiteral("no output for %1 ms").arg(limitMs);
        } else if (!isWrite && clock.elapsed() > limitMs) {
            endReason = QStringLiteral("not finished after %1 ms").arg(limitMs);
        }
        if (!endReason.isEmpty()) {
            process.kill();
            process.waitForFinished(killWaitMs);
            result.ended = true;
            break;
        }
    }
    drain();

    result.output = decodeOutput(kept.bytes());
    result.errorOutput = decodeOutput(errors.bytes());
    if (!result.ended && process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();

    if (result.ended) {
        // A poll's listing cut short by a stop is routine, like its start.
        const bool routine = command == DfuCommand::list && endReason.startsWith(QLatin1String("the program"));
        if (!routine) {
            qInfo() << "Ended" << program << arguments << "-" << endReason.toUtf8().constData();
            logToolOutput(QStringLiteral("output"), decodeOutput(logged.bytes()));
            logToolOutput(QStringLiteral("error output"), result.errorOutput);
        }
    } else if (result.exitCode != 0) {
        qInfo() << "Exit with" << result.exitCode << "from" << program << arguments;
        logToolOutput(QStringLiteral("output"), decodeOutput(logged.bytes()));
        logToolOutput(QStringLiteral("error output"), result.errorOutput);
    }
    return result;
}
