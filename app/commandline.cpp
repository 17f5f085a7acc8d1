#include "commandline.h"

#include "history/historyrow.h"
#include "history/historyshipper.h"
#include "history/historystore.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>

#include <cstdio>
#include <cstdlib>

namespace {

const char historyDbOption[] = "history-db";
const char stationIdOption[] = "station-id";
const char operatorOption[] = "operator";

// A name that goes into every record: printable, one line, not too long.
bool checkName(const QString &value, const char *option, QString *error)
{
    bool printable = !value.trimmed().isEmpty() && value.size() <= 200;
    for (const QChar c : value)
        printable = printable && c.isPrint();
    if (!printable)
        *error = QStringLiteral("--%1 needs a printable name of 1 to 200 characters").arg(QLatin1String(option));
    return printable;
}

} // namespace

void addHistoryOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QString::fromLatin1(historyDbOption),
         QStringLiteral("Keep the history of verdicts in FILE (default: the user's data folder)."),
         QStringLiteral("FILE")},
        {QString::fromLatin1(stationIdOption),
         QStringLiteral("This machine's name in the history (default: the host name)."), QStringLiteral("ID")},
        {QString::fromLatin1(operatorOption),
         QStringLiteral("Who operates it, for the history (default: the login name)."), QStringLiteral("NAME")},
    });
}

namespace {

// The window's switches, which the station also knows (to refuse -l with a word of why).
void addWindowOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {{QStringLiteral("s"), QStringLiteral("use-simulator")}, QStringLiteral("Use simulated device interaction.")},
        {{QStringLiteral("S"), QStringLiteral("no-use-simulator")},
         QStringLiteral("Disable use of simulated device interaction.")},
        {{QStringLiteral("l"), QStringLiteral("use-log-window")},
         QStringLiteral("Show the log window at start (Ctrl-L shows or hides it at any time)")},
    });
}

// The station's own switches.
QList<QCommandLineOption> stationOptions()
{
    return {
        {QStringLiteral("station"), QStringLiteral("Upgrade every attached device, without a window.")},
        {QStringLiteral("list"), QStringLiteral("List the attached devices and what would be done; write nothing.")},
        {QStringLiteral("dry-run"), QStringLiteral("As --list, with the tool command lines each device would get.")},
        {QStringLiteral("json"), QStringLiteral("JSON Lines on standard output.")},
        {QStringLiteral("report"), QStringLiteral("Write the JSON Lines and a CSV report into DIR."),
         QStringLiteral("DIR")},
        {QStringLiteral("jobs"), QStringLiteral("Upgrade at most N devices at once."), QStringLiteral("N")},
        {QStringLiteral("watch"), QStringLiteral("Keep serving devices plugged in later, until SIGINT or SIGTERM.")},
        {QStringLiteral("verbose"), QStringLiteral("The program's diagnostic messages on standard error.")},
        {QStringLiteral("return-on-any-port"),
         QStringLiteral(
             "Take a written device back on another port too (for hubs whose ports change when a device "
             "enumerates again; a device with the same serial plugged in meanwhile could be taken for it).")},
        {QStringLiteral("ship-to"),
         QStringLiteral("With --watch: ship the history to PostgreSQL (a libpq connection string, no password)."),
         QStringLiteral("CONNINFO")},
        {QStringLiteral("lot"), QStringLiteral("The lot (batch) of the devices, recorded with every verdict."),
         QStringLiteral("TEXT")},
        {QStringLiteral("work-order"), QStringLiteral("The work order, recorded with every verdict."),
         QStringLiteral("TEXT")},
    };
}

} // namespace

bool readHistoryOptions(const QCommandLineParser &parser, HistoryCommandLine *result, QString *error, bool simulated)
{
    HistoryCommandLine options;
    options.simulated = simulated;
    options.databasePath = parser.isSet(QString::fromLatin1(historyDbOption))
        ? parser.value(QString::fromLatin1(historyDbOption))
        : HistoryStore::defaultPath(simulated);
    if (options.databasePath.isEmpty()) {
        *error = QStringLiteral("--history-db needs a file");
        return false;
    }
    options.stationId = parser.isSet(QString::fromLatin1(stationIdOption))
        ? parser.value(QString::fromLatin1(stationIdOption))
        : defaultStationId();
    if (parser.isSet(QString::fromLatin1(stationIdOption)) && !checkName(options.stationId, stationIdOption, error))
        return false;
    options.operatorName = parser.isSet(QString::fromLatin1(operatorOption))
        ? parser.value(QString::fromLatin1(operatorOption))
        : defaultOperatorName();
    if (parser.isSet(QString::fromLatin1(operatorOption)) && !checkName(options.operatorName, operatorOption, error))
        return false;
    *result = options;
    return true;
}

