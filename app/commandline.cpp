#include "commandline.h"

#include "app/programobjects.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

void parseCommandLine(QCoreApplication &app)
{
    // QCommandLineParser::process(app) reads QCoreApplication::arguments() and nothing else.
    Q_UNUSED(app);
    parseCommandLine(QCoreApplication::arguments());
}

void parseCommandLine(const QStringList &arguments)
{
    const QString useSimulator = QStringLiteral("use-simulator");
    const QString noUseSimulator = QStringLiteral("no-use-simulator");
    const QString useLogWindow = QStringLiteral("use-log-window");

    QCommandLineParser parser;
    parser.addOptions({
        {{QStringLiteral("s"), useSimulator}, QStringLiteral("Use simulated device interaction.")},
        {{QStringLiteral("S"), noUseSimulator}, QStringLiteral("Disable use of simulated device interaction.")},
        {{QStringLiteral("l"), useLogWindow}, QStringLiteral("Enable use of log window (open it with Ctrl-l)")},
    });
    parser.process(arguments);

    const bool noSimulatorSet = parser.isSet(noUseSimulator);
    const bool simulatorSet = parser.isSet(useSimulator);
    qDebug().nospace() << "Initial value of 'simulator::use'=" << simulator::use << ", isSet('-s')=" << simulatorSet
                       << ", isSet('-S')=" << noSimulatorSet;

    if (simulatorSet)
        simulator::use = true;
    // The negation is applied last so that it wins when both are given.
    if (noSimulatorSet)
        simulator::use = false;
    if (parser.isSet(useLogWindow))
        logwindow::use = true;
}

bool isStationCommandLine(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--"))
            return false;
        if (arguments.at(i) == QLatin1String("--station"))
            return true;
    }
    return false;
}

QString stationUsage()
{
    return QStringLiteral("usage: vantoro-fw-upgrade --station [-s] [--list | --dry-run] [--json] [--report DIR] "
                          "[--jobs N] [--watch] [--verbose]");
}

QString windowHelp()
{
    return QStringLiteral("Usage: vantoro-fw-upgrade [-s | -S] [-l]\n"
                          "       vantoro-fw-upgrade --station [options]\n"
                          "Upgrades the firmware of a Vantoro device attached over USB in its bootloader: the window\n"
                          "shows the steps; with --station every attached device is upgraded without a window\n"
                          "(vantoro-fw-upgrade --station --help lists its switches).\n"
                          "\n"
                          "  -s, --use-simulator       Use simulated device interaction.\n"
                          "  -S, --no-use-simulator    Disable use of simulated device interaction (wins over -s).\n"
                          "  -l, --use-log-window      Enable use of log window (open it with Ctrl-l).\n"
                          "  --station                 Upgrade every attached device, without a window.\n"
                          "  -h, --help                Show this help and end.\n"
                          "  --version                 Show the program's name and version and end.\n"
                          "\n"
                          "A usage error ends the program with status 64 before any window appears.\n");
}

QString stationHelp()
{
    return QStringLiteral(
        "Usage: vantoro-fw-upgrade --station [-s | -S] [--list | --dry-run] [--json] [--report DIR]\n"
        "                          [--jobs N] [--watch] [--verbose]\n"
        "Upgrades every attached device, without a window; needs no display.\n"
        "\n"
        "  --station                 Upgrade every attached device, without a window.\n"
        "  -s, --use-simulator       Use simulated device interaction.\n"
        "  -S, --no-use-simulator    Disable use of simulated device interaction (wins over -s).\n"
        "  --list                    List each attached device and what would be done; write nothing.\n"
        "  --dry-run                 As --list, with the dfu-util command lines each device would get.\n"
        "  --json                    JSON Lines on standard output; the human lines go to standard error.\n"
        "  --report DIR              Also write the JSON Lines and a CSV into DIR.\n"
        "  --jobs N                  Upgrade at most N devices at once (1 to 64; default 8).\n"
        "  --watch                   Keep serving devices plugged in later, until SIGINT, SIGTERM or SIGHUP.\n"
        "  --verbose                 The program's diagnostic messages on standard error.\n"
        "  -h, --help                Show this help and end.\n"
        "  --version                 Show the program's name and version and end.\n"
        "\n"
        "Exit status: 0 every device upgraded or up to date; 1 a device failed or was refused, or\n"
        "start-up failed; 2 no device attached; 64 a usage error.\n");
}

QString versionText()
{
    return QStringLiteral("vantoro-fw-upgrade " FW_PROGRAM_VERSION "\n");
}

