#include "simulator.h"

#ifndef SIMULATOR_DIR
#error "SIMULATOR_DIR must name the folder that holds dfu-util_simulator.sh"
#endif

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
    return QString();
}

QString simulatorScriptPath()
{
    return QStringLiteral(SIMULATOR_DIR "/dfu-util_simulator.sh");
}

void setupSimulator(bool fastProgress)
{
    const DfuCommand commands[] = {DfuCommand::list,           DfuCommand::version,
                                   DfuCommand::upload_OTP,     DfuCommand::upload_FW_info,
                                   DfuCommand::upload_FW,      DfuCommand::download_FW};
    for (const DfuCommand command : commands) {
        DfuCommandLine &entry = dfuCommands[command];
        entry.program = simulatorScriptPath();
        QStringList arguments = {QStringLiteral("--dfu-util-command"), simulatorCommandWord(command)};
        if (fastProgress)
            arguments.append(QStringLiteral("--fast-progress"));
        arguments += entry.arguments;
        entry.arguments = arguments;
    }
}
