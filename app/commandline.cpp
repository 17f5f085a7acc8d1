/*
 * Turns argument lists into settings for the window, the station and the history command, and
 * decides which of them is asked for. The two scans for --station and for the history switches,
 * and answerBeforeApplication, work on plain argument lists, so they need no application object.
 * The parse functions then build a QCommandLineParser from shared groups of options and call
 * readHistoryOptions for the settings they have in common. The station's and the history's parsers
 * fill a local struct and copy it out after the last check, so a refused command line leaves the
 * caller's result as it was. The window's parser ends the process instead.
 */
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

// Every option's name, once.
namespace name {
// The names carry no dashes, as QCommandLineParser expects; the scans of raw arguments put the
// dashes in front themselves.
const QLatin1String useSimulator("use-simulator");
const QLatin1String noUseSimulator("no-use-simulator");
const QLatin1String useLogWindow("use-log-window");
const QLatin1String list("list");
const QLatin1String dryRun("dry-run");
const QLatin1String json("json");
const QLatin1String report("report");
const QLatin1String jobs("jobs");
const QLatin1String watch("watch");
const QLatin1String verbose("verbose");
const QLatin1String history("history");
const QLatin1String shipHistory("ship-history");
const QLatin1String since("since");
const QLatin1String until("until");
const QLatin1String serial("serial");
// For the station this is a text recorded with the verdicts, for the history command a filter on
// the rows. The two meanings never meet on one parser, which would refuse a second option of the
// same name.
const QLatin1String lot("lot");
const QLatin1String csv("csv");
const QLatin1String summary("summary");
const QLatin1String html("html");
const QLatin1String shipTo("ship-to");
const QLatin1String returnOnAnyPort("return-on-any-port");
const QLatin1String workOrder("work-order");
const QLatin1String station("station");
const QLatin1String historyDb("history-db");
const QLatin1String stationId("station-id");
const QLatin1String operatorName("operator");
} // namespace name

// A name that goes into every record: printable, one line, not too long.
bool checkName(const QString &value, QLatin1String option, QString *error)
{
    // Blank text is refused by way of trimmed(), but the value itself is not trimmed: spaces
    // around a name stay in it. The length counts UTF-16 units.
    bool printable = !value.trimmed().isEmpty() && value.size() <= 200;
    // isPrint() is false for a tab or a newline, which would break the one-line rule, and also for
    // surrogates, so a character outside the Basic Multilingual Plane is refused too. One such
    // character is enough.
    for (const QChar c : value)
        printable = printable && c.isPrint();
    // The option's name goes into the message, so that one check serves --station-id, --operator,
    // --lot and --work-order.
    if (!printable)
        *error = QStringLiteral("--%1 needs a printable name of 1 to 200 characters").arg(option);
    return printable;
}

} // namespace

void addHistoryOptions(QCommandLineParser &parser)
{
    // Each of the three takes a value, so giving one without it makes parsing fail. The defaults
    // named in the descriptions are not known to the parser; readHistoryOptions fills them in when
    // isSet() is false.
    parser.addOptions({
        {name::historyDb, QStringLiteral("Keep the history of verdicts in FILE (default: the user's data folder)."),
         QStringLiteral("FILE")},
        {name::stationId, QStringLiteral("This machine's name in the history (default: the host name)."),
         QStringLiteral("ID")},
        {name::operatorName, QStringLiteral("Who operates it, for the history (default: the login name)."),
         QStringLiteral("NAME")},
    });
}