EarlyAnswer answerBeforeApplication(const QStringList &arguments)
{
    const bool station = isStationCommandLine(arguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    QCommandLineParser parser;
    parser.addOptions({help, version});
    // The switches of the window, or those of the station (judged later by the station).
    const QStringList windowSwitches{QStringLiteral("s"), QStringLiteral("use-simulator"),
                                     QStringLiteral("S"), QStringLiteral("no-use-simulator"),
                                     QStringLiteral("l"), QStringLiteral("use-log-window")};
    for (const QString &name : windowSwitches)
        parser.addOption(QCommandLineOption(name));
    if (station) {
        for (const char *name : {"station", "list", "dry-run", "json", "watch", "verbose"})
            parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
        for (const char *name : {"report", "jobs"})
            parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    }
    const bool parsed = parser.parse(arguments);

    EarlyAnswer answer;
    if (parser.isSet(help)) {
        answer.answered = true;
        answer.output = station ? stationHelp() : windowHelp();
    } else if (parser.isSet(version)) {
        answer.answered = true;
        answer.output = versionText();
    } else if (!parsed && !station) {
        answer.answered = true;
        answer.status = usageErrorStatus;
        answer.errors = QStringLiteral("vantoro-fw-upgrade: ") + parser.errorText() + QLatin1Char('\n');
        const QStringList stationOnly{QStringLiteral("list"),   QStringLiteral("dry-run"), QStringLiteral("json"),
                                      QStringLiteral("report"), QStringLiteral("jobs"),    QStringLiteral("watch"),
                                      QStringLiteral("verbose")};
        for (const QString &name : parser.unknownOptionNames()) {
            if (stationOnly.contains(name)) {
                answer.errors +=
                    QStringLiteral("--%1 is a switch of the station: vantoro-fw-upgrade --station --%1\n").arg(name);
                break;
            }
        }
        answer.errors += QStringLiteral("Usage: vantoro-fw-upgrade [-s | -S] [-l]; vantoro-fw-upgrade --help lists "
                                        "the switches\n");
    }
    return answer;
}

bool parseStationCommandLine(const QStringList &arguments, StationCommandLine *result, QString *error)
{
    const QString station = QStringLiteral("station");
    const QString useSimulator = QStringLiteral("use-simulator");
    const QString noUseSimulator = QStringLiteral("no-use-simulator");
    const QString useLogWindow = QStringLiteral("use-log-window");
    const QString list = QStringLiteral("list");
    const QString dryRun = QStringLiteral("dry-run");
    const QString json = QStringLiteral("json");
    const QString report = QStringLiteral("report");
    const QString jobs = QStringLiteral("jobs");
    const QString watch = QStringLiteral("watch");
    const QString verbose = QStringLiteral("verbose");

    QCommandLineParser parser;
    parser.addOptions({
        {station, QStringLiteral("Upgrade every attached device, without a window.")},
        {{QStringLiteral("s"), useSimulator}, QStringLiteral("Use simulated device interaction.")},
        {{QStringLiteral("S"), noUseSimulator}, QStringLiteral("Disable use of simulated device interaction.")},
        {{QStringLiteral("l"), useLogWindow}, QStringLiteral("Enable use of log window (open it with Ctrl-l)")},
        {list, QStringLiteral("List the attached devices and what would be done; write nothing.")},
        {dryRun, QStringLiteral("As --list, with the tool command lines each device would get.")},
        {json, QStringLiteral("JSON Lines on standard output.")},
        {report, QStringLiteral("Write the JSON Lines and a CSV report into DIR."), QStringLiteral("DIR")},
        {jobs, QStringLiteral("Upgrade at most N devices at once."), QStringLiteral("N")},
        {watch, QStringLiteral("Keep serving devices plugged in later, until SIGINT or SIGTERM.")},
        {verbose, QStringLiteral("The program's diagnostic messages on standard error.")},
    });
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    if (parser.isSet(useLogWindow)) {
        *error = QStringLiteral("the station has no log window; --verbose shows the program's messages");
        return false;
    }
    StationCommandLine line;
    // The negation wins, as for the window.
    line.useSimulator = parser.isSet(useSimulator) && !parser.isSet(noUseSimulator);
    if (parser.isSet(list) && parser.isSet(dryRun)) {
        *error = QStringLiteral("--list and --dry-run do not go together (--dry-run lists too)");
        return false;
    }
    if (parser.isSet(list))
        line.mode = StationSettings::Mode::list;
    if (parser.isSet(dryRun))
        line.mode = StationSettings::Mode::dryRun;
    const bool listing = line.mode != StationSettings::Mode::upgrade;
    line.watch = parser.isSet(watch);
    if (listing && line.watch) {
        *error = QStringLiteral("--watch upgrades devices; it does not go with --list or --dry-run");
        return false;
    }
    if (parser.isSet(report)) {
        if (listing) {
            *error = QStringLiteral("--list and --dry-run write nothing, no report either");
            return false;
        }
        line.reportFolder = parser.value(report);
        if (line.reportFolder.isEmpty()) {
            *error = QStringLiteral("--report needs a folder");
            return false;
        }
    }
    if (parser.isSet(jobs)) {
        bool number = false;
        const int value = parser.value(jobs).toInt(&number);
        if (!number || value < 1 || value > maxStationJobs) {
            *error = QStringLiteral("--jobs needs a whole number from 1 to %1, not '%2'")
                         .arg(maxStationJobs)
                         .arg(parser.value(jobs));
            return false;
        }
        line.jobs = value;
    }
    line.json = parser.isSet(json);
    line.verbose = parser.isSet(verbose);
    *result = line;
    return true;
}