void parseCommandLine(QCoreApplication &app, WindowCommandLine *options)
{
    // QCommandLineParser::process(app) reads QCoreApplication::arguments() and nothing else.
    Q_UNUSED(app);
    parseCommandLine(QCoreApplication::arguments(), options);
}

void parseCommandLine(const QStringList &arguments, WindowCommandLine *options)
{
    const QString useSimulator = QStringLiteral("use-simulator");
    const QString noUseSimulator = QStringLiteral("no-use-simulator");
    const QString useLogWindow = QStringLiteral("use-log-window");

    QCommandLineParser parser;
    addWindowOptions(parser);
    addHistoryOptions(parser);
    parser.process(arguments);

    const bool noSimulatorSet = parser.isSet(noUseSimulator);
    const bool simulatorSet = parser.isSet(useSimulator);
    qDebug().nospace() << "Initial value of 'simulator::use'=" << options->useSimulator
                       << ", isSet('-s')=" << simulatorSet << ", isSet('-S')=" << noSimulatorSet;

    if (simulatorSet)
        options->useSimulator = true;
    // The negation is applied last so that it wins when both are given.
    if (noSimulatorSet)
        options->useSimulator = false;

    QString historyError;
    if (!readHistoryOptions(parser, &options->history, &historyError, options->useSimulator)) {
        std::fprintf(stderr, "%s\n", qPrintable(historyError));
        std::exit(EXIT_FAILURE);
    }
    if (parser.isSet(useLogWindow))
        options->showLogWindow = true;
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
                          "[--jobs N] [--watch] [--verbose] [--history-db FILE] [--station-id ID] "
                          "[--operator NAME] [--lot TEXT] [--work-order TEXT] [--ship-to CONNINFO]");
}

QString windowHelp()
{
    return QStringLiteral(
        "Usage: vantoro-fw-upgrade [-s | -S] [-l]\n"
        "       vantoro-fw-upgrade --station [options]\n"
        "Upgrades the firmware of a Vantoro device attached over USB in its bootloader: the window\n"
        "shows the steps; with --station every attached device is upgraded without a window\n"
        "(vantoro-fw-upgrade --station --help lists its switches).\n"
        "\n"
        "  -s, --use-simulator       Use simulated device interaction.\n"
        "  -S, --no-use-simulator    Disable use of simulated device interaction (wins over -s).\n"
        "  -l, --use-log-window      Enable use of log window (open it with Ctrl-l).\n"
        "  --station                 Upgrade every attached device, without a window.\n"
        "  --history-db FILE         Keep the history of verdicts in FILE (default: the user's data\n"
        "                            folder).\n"
        "  --station-id ID           This machine's name in the history (default: the host name).\n"
        "  --operator NAME           Who operates it, for the history (default: the login name).\n"
        "  --history                 Print the history (--since, --until, --serial, --lot, --station-id;\n"
        "                            --json, --csv, --summary or --html FILE).\n"
        "  --ship-history CONNINFO   Ship the history's rows not yet shipped to PostgreSQL, then end.\n"
        "  -h, --help                Show this help and end.\n"
        "  --version                 Show the program's name and version and end.\n"
        "\n"
        "A usage error ends the program with status 64 before any window appears.\n");
}