namespace {

// The window's switches, which the station also knows (to refuse -l with a word of why).
void addWindowOptions(QCommandLineParser &parser)
{
    // The code asks for these by the long name; isSet() answers the same when the user typed the
    // short one.
    parser.addOptions({
        {{QStringLiteral("s"), name::useSimulator}, QStringLiteral("Use simulated device interaction.")},
        {{QStringLiteral("S"), name::noUseSimulator}, QStringLiteral("Disable use of simulated device interaction.")},
        {{QStringLiteral("l"), name::useLogWindow},
         QStringLiteral("Show the log window at start (Ctrl-L shows or hides it at any time)")},
    });
}

// The station's own switches.
QList<QCommandLineOption> stationOptions()
{
    // Returned as a list because answerBeforeApplication also takes the names from it, to explain
    // a station switch given to the window. An entry with a third text takes a value, the others
    // are plain flags. The help texts are written by hand, so a new switch here needs its line in
    // stationHelp as well.
    return {
        {name::station, QStringLiteral("Upgrade every attached device, without a window.")},
        {name::list, QStringLiteral("List the attached devices and what would be done; write nothing.")},
        {name::dryRun, QStringLiteral("As --list, with the tool command lines each device would get.")},
        {name::json, QStringLiteral("JSON Lines on standard output.")},
        {name::report, QStringLiteral("Write the JSON Lines and a CSV report into DIR."), QStringLiteral("DIR")},
        {name::jobs, QStringLiteral("Upgrade at most N devices at once."), QStringLiteral("N")},
        {name::watch, QStringLiteral("Keep serving devices plugged in later, until SIGINT or SIGTERM.")},
        {name::verbose, QStringLiteral("The program's diagnostic messages on standard error.")},
        {name::returnOnAnyPort,
         QStringLiteral(
             "Take a written device back on another port too (for hubs whose ports change when a device "
             "enumerates again; a device with the same serial plugged in meanwhile could be taken for it).")},
        {name::shipTo,
         QStringLiteral("With --watch: ship the history to PostgreSQL (a libpq connection string, no password)."),
         QStringLiteral("CONNINFO")},
        {name::lot, QStringLiteral("The lot (batch) of the devices, recorded with every verdict."),
         QStringLiteral("TEXT")},
        {name::workOrder, QStringLiteral("The work order, recorded with every verdict."), QStringLiteral("TEXT")},
    };
}

} // namespace

bool readHistoryOptions(const QCommandLineParser &parser, HistoryCommandLine *result, QString *error, bool simulated)
{
    // Collected in a local struct and copied at the end, so that a refusal halfway leaves *result
    // unchanged.
    HistoryCommandLine options;
    options.simulated = simulated;
    // A file given with --history-db wins in a simulated run too; the simulated flag picks between
    // default paths and has no say over a named file.
    options.databasePath =
        parser.isSet(name::historyDb) ? parser.value(name::historyDb) : HistoryStore::defaultPath(simulated);
    // A value can be present and still empty, as in "--history-db=" with nothing behind the equals
    // sign.
    if (options.databasePath.isEmpty()) {
        *error = QStringLiteral("--history-db needs a file");
        return false;
    }
    // The default is taken as it comes. Just a typed name goes through checkName, whose message
    // blames the option. The operator's name below is handled the same way.
    options.stationId = parser.isSet(name::stationId) ? parser.value(name::stationId) : defaultStationId();
    if (parser.isSet(name::stationId) && !checkName(options.stationId, name::stationId, error))
        return false;
    options.operatorName = parser.isSet(name::operatorName) ? parser.value(name::operatorName) : defaultOperatorName();
    if (parser.isSet(name::operatorName) && !checkName(options.operatorName, name::operatorName, error))
        return false;
    *result = options;
    return true;
}

void parseCommandLine(QCoreApplication &app, WindowCommandLine *options)
{
    // QCommandLineParser::process(app) reads QCoreApplication::arguments() and nothing else.
    Q_UNUSED(app);
    // QCoreApplication::arguments() needs an application object to exist; asking for app makes the
    // caller have one, although it is not read here.
    parseCommandLine(QCoreApplication::arguments(), options);
}

void parseCommandLine(const QStringList &arguments, WindowCommandLine *options)
{
    QCommandLineParser parser;
    addWindowOptions(parser);
    addHistoryOptions(parser);
    // process() prints the error and exits by itself on an unknown option or a missing value, so
    // the code below sees a list that parsed. Positional arguments are no error to it, and nothing
    // here looks at them.
    parser.process(arguments);

    const bool noSimulatorSet = parser.isSet(name::noUseSimulator);
    const bool simulatorSet = parser.isSet(name::useSimulator);
    // Logged before the switches are applied, so the message shows the starting value next to what
    // the user gave.
    qDebug().nospace() << "Initial value of 'simulator::use'=" << options->useSimulator
                       << ", isSet('-s')=" << simulatorSet << ", isSet('-S')=" << noSimulatorSet;

    if (simulatorSet)
        options->useSimulator = true;
    // The negation is applied last so that it wins when both are given.
    if (noSimulatorSet)
        options->useSimulator = false;

    // The simulator choice has to be settled before this call, because it selects the default
    // history file and marks the verdicts. With both -s and -S it is false here, and the history
    // is the one for real devices.
    QString historyError;
    if (!readHistoryOptions(parser, &options->history, &historyError, options->useSimulator)) {
        std::fprintf(stderr, "%s\n", qPrintable(historyError));
        std::exit(EXIT_FAILURE);
    }
    // There is no opposite switch: without -l the caller's starting value stays.
    if (parser.isSet(name::useLogWindow))
        options->showLogWindow = true;
}

