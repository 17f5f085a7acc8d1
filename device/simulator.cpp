/*
 * Redirects the device tool's command table to a shell script that plays the device.
 * setupSimulator finds the script once, then rewrites each command's entry in place: program
 * replaced, script options put in front. The search tries the folder relative to the program first
 * and the build-time folder second. reportSimulatorScript reads the path back from the table, so
 * it belongs after setupSimulator.
 */
#include "simulator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#ifndef SIMULATOR_DIR
#error "SIMULATOR_DIR must name the folder that holds dfu-util_simulator.sh"
#endif
#ifndef SIMULATOR_INSTALL_RELATIVE_DIR
#error "SIMULATOR_INSTALL_RELATIVE_DIR must name the installed script's folder relative to the program's"
#endif

namespace {
const QString scriptName = QStringLiteral("dfu-util_simulator.sh");
} // namespace

QString simulatorCommandWord(DfuCommand command)
{
    switch (command) {
    case DfuCommand::version:
        return QStringLiteral("version");
    case DfuCommand::list:
        return QStringLiteral("list");
    case DfuCommand::upload_OTP:
        return QStringLiteral("upload_OTP");
    case DfuCommand::upload_FW_info:
    case DfuCommand::upload_FW:
        return QStringLiteral("upload_FW");
    case DfuCommand::download_FW:
        return QStringLiteral("download_FW");
    }
    // Reached only by a value outside the cases; without a default, compilers can warn about an
    // unhandled enumerator.
    return QString();
}

QStringList simulatorScriptCandidates(const QString &applicationDir, const QString &buildTimeDir)
{
    QStringList candidates;
    if (!applicationDir.isEmpty()) {
        // cleanPath folds any ".." away: with "../share" as the relative folder, /opt/x/bin gives
        // /opt/x/share/dfu-util_simulator.sh.
        candidates.append(
            QDir::cleanPath(applicationDir + QStringLiteral("/" SIMULATOR_INSTALL_RELATIVE_DIR "/") + scriptName));
    }
    if (!buildTimeDir.isEmpty())
        candidates.append(buildTimeDir + QLatin1Char('/') + scriptName);
    return candidates;
}

QString findSimulatorScript(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return QString();
}

QString simulatorScriptPath()
{
    // applicationDirPath() resolves symbolic links to the program (/proc/self/exe on Linux),
    // so a link in some bin folder still finds the package's own data folder.
    const QString applicationDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QStringList candidates = simulatorScriptCandidates(applicationDir, QStringLiteral(SIMULATOR_DIR));
    const QString found = findSimulatorScript(candidates);
    // Relies on the build-time path being appended last.
    if (found.isEmpty() && !candidates.isEmpty())
        return candidates.constLast();
    return found;
}

void reportSimulatorScript(const DfuUtil &tool)
{
    const QString script = tool.programFor(DfuCommand::list);
    // Checks the file again, since the table may hold the fallback path, which names no runnable
    // script.
    if (!findSimulatorScript({script}).isEmpty())
        qInfo().noquote() << "Simulator script:" << script;
    else
        qWarning().noquote() << "Simulator script not found beside the program nor at" << script
                             << "- the simulated device will not answer";
}

void setupSimulator(DfuUtil &tool, bool fastProgress)
{
    const DfuCommand commands[] = {DfuCommand::list,           DfuCommand::version,   DfuCommand::upload_OTP,
                                   DfuCommand::upload_FW_info, DfuCommand::upload_FW, DfuCommand::download_FW};
    const QString script = simulatorScriptPath();
    for (const DfuCommand command : commands) {
        // A reference into the table, so the assignments below change tool itself.
        DfuCommandLine &entry = tool.command(command);
        entry.program = script;
        QStringList arguments = {QStringLiteral("--dfu-util-command"), simulatorCommandWord(command)};
        if (fastProgress)
            arguments.append(QStringLiteral("--fast-progress"));
        // An entry holding "-l" for list becomes "--dfu-util-command list -l", with
        // "--fast-progress" before "-l" when asked for. A second setup would prepend the options
        // again.
        arguments += entry.arguments;
        entry.arguments = arguments;
    }
    tool.setSimulated(true);
}