QString stationHelp()
{
    return QStringLiteral(
        "Usage: vantoro-fw-upgrade --station [-s | -S] [--list | --dry-run] [--json] [--report DIR]\n"
        "                          [--jobs N] [--watch] [--verbose] [--history-db FILE]\n"
        "                          [--station-id ID] [--operator NAME] [--lot TEXT]\n"
        "                          [--work-order TEXT] [--ship-to CONNINFO] [--return-on-any-port]\n"
        "Upgrades every attached device, without a window; needs no display.\n"
        "\n"
        "  --station                 Upgrade every attached device, without a window.\n"
        "  -s, --use-simulator       Use simulated device interaction.\n"
        "  -S, --no-use-simulator    Disable use of simulated device interaction (wins over -s).\n"
        "  --list                    List each attached device and what would be done; write nothing.\n"
        "  --dry-run                 As --list, with the dfu-util command lines each device would get.\n"
        "  --json                    JSON Lines on standard output; the human lines go to standard error.\n"
        "  --report DIR              Also write the JSON Lines and a CSV into DIR.\n"
        "  --jobs N                  Upgrade at most N devices at once (1 to 64; default 64).\n"
        "  --watch                   Keep serving devices plugged in later, until SIGINT, SIGTERM or SIGHUP.\n"
        "  --verbose                 The program's diagnostic messages on standard error.\n"
        "  --history-db FILE         Keep the history of verdicts in FILE (default: the user's data folder).\n"
        "  --station-id ID           This station's name in the history (default: the host name).\n"
        "  --operator NAME           Who operates it, for the history (default: the login name).\n"
        "  --lot TEXT                The lot (batch) of the devices, recorded with every verdict.\n"
        "  --work-order TEXT         The work order, recorded with every verdict.\n"
        "  --ship-to CONNINFO        With --watch: ship every verdict to PostgreSQL (libpq keywords or\n"
        "                            service=NAME; passwords only from libpq's password file or PG*).\n"
        "  --return-on-any-port      Take a written device back on another port too (hubs whose ports\n"
        "                            change on re-enumeration; a namesake could then be taken for it).\n"
        "  -h, --help                Show this help and end.\n"
        "  --version                 Show the program's name and version and end.\n"
        "\n"
        "Exit status: 0 every device upgraded or up to date; 1 a device failed or was refused, or\n"
        "start-up failed; 2 no device attached; 64 a usage error; 74 the report could not be written\n"
        "whole.\n");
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
    addWindowOptions(parser);
    // Where and by whom verdicts are kept, for the window and the station alike.
    addHistoryOptions(parser);
    if (station)
        parser.addOptions(stationOptions());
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
        QStringList stationOnly;
        for (const QCommandLineOption &option : stationOptions())
            stationOnly << option.names();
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
    addWindowOptions(parser);
    parser.addOptions(stationOptions());
    addHistoryOptions(parser);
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
    line.returnElsewhereAllowed = parser.isSet(QStringLiteral("return-on-any-port"));
    if (!readHistoryOptions(parser, &line.history, error, line.useSimulator))
        return false;
    for (const char *option : {"lot", "work-order"}) {
        if (!parser.isSet(QString::fromLatin1(option)))
            continue;
        const QString value = parser.value(QString::fromLatin1(option));
        if (listing) {
            *error = QStringLiteral("--%1 goes with the verdicts; --list and --dry-run make none")
                         .arg(QLatin1String(option));
            return false;
        }
        if (!checkName(value, option, error))
            return false;
        (option[0] == 'l' ? line.lot : line.workOrder) = value;
    }
    if (parser.isSet(QStringLiteral("ship-to"))) {
        if (line.useSimulator) {
            *error = QStringLiteral("a simulated run's verdicts are never shipped: --ship-to does not go with -s");
            return false;
        }
        if (!line.watch) {
            *error = QStringLiteral("--ship-to ships while the station watches (--watch); ship the rows of a "
                                    "single run with --ship-history");
            return false;
        }
        line.shipTo = parser.value(QStringLiteral("ship-to"));
        const QString problem = HistoryShipper::checkConnInfo(line.shipTo);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("--ship-to: %1").arg(problem);
            return false;
        }
    }
    *result = line;
    return true;
}

bool isHistoryCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return isHistoryCommandLine(arguments);
}

bool isHistoryCommandLine(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--"))
            return false;
        if (arguments.at(i) == QLatin1String("--history") || arguments.at(i) == QLatin1String("--ship-history")
            || arguments.at(i).startsWith(QLatin1String("--ship-history=")))
            return true;
    }
    return false;
}

QString historyUsage()
{
    return QStringLiteral("usage: vantoro-fw-upgrade --history [--since TIME] [--until TIME] [--serial SERIAL] "
                          "[--lot LOT] [--station-id ID] [--json | --csv | --summary | --html FILE] "
                          "[--history-db FILE]\n"
                          "       vantoro-fw-upgrade --ship-history CONNINFO [--history-db FILE]");
}

