#pragma once

#include "station/station.h"

#include <QStringList>

class QCommandLineParser;
class QCoreApplication;

// Where the history of verdicts is kept and who keeps it (--history-db, --station-id,
// --operator): the window, the station and the history's reader take them.
struct HistoryCommandLine
{
    QString databasePath; // default: HistoryStore::defaultPath(simulated)
    // The verdicts are the simulator's: kept apart from the real ones (another default file),
    // marked as such, and never shipped.
    bool simulated = false;
    QString stationId;    // default: the host name
    QString operatorName; // default: the login name
};

// Adds the three history switches to a parser.
void addHistoryOptions(QCommandLineParser &parser);
// Reads them (defaults filled in; a simulated run's history has a file of its own); false
// with a message for the user on a bad value.
bool readHistoryOptions(const QCommandLineParser &parser, HistoryCommandLine *result, QString *error,
                        bool simulated = false);

// The window's switches.
struct WindowCommandLine
{
    bool useSimulator = false;  // -s (-S turns it off again, and wins)
    bool showLogWindow = false; // -l
    HistoryCommandLine history;
};

// Reads the window's switches into *options (what it holds already is the starting value).
// An unknown option ends the process with the parser's error and a failure status.
void parseCommandLine(QCoreApplication &app, WindowCommandLine *options);

// Same, for an explicit argument list (the first entry is the program name).
void parseCommandLine(const QStringList &arguments, WindowCommandLine *options);

// The exit status of a usage error on the station's command line (as sysexits' EX_USAGE).
constexpr int usageErrorStatus = 64;

// What `--station` runs: read from the command line before anything else.
struct StationCommandLine
{
    bool useSimulator = false;
    StationSettings::Mode mode = StationSettings::Mode::upgrade;
    bool watch = false;
    bool json = false;
    bool verbose = false;
    int jobs = defaultStationJobs;
    QString reportFolder; // empty: no report
    HistoryCommandLine history;
    QString shipTo;                      // --ship-to: a libpq connection string; empty: no shipping
    QString lot;                         // --lot: recorded with every verdict; empty: none
    QString workOrder;                   // --work-order: the same
    bool returnElsewhereAllowed = false; // --return-on-any-port
};

// Whether the arguments ask for the station (`--station` before any `--`). Decided before the
// application object exists: the station runs on a core application, without a display.
bool isStationCommandLine(const QStringList &arguments);

// Reads the station's options (the first entry is the program name). False with a message
// for the user on a usage error: an unknown option, an argument that is no option, a value
// out of range, or options that do not go together.
bool parseStationCommandLine(const QStringList &arguments, StationCommandLine *result, QString *error);

// How the station is started, for the usage error message.
QString stationUsage();

// What the command line asks that needs neither an application object nor a display: the
// help (-h, --help), the version (--version), or a usage error of the window's switches (the
// station's own are judged by the station). Decided in main before anything else, so that
// none of them depends on a display.
struct EarlyAnswer
{
    bool answered = false; // false: the program goes on
    int status = 0;
    QString output; // for standard output
    QString errors; // for standard error
};
EarlyAnswer answerBeforeApplication(const QStringList &arguments);

// The help texts: every switch, one line each; and the program's name and version.
QString windowHelp();
QString stationHelp();
QString versionText();
// What `--history` and `--ship-history` do: print the history, or ship it once and exit.
struct HistoryQueryCommandLine
{
    enum class Format { human, json, csv, summary, html };
    Format format = Format::human;
    QString since;     // normalised to UTC ISO 8601 with milliseconds; empty: every row
    QString until;     // the same, exclusive; empty: up to now
    QString serial;    // empty: every device
    QString lot;       // empty: every lot
    QString stationId; // --station-id given with --history: only that station's rows
    QString htmlPath;  // --html FILE
    QString shipTo;    // with --ship-history: where to; empty: print
    HistoryCommandLine history;
};

// Whether the arguments ask for the history (`--history` or `--ship-history` before any `--`).
bool isHistoryCommandLine(int argc, char **argv);
bool isHistoryCommandLine(const QStringList &arguments);
bool parseHistoryCommandLine(const QStringList &arguments, HistoryQueryCommandLine *result, QString *error);
QString historyUsage();