bool isStationCommandLine(const QStringList &arguments)
{
    // Starts at 1 because entry 0 is the program name. Whole arguments are compared, so
    // "--station-id X" does not select the station.
    for (int i = 1; i < arguments.size(); ++i) {
        // To the parser everything behind a bare "--" is positional, so a --station there is no
        // switch.
        if (arguments.at(i) == QLatin1String("--"))
            return false;
        if (arguments.at(i) == QStringLiteral("--") + name::station)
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
    // This text is fixed: the range 1 to 64 given for --jobs does not follow maxStationJobs, nor
    // the default defaultStationJobs. Change them together.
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
    // FW_PROGRAM_VERSION has to be a string literal, since it is joined to its neighbours by
    // literal concatenation.
    return QStringLiteral("vantoro-fw-upgrade " FW_PROGRAM_VERSION "\n");
}

EarlyAnswer answerBeforeApplication(const QStringList &arguments)
{
    // Selects which switches are known, which help is printed and whether a parse error is
    // answered here at all.
    const bool station = isStationCommandLine(arguments);
    // Help and version are declared as ordinary options and read with parse(), not process(), so
    // nothing is printed and the process does not end here: the caller gets the texts and the
    // status.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    QCommandLineParser parser;
    parser.addOptions({help, version});
    // The switches of the window, or those of the station (judged later by the station).
    addWindowOptions(parser);
    // Where and by whom verdicts are kept, for the window and the station alike.
    addHistoryOptions(parser);
    // Without --station these stay unknown to the parser, and that is what turns a station switch
    // on the window's command line into an error below.
    if (station)
        parser.addOptions(stationOptions());
    // parse() goes on after an error, so the options it does know are still found. That is why
    // help and version are asked first: "--bogus --help" gives the help with status 0, not a usage
    // error.
    const bool parsed = parser.parse(arguments);

    EarlyAnswer answer;
    if (parser.isSet(help)) {
        answer.answered = true;
        answer.output = station ? stationHelp() : windowHelp();
    } else if (parser.isSet(version)) {
        answer.answered = true;
        answer.output = versionText();
    } else if (!parsed && !station) {
        // Only a window command line gets here. With --station a parse error leaves answered
        // false, and parseStationCommandLine finds the same error when it parses the list again.
        answer.answered = true;
        answer.status = usageErrorStatus;
        answer.errors = QStringLiteral("vantoro-fw-upgrade: ") + parser.errorText() + QLatin1Char('\n');
        QStringList stationOnly;
        for (const QCommandLineOption &option : stationOptions())
            stationOnly << option.names();
        // For "--jobs 4" without --station the unknown names hold "jobs", which is also in
        // stationOnly, so the hint tells the user to write "--station --jobs". A name the station
        // does not know either gets no hint.
        for (const QString &name : parser.unknownOptionNames()) {
            if (stationOnly.contains(name)) {
                answer.errors +=
                    QStringLiteral("--%1 is a switch of the station: vantoro-fw-upgrade --station --%1\n").arg(name);
                // One hint is enough: further station switches on the same line would repeat the
                // same advice.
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
    // Help and version are not registered on this parser, so it would report them as unknown
    // options; answerBeforeApplication is where they are answered.
    QCommandLineParser parser;
    addWindowOptions(parser);
    parser.addOptions(stationOptions());
    addHistoryOptions(parser);
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // The parser collects positional arguments without complaint, so they are refused by hand. In
    // "--jobs 4 8" the 4 is the option's value and the 8 ends up here.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    if (parser.isSet(name::useLogWindow)) {
        *error = QStringLiteral("the station has no log window; --verbose shows the program's messages");
        return false;
    }
    StationCommandLine line;
    // The negation wins, as for the window.
    line.useSimulator = parser.isSet(name::useSimulator) && !parser.isSet(name::noUseSimulator);
    // After this check at most one of the two is set, so the assignments to mode below cannot
    // overwrite each other.
    if (parser.isSet(name::list) && parser.isSet(name::dryRun)) {
        *error = QStringLiteral("--list and --dry-run do not go together (--dry-run lists too)");
        return false;
    }
    if (parser.isSet(name::list))
        line.mode = StationSettings::Mode::list;
    if (parser.isSet(name::dryRun))
        line.mode = StationSettings::Mode::dryRun;
    // True for both modes that write nothing. The checks on --watch, --report, --lot and
    // --work-order depend on it, so it must follow the assignments to mode.
    const bool listing = line.mode != StationSettings::Mode::upgrade;
    line.watch = parser.isSet(name::watch);
    if (listing && line.watch) {
        *error = QStringLiteral("--watch upgrades devices; it does not go with --list or --dry-run");
        return false;
    }
    if (parser.isSet(name::report)) {
        if (listing) {
            *error = QStringLiteral("--list and --dry-run write nothing, no report either");
            return false;
        }
        line.reportFolder = parser.value(name::report);
        // An empty folder means "no report" in the result, so an empty value has to be refused;
        // otherwise the user would ask for a report and silently get none.
        if (line.reportFolder.isEmpty()) {
            *error = QStringLiteral("--report needs a folder");
            return false;
        }
    }
    if (parser.isSet(name::jobs)) {
        bool number = false;
        // number becomes false for text such as "4x", for an empty value and for a number too
        // large for an int, so value is compared with the range only after a clean conversion.
        // Without --jobs the struct's default stays.
        const int value = parser.value(name::jobs).toInt(&number);
        // In the message the typed text is filled in last, so a "%1" inside it is not taken for a
        // placeholder.
        if (!number || value < 1 || value > maxStationJobs) {
            *error = QStringLiteral("--jobs needs a whole number from 1 to %1, not '%2'")
                         .arg(maxStationJobs)
                         .arg(parser.value(name::jobs));
            return false;
        }
        line.jobs = value;
    }
    line.json = parser.isSet(name::json);
    line.verbose = parser.isSet(name::verbose);
    line.returnElsewhereAllowed = parser.isSet(name::returnOnAnyPort);
    // Needs useSimulator from above for the default file; on failure it has already put its
    // message into *error.
    if (!readHistoryOptions(parser, &line.history, error, line.useSimulator))
        return false;
    // Both texts take the same steps: skipped when absent, refused for a listing, then checked as
    // a name. The assignment at the end sends whatever is not --lot to workOrder, so a third
    // option in this list needs a change there too.
    for (const QLatin1String &option : {name::lot, name::workOrder}) {
        if (!parser.isSet(option))
            continue;
        const QString value = parser.value(option);
        if (listing) {
            *error = QStringLiteral("--%1 goes with the verdicts; --list and --dry-run make none").arg(option);
            return false;
        }
        if (!checkName(value, option, error))
            return false;
        (option == name::lot ? line.lot : line.workOrder) = value;
    }
    // Shipping needs a run on real devices, then --watch, then an acceptable connection string.
    // "--list --ship-to X" fails at the second condition, since a listing with --watch was already
    // refused above.
    if (parser.isSet(name::shipTo)) {
        if (line.useSimulator) {
            *error = QStringLiteral("a simulated run's verdicts are never shipped: --ship-to does not go with -s");
            return false;
        }
        if (!line.watch) {
            *error = QStringLiteral("--ship-to ships while the station watches (--watch); ship the rows of a "
                                    "single run with --ship-history");
            return false;
        }
        line.shipTo = parser.value(name::shipTo);
        // An empty text means the string is accepted; anything else is the reason, which is shown
        // behind the option's name.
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
    // Builds the list from main's raw arguments, for a caller that has no application object yet.
    // The program name is kept as entry 0, because the other overload starts its search at 1.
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
        const QString argument = arguments.at(i);
        // --ship-history takes a value, which may be joined to it by an equals sign, so both
        // spellings are looked for. --history takes none and must match whole; "--history-db FILE"
        // therefore does not count.
        if (argument == QStringLiteral("--") + name::history || argument == QStringLiteral("--") + name::shipHistory
            || argument.startsWith(QStringLiteral("--") + name::shipHistory + QLatin1Char('=')))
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
    // "2026-12-17T08:00:00" has no zone and comes back as local time; setTimeSpec() then relabels
    // it as UTC without moving the clock, giving 08:00 UTC on any machine. With "+02:00" behind it
    // the offset is honoured, and toUTC() makes it 06:00.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0), Qt::UTC);
    else if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    // One fixed form for every result, such as 2026-12-17T00:00:00.000Z for the date alone, so
    // that two of them can be compared as plain text.
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

bool parseHistoryCommandLine(const QStringList &arguments, HistoryQueryCommandLine *result, QString *error)
{
    QCommandLineParser parser;
    parser.addOptions({
        {name::history, QStringLiteral("Print the history of verdicts, newest first.")},
        {name::shipHistory, QStringLiteral("Ship the rows not yet shipped to PostgreSQL once, then exit."),
         QStringLiteral("CONNINFO")},
        {name::since, QStringLiteral("Only rows from TIME on (ISO 8601, UTC unless a zone is given)."),
         QStringLiteral("TIME")},
        {name::until, QStringLiteral("Only rows before TIME (ISO 8601, UTC unless a zone is given)."),
         QStringLiteral("TIME")},
        {name::serial, QStringLiteral("Only rows of this device."), QStringLiteral("SERIAL")},
        {name::lot, QStringLiteral("Only rows of this lot."), QStringLiteral("LOT")},
        {name::json, QStringLiteral("JSON Lines.")},
        {name::csv, QStringLiteral("CSV.")},
        {name::summary, QStringLiteral("Counts, yields and failure reasons, per day.")},
        {name::html, QStringLiteral("The summary as one self-contained page with charts."), QStringLiteral("FILE")},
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
    // Equal means both were given or neither, and either way it is unclear what to do.
    if (parser.isSet(name::history) == parser.isSet(name::shipHistory)) {
        *error = QStringLiteral("--history prints, --ship-history ships: give one of them");
        return false;
    }
    int formats = 0;
    for (const QLatin1String &format : {name::json, name::csv, name::summary, name::html})
        formats += parser.isSet(format) ? 1 : 0;
    if (formats > 1) {
        *error = QStringLiteral("--json, --csv, --summary and --html do not go together: give one");
        return false;
    }
    if (parser.isSet(name::shipHistory)) {
        // These choose or format printed rows and would have no effect on shipping, so they are
        // refused and not silently ignored. --history-db and --operator are not in the list and
        // stay allowed.
        for (const QLatin1String &option : {name::json, name::csv, name::summary, name::html, name::since, name::until,
                                            name::serial, name::lot, name::stationId}) {
            if (parser.isSet(option)) {
                *error = QStringLiteral("--ship-history ships every row not yet shipped; it prints nothing");
                return false;
            }
        }
        line.shipTo = parser.value(name::shipHistory);
        const QString problem = HistoryShipper::checkConnInfo(line.shipTo);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("--ship-history: %1").arg(problem);
            return false;
        }
    }
    // At most one format is set by now, so the order of these tests does not matter; with none,
    // format stays human.
    if (parser.isSet(name::json))
        line.format = HistoryQueryCommandLine::Format::json;
    if (parser.isSet(name::csv))
        line.format = HistoryQueryCommandLine::Format::csv;
    if (parser.isSet(name::summary))
        line.format = HistoryQueryCommandLine::Format::summary;
    if (parser.isSet(name::html)) {
        line.format = HistoryQueryCommandLine::Format::html;
        line.htmlPath = parser.value(name::html);
        if (line.htmlPath.isEmpty()) {
            *error = QStringLiteral("--html needs a file");
            return false;
        }
    }
    for (const QLatin1String &option : {name::since, name::until}) {
        if (!parser.isSet(option))
            continue;
        const QString time = utcTimeOption(parser.value(option));
        if (time.isEmpty()) {
            *error = QStringLiteral("--%1 needs a date or a time in ISO 8601 (2026-12-17 or "
                                    "2026-12-17T08:00:00Z), not '%2'")
                         .arg(option, parser.value(option));
            return false;
        }
        (option == name::since ? line.since : line.until) = time;
    }
    // Comparing text works because utcTimeOption gave both the same form in UTC. Equal times are
    // refused too: until is exclusive, so the range would hold no row.
    if (!line.since.isEmpty() && !line.until.isEmpty() && line.until <= line.since) {
        *error = QStringLiteral("--until must come after --since");
        return false;
    }
    line.lot = parser.value(name::lot);
    // Here --station-id is a filter and is kept apart from history.stationId. That one falls back
    // to this machine's name when the option is absent, which as a filter would hide the rows of
    // other stations.
    if (parser.isSet(name::stationId))
        line.stationId = parser.value(name::stationId);
    line.serial = parser.value(name::serial);
    // No simulated flag is passed, so the default is the history of real devices; to read a
    // simulated run's history its file has to be named with --history-db.
    if (!readHistoryOptions(parser, &line.history, error))
        return false;
    *result = line;
    return true;
}