namespace {

// A date alone is its midnight, UTC; a time without a zone is UTC too. Empty when invalid.
QString utcTimeOption(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0), Qt::UTC);
    else if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

bool parseHistoryCommandLine(const QStringList &arguments, HistoryQueryCommandLine *result, QString *error)
{
    const QString history = QStringLiteral("history");
    const QString shipHistory = QStringLiteral("ship-history");
    const QString since = QStringLiteral("since");
    const QString until = QStringLiteral("until");
    const QString serial = QStringLiteral("serial");
    const QString lot = QStringLiteral("lot");
    const QString json = QStringLiteral("json");
    const QString csv = QStringLiteral("csv");
    const QString summary = QStringLiteral("summary");
    const QString html = QStringLiteral("html");
    QCommandLineParser parser;
    parser.addOptions({
        {history, QStringLiteral("Print the history of verdicts, newest first.")},
        {shipHistory, QStringLiteral("Ship the rows not yet shipped to PostgreSQL once, then exit."),
         QStringLiteral("CONNINFO")},
        {since, QStringLiteral("Only rows from TIME on (ISO 8601, UTC unless a zone is given)."),
         QStringLiteral("TIME")},
        {until, QStringLiteral("Only rows before TIME (ISO 8601, UTC unless a zone is given)."),
         QStringLiteral("TIME")},
        {serial, QStringLiteral("Only rows of this device."), QStringLiteral("SERIAL")},
        {lot, QStringLiteral("Only rows of this lot."), QStringLiteral("LOT")},
        {json, QStringLiteral("JSON Lines.")},
        {csv, QStringLiteral("CSV.")},
        {summary, QStringLiteral("Counts, yields and failure reasons, per day.")},
        {html, QStringLiteral("The summary as one self-contained page with charts."), QStringLiteral("FILE")},
    });
    addHistoryOptions(parser);
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    HistoryQueryCommandLine line;
    if (parser.isSet(history) == parser.isSet(shipHistory)) {
        *error = QStringLiteral("--history prints, --ship-history ships: give one of them");
        return false;
    }
    int formats = 0;
    for (const QString &format : {json, csv, summary, html})
        formats += parser.isSet(format) ? 1 : 0;
    if (formats > 1) {
        *error = QStringLiteral("--json, --csv, --summary and --html do not go together: give one");
        return false;
    }
    if (parser.isSet(shipHistory)) {
        for (const QString &option :
             {json, csv, summary, html, since, until, serial, lot, QString::fromLatin1(stationIdOption)}) {
            if (parser.isSet(option)) {
                *error = QStringLiteral("--ship-history ships every row not yet shipped; it prints nothing");
                return false;
            }
        }
        line.shipTo = parser.value(shipHistory);
        const QString problem = HistoryShipper::checkConnInfo(line.shipTo);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("--ship-history: %1").arg(problem);
            return false;
        }
    }
    if (parser.isSet(json))
        line.format = HistoryQueryCommandLine::Format::json;
    if (parser.isSet(csv))
        line.format = HistoryQueryCommandLine::Format::csv;
    if (parser.isSet(summary))
        line.format = HistoryQueryCommandLine::Format::summary;
    if (parser.isSet(html)) {
        line.format = HistoryQueryCommandLine::Format::html;
        line.htmlPath = parser.value(html);
        if (line.htmlPath.isEmpty()) {
            *error = QStringLiteral("--html needs a file");
            return false;
        }
    }
    for (const QString &option : {since, until}) {
        if (!parser.isSet(option))
            continue;
        const QString time = utcTimeOption(parser.value(option));
        if (time.isEmpty()) {
            *error = QStringLiteral("--%1 needs a date or a time in ISO 8601 (2026-12-17 or "
                                    "2026-12-17T08:00:00Z), not '%2'")
                         .arg(option, parser.value(option));
            return false;
        }
        (option == since ? line.since : line.until) = time;
    }
    if (!line.since.isEmpty() && !line.until.isEmpty() && line.until <= line.since) {
        *error = QStringLiteral("--until must come after --since");
        return false;
    }
    line.lot = parser.value(lot);
    if (parser.isSet(QString::fromLatin1(stationIdOption)))
        line.stationId = parser.value(QString::fromLatin1(stationIdOption));
    line.serial = parser.value(serial);
    if (!readHistoryOptions(parser, &line.history, error))
        return false;
    *result = line;
    return true;
}
