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
        {{QStringLiteral("l"), useLogWindow},
         QStringLiteral("Show the log window at start (Ctrl-L shows or hides it at any time)")},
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

bool isStationCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return isStationCommandLine(arguments);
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
        {{QStringLiteral("l"), useLogWindow},
         QStringLiteral("Show the log window at start (Ctrl-L shows or hides it at any time)")},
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
