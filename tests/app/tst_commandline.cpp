/*
 * Feeds argument lists to the parsers of the program's three faces, the window, the station and
 * the history query, and compares the options or the error that come back. Most tests are tables:
 * a data slot lists arguments with the expected results, and its partner parses each row into
 * fresh objects. Accepted lines are checked field by field, refused ones by a piece of their
 * message. The functions that choose between the faces are tested apart from the parsers, since
 * they look only for the deciding switch.
 */
#include "app/commandline.h"
#include "history/historyrow.h"
#include "history/historystore.h"
#include "support/messagecapture.h"

#include <QtTest>

// QtTest pairs a slot with the one of the same name ending in _data, wherever the two stand in the
// class. Columns are found by name and type at run time, so an addColumn() and its QFETCH must be
// changed together.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // A simulated run's verdicts never go to the real history: by default they have a file of
    // their own, and whatever file, they are marked simulated.
    void simulatedHistoryIsKeptApart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("station");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("simulated");
        QTest::newRow("window") << QStringList() << false << "history.sqlite" << false;
        QTest::newRow("window -s") << QStringList{"-s"} << false << "history-simulated.sqlite" << true;
        // The negation takes back both effects of -s: the verdicts go to the ordinary file again
        // and are not marked.
        QTest::newRow("window -s -S") << QStringList{"-s", "-S"} << false << "history.sqlite" << false;
        // Naming a file changes only where the rows go. The run still counts as simulated, so the
        // mark has to stay.
        QTest::newRow("window -s, a file named")
            << QStringList{"-s", "--history-db", "/tmp/x/h.sqlite"} << false << "h.sqlite" << true;
        QTest::newRow("station") << QStringList{"--station"} << true << "history.sqlite" << false;
        QTest::newRow("station -s") << QStringList{"--station", "-s"} << true << "history-simulated.sqlite" << true;
    }
    void simulatedHistoryIsKeptApart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, station);
        QFETCH(QString, fileName);
        QFETCH(bool, simulated);
        HistoryCommandLine history;
        // The two parsers fill different types, but both carry the same history part, which is
        // taken out here so that one pair of checks serves them both.
        if (station) {
            StationCommandLine line;
            QString error;
            // The parsers expect the program's name as the first argument, as main() gets it;
            // without it the first switch would be taken for the name.
            QVERIFY2(parseStationCommandLine(QStringList{"vantoro-fw-upgrade"} + arguments, &line, &error),
                     qPrintable(error));
            history = line.history;
        } else {
            WindowCommandLine line;
            parseCommandLine(QStringList{"vantoro-fw-upgrade"} + arguments, &line);
            history = line.history;
        }
        // Only the last part of the path is compared, as the folder in front of it depends on the
        // user running the test.
        QCOMPARE(QFileInfo(history.databasePath).fileName(), fileName);
        QCOMPARE(history.simulated, simulated);
    }

    // The last two columns say which switches were given, the first what comes of them: the
    // simulator is used when -s is there and -S is not. With both given the result is false in
    // either order, so these switches do not follow the rule that the last one wins.
    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("simulator");
        QTest::addColumn<bool>("logWindow");
        QTest::addColumn<bool>("sSet");
        QTest::addColumn<bool>("noSSet");

        QTest::newRow("no arguments") << QStringList() << false << false << false << false;
        QTest::newRow("-s") << QStringList{"-s"} << true << false << true << false;
        QTest::newRow("--use-simulator") << QStringList{"--use-simulator"} << true << false << true << false;
        QTest::newRow("-S alone") << QStringList{"-S"} << false << false << false << true;
        QTest::newRow("-s -S") << QStringList{"-s", "-S"} << false << false << true << true;
        QTest::newRow("-S -s") << QStringList{"-S", "-s"} << false << false << true << true;
        QTest::newRow("long then negation long")
            << QStringList{"--use-simulator", "--no-use-simulator"} << false << false << true << true;
        QTest::newRow("negation long then long")
            << QStringList{"--no-use-simulator", "--use-simulator"} << false << false << true << true;
        QTest::newRow("-s --no-use-simulator")
            << QStringList{"-s", "--no-use-simulator"} << false << false << true << true;
        QTest::newRow("--no-use-simulator -s")
            << QStringList{"--no-use-simulator", "-s"} << false << false << true << true;
        // Short switches may share one dash: -sS means -s -S, and -sl turns on the simulator and
        // the log window together.
        QTest::newRow("-sS combined") << QStringList{"-sS"} << false << false << true << true;
        QTest::newRow("-sl combined") << QStringList{"-sl"} << true << true << true << false;
        QTest::newRow("-ls combined") << QStringList{"-ls"} << true << true << true << false;
        QTest::newRow("-l alone") << QStringList{"-l"} << false << true << false << false;
        QTest::newRow("--use-log-window") << QStringList{"--use-log-window"} << false << true << false << false;
        // The window passes over an argument that is no switch and still reads the -s after it.
        // The station refuses the same firmware.bin as a usage error.
        QTest::newRow("positional argument ignored")
            << QStringList{"firmware.bin", "-s"} << true << false << true << false;
    }

    void switches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, simulator);
        QFETCH(bool, logWindow);
        QFETCH(bool, sSet);
        QFETCH(bool, noSSet);

        // Has to exist before the parser runs, as the debug line is written during the parsing.
        MessageCapture capture;
        WindowCommandLine options;
        parseCommandLine(QStringList{QStringLiteral("vantoro-fw-upgrade")} + arguments, &options);

        QCOMPARE(options.useSimulator, simulator);
        QCOMPARE(options.showLogWindow, logWindow);

        const auto boolText = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        // The options start with the simulator off, so the first value is false in every row and
        // only the two flags vary.
        const QString expectedLine = QStringLiteral("Initial value of 'simulator::use'=false, isSet('-s')=")
            + boolText(sSet) + QStringLiteral(", isSet('-S')=") + boolText(noSSet);
        const QList<MessageCapture::Message> messages = capture.entries();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().type, QtDebugMsg);
        QCOMPARE(messages.first().text, expectedLine);
    }

    // The debug line reports the flag as it was before parsing.
    void debugLineShowsInitialValue()
    {
        WindowCommandLine options;
        // Starting from true makes the value before parsing differ from the one after it, which -S
        // turns to false. With false on both sides the line could not show which of the two it
        // reports.
        options.useSimulator = true;
        MessageCapture capture;
        parseCommandLine(QStringList{QStringLiteral("vantoro-fw-upgrade"), QStringLiteral("-S")}, &options);
        QCOMPARE(capture.messages(),
                 QStringList{"Initial value of 'simulator::use'=true, isSet('-s')=false, isSet('-S')=true"});
        QCOMPARE(options.useSimulator, false);
    }

    // Only `--station` before a `--` makes the program a station.
    void stationChosen_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("station");

        QTest::newRow("no arguments") << QStringList() << false;
        QTest::newRow("window switches") << QStringList{"-s", "-l"} << false;
        QTest::newRow("--station") << QStringList{"--station"} << true;
        // The switch counts at any place before a "--", not only as the first argument.
        QTest::newRow("--station after others") << QStringList{"-s", "--json", "--station"} << true;
        // By the usual convention "--" ends the options, so what follows is a plain argument even
        // if it looks like a switch.
        QTest::newRow("after --") << QStringList{"--", "--station"} << false;
        // The name must be complete; a shortened form leaves the program a window.
        QTest::newRow("a prefix is not it") << QStringList{"--stat"} << false;
    }

    void stationChosen()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, station);
        // Asks only which face the program takes. It is no check of the other arguments, which are
        // left to the parser of that face.
        QCOMPARE(isStationCommandLine(QStringList{QStringLiteral("vantoro-fw-upgrade")} + arguments), station);
    }

    void stationOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("simulator");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("watch");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("report");

        // The mode travels through the table as an int, because a column needs a type known to
        // Qt's meta-type system, and an enum class is not known there without being declared.
        const int upgrade = int(StationSettings::Mode::upgrade);
        QTest::newRow("defaults") << QStringList{} << false << upgrade << false << false << defaultStationJobs
                                  << QString();
        QTest::newRow("simulator") << QStringList{"-s"} << true << upgrade << false << false << defaultStationJobs
                                   << QString();
        // The rule of the window holds here too: -S beats -s.
        QTest::newRow("negation wins") << QStringList{"-s", "-S"} << false << upgrade << false << false
                                       << defaultStationJobs << QString();
        QTest::newRow("list") << QStringList{"--list"} << false << int(StationSettings::Mode::list) << false << false
                              << defaultStationJobs << QString();
        QTest::newRow("dry run, json") << QStringList{"--dry-run", "--json"} << false
                                       << int(StationSettings::Mode::dryRun) << true << false << defaultStationJobs
                                       << QString();
        // Sets several options at once to show that they do not disturb each other. No column
        // follows --verbose, so this row proves only that it is accepted.
        QTest::newRow("everything of an upgrade")
            << QStringList{"-s", "--json", "--report", "/tmp/r", "--jobs", "3", "--watch", "--verbose"} << true
            << upgrade << true << true << 3 << "/tmp/r";
        // 64 is the highest number taken; the error rows refuse 65 and 0, so the range is 1 to 64.
        // This row also covers the form with an equals sign.
        QTest::newRow("--jobs=N form") << QStringList{"--jobs=64"} << false << upgrade << false << false << 64
                                       << QString();
    }

    void stationOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, simulator);
        QFETCH(int, mode);
        QFETCH(bool, json);
        QFETCH(bool, watch);
        QFETCH(int, jobs);
        QFETCH(QString, report);

        StationCommandLine line;
        QString error;
        // The switch --station is put in front here, so the rows hold only the options under test.
        // On a failure the parser's own message is printed.
        QVERIFY2(parseStationCommandLine(QStringList{"vantoro-fw-upgrade", "--station"} + arguments, &line, &error),
                 qPrintable(error));
        QCOMPARE(line.useSimulator, simulator);
        QCOMPARE(int(line.mode), mode);
        QCOMPARE(line.json, json);
        QCOMPARE(line.watch, watch);
        QCOMPARE(line.jobs, jobs);
        QCOMPARE(line.reportFolder, report);
    }

    // Every usage error is refused with a message that names what is wrong.
    void stationUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");

        // The second column is a piece that the message must contain, usually the switch or the
        // value at fault. The rest of a message can be reworded without touching this table.
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "frobnicate";
        QTest::newRow("argument that is no option") << QStringList{"firmware.bin"} << "firmware.bin";
        // The log window belongs to the window program, so the station refuses its switch instead
        // of passing over it.
        QTest::newRow("log window") << QStringList{"-l"} << "log window";
        // Two modes exclude each other, and the message must name the second of them.
        QTest::newRow("list and dry run") << QStringList{"--list", "--dry-run"} << "--dry-run";
        QTest::newRow("watch with list") << QStringList{"--list", "--watch"} << "--watch";
        QTest::newRow("report with dry run") << QStringList{"--dry-run", "--report", "/tmp/r"} << "no report";
        QTest::newRow("report without folder") << QStringList{"--report"} << "report";
        QTest::newRow("report with empty folder") << QStringList{"--report", ""} << "folder";
        // The three bad values are zero, one above the limit and a word. The quotes are part of
        // the expected text: the message has to repeat the value as it was typed.
        QTest::newRow("jobs zero") << QStringList{"--jobs", "0"} << "'0'";
        QTest::newRow("jobs too many") << QStringList{"--jobs", "65"} << "'65'";
        QTest::newRow("jobs not a number") << QStringList{"--jobs", "four"} << "'four'";
        QTest::newRow("jobs without value") << QStringList{"--jobs"} << "jobs";
        // The connection is well formed here; what is wrong is the missing --watch, so that is the
        // switch the message must name.
        QTest::newRow("ship without watch") << QStringList{"--ship-to", "host=db"} << "--watch";
        // This and the next row do give --watch, so that the refusal can only come from the
        // connection text itself.
        QTest::newRow("ship with a password")
            << QStringList{"--watch", "--ship-to", "host=db password=secret"} << "password never goes";
        QTest::newRow("ship to a URI") << QStringList{"--watch", "--ship-to", "postgresql://db/line"} << "URI";
        // The escape starts a terminal control sequence. The hexadecimal escape ends at the
        // bracket, as that is no hexadecimal digit, so the text is "a", the control character and
        // then "[2J".
        QTest::newRow("station id with a control character")
            << QStringList{"--station-id", "a\x1b[2J"} << "--station-id";
        // An empty value is refused rather than replaced by the default; the default applies only
        // when the switch is left out.
        QTest::newRow("empty operator") << QStringList{"--operator", ""} << "--operator";
        QTest::newRow("empty history file") << QStringList{"--history-db", ""} << "--history-db";
        QTest::newRow("empty lot") << QStringList{"--lot", ""} << "--lot";
        QTest::newRow("work order with a line feed") << QStringList{"--work-order", "a\nb"} << "--work-order";
        // A lot is accepted with an upgrade but not with a listing, and the message names --lot,
        // not --list.
        QTest::newRow("lot with a listing") << QStringList{"--list", "--lot", "L1"} << "--lot";
    }

    // Where the history goes and who keeps it: the defaults, and what the switches say.
    void stationHistoryOptions()
    {
        StationCommandLine line;
        QString error;
        QVERIFY(parseStationCommandLine({"vantoro-fw-upgrade", "--station"}, &line, &error));
        // Compared with the functions that give the defaults, not with fixed texts, since the
        // results depend on the machine and the user.
        QCOMPARE(line.history.databasePath, HistoryStore::defaultPath());
        QCOMPARE(line.history.stationId, defaultStationId());
        QCOMPARE(line.history.operatorName, defaultOperatorName());
        // The default must not be empty, because an empty operator is refused when it is given by
        // switch.
        QVERIFY(!line.history.operatorName.isEmpty());
        QCOMPARE(line.shipTo, QString());

        QVERIFY2(
            parseStationCommandLine({"vantoro-fw-upgrade", "--station", "--watch", "--history-db", "/srv/h.sqlite",
                                     "--station-id", "line 7", "--operator", "Anna Berg", "--ship-to", "service=line"},
                                    &line, &error),
            qPrintable(error));
        QCOMPARE(line.history.databasePath, QStringLiteral("/srv/h.sqlite"));
        QCOMPARE(line.history.stationId, QStringLiteral("line 7"));
        QCOMPARE(line.history.operatorName, QStringLiteral("Anna Berg"));
        QCOMPARE(line.shipTo, QStringLiteral("service=line"));
        // No lot or work order was given so far, and both are then empty texts.
        QCOMPARE(line.lot, QString());
        QCOMPARE(line.workOrder, QString());

        QVERIFY2(
            parseStationCommandLine(
                {"vantoro-fw-upgrade", "--station", "--lot", "2026-W51 A", "--work-order", "WO-1'7"}, &line, &error),
            qPrintable(error));
        QCOMPARE(line.lot, QStringLiteral("2026-W51 A"));
        QCOMPARE(line.workOrder, QStringLiteral("WO-1'7"));
    }

    void defaultHistoryPathFollowsTheDataFolder()
    {
        // The environment belongs to the whole process, and other tests here ask for the default
        // path too, so the value is kept and put back at the end.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", "/data/home");
        QCOMPARE(HistoryStore::defaultPath(), QStringLiteral("/data/home/vantoro-fw-upgrade/history.sqlite"));
        // The XDG base directory rules call for absolute paths. A relative one is passed over, and
        // the path falls back to .local/share in the home folder.
        qputenv("XDG_DATA_HOME", "relative/is/ignored");
        QCOMPARE(HistoryStore::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/share/vantoro-fw-upgrade/history.sqlite"));
        qputenv("XDG_DATA_HOME", saved);
    }

    // Two switches lead to the history face, --history and --ship-history, the second with its
    // value as the next argument or after an equals sign. As with the station, neither counts
    // after a "--".
    void historyChosen_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("history");
        QTest::newRow("--history") << QStringList{"--history"} << true;
        QTest::newRow("--ship-history") << QStringList{"--ship-history", "service=x"} << true;
        QTest::newRow("--ship-history=") << QStringList{"--ship-history=service=x"} << true;
        QTest::newRow("after --") << QStringList{"--", "--history"} << false;
        QTest::newRow("window") << QStringList{"-s"} << false;
    }

    void historyChosen()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, history);
        QCOMPARE(isHistoryCommandLine(QStringList{"vantoro-fw-upgrade"} + arguments), history);
    }

    void historyOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("shipTo");
        // The format when no switch asks for another; the shipping row expects it as well, though
        // it prints nothing.
        const int human = int(HistoryQueryCommandLine::Format::human);
        QTest::newRow("plain") << QStringList{"--history"} << human << QString() << QString() << QString();
        QTest::newRow("json") << QStringList{"--history", "--json"} << int(HistoryQueryCommandLine::Format::json)
                              << QString() << QString() << QString();
        QTest::newRow("csv, serial") << QStringList{"--history", "--csv", "--serial", "3574364C3034"}
                                     << int(HistoryQueryCommandLine::Format::csv) << QString() << "3574364C3034"
                                     << QString();
        // A date alone means midnight at its start, in UTC. Each accepted form is brought to the
        // same text, with milliseconds and a Z.
        QTest::newRow("since a date") << QStringList{"--history", "--since", "2026-12-17"} << human
                                      << "2026-12-17T00:00:00.000Z" << QString() << QString();
        // A time without a zone is read as UTC, not as local time, so the result is the same on
        // any machine.
        QTest::newRow("since a time, UTC") << QStringList{"--history", "--since", "2026-12-17T10:15:00"} << human
                                           << "2026-12-17T10:15:00.000Z" << QString() << QString();
        // The offset is taken off to get UTC: 10:15 at +02:00 is 08:15.
        QTest::newRow("since a time with a zone") << QStringList{"--history", "--since", "2026-12-17T10:15:00+02:00"}
                                                  << human << "2026-12-17T08:15:00.000Z" << QString() << QString();
        QTest::newRow("ship") << QStringList{"--ship-history", "host=db dbname=line"} << human << QString() << QString()
                              << "host=db dbname=line";
        QTest::newRow("summary") << QStringList{"--history", "--summary"}
                                 << int(HistoryQueryCommandLine::Format::summary) << QString() << QString()
                                 << QString();
        // Only the format is checked for this row, as the table has no column for the page's file;
        // historyFilters() looks at the path.
        QTest::newRow("html") << QStringList{"--history", "--html", "/tmp/p.html"}
                              << int(HistoryQueryCommandLine::Format::html) << QString() << QString() << QString();
    }

    // The filters of --history, and the page's file.
    void historyFilters()
    {
        HistoryQueryCommandLine line;
        QString error;
        QVERIFY(parseHistoryCommandLine({"vantoro-fw-upgrade", "--history"}, &line, &error));
        QCOMPARE(line.stationId, QString()); // every station, not this one
        // Every filter is given in one line, together with --summary, to show that they combine.
        // The end time lies at +01:00, so 12:00 becomes 11:00 in UTC, and the apostrophe in the
        // lot is kept.
        QVERIFY2(parseHistoryCommandLine({"vantoro-fw-upgrade", "--history", "--summary", "--since", "2026-12-01",
                                          "--until", "2026-12-17T12:00:00+01:00", "--lot", "L'1", "--station-id",
                                          "line-3", "--serial", "AB"},
                                         &line, &error),
                 qPrintable(error));
        QCOMPARE(line.since, QStringLiteral("2026-12-01T00:00:00.000Z"));
        QCOMPARE(line.until, QStringLiteral("2026-12-17T11:00:00.000Z"));
        QCOMPARE(line.lot, QStringLiteral("L'1"));
        QCOMPARE(line.stationId, QStringLiteral("line-3"));
        QCOMPARE(line.serial, QStringLiteral("AB"));
        // With the equals sign the whole rest of the argument is the path, its space included.
        QVERIFY(parseHistoryCommandLine({"vantoro-fw-upgrade", "--history", "--html=/tmp/a b.html"}, &line, &error));
        QCOMPARE(line.htmlPath, QStringLiteral("/tmp/a b.html"));
    }

    void historyOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, format);
        QFETCH(QString, since);
        QFETCH(QString, serial);
        QFETCH(QString, shipTo);
        HistoryQueryCommandLine line;
        QString error;
        QVERIFY2(parseHistoryCommandLine(QStringList{"vantoro-fw-upgrade"} + arguments, &line, &error),
                 qPrintable(error));
        QCOMPARE(int(line.format), format);
        QCOMPARE(line.since, since);
        QCOMPARE(line.serial, serial);
        QCOMPARE(line.shipTo, shipTo);
        // Holds for every row because none of them names a history file.
        QCOMPARE(line.history.databasePath, HistoryStore::defaultPath());
    }

    void historyUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        // Printing the history and shipping it are two separate jobs, and a line that asks for
        // both is refused.
        QTest::newRow("both") << QStringList{"--history", "--ship-history", "host=db"} << "give one";
        QTest::newRow("json and csv") << QStringList{"--history", "--json", "--csv"} << "--csv";
        QTest::newRow("since no time") << QStringList{"--history", "--since", "yesterday"} << "'yesterday'";
        // Shipping prints nothing, so an output format makes no sense with it; the filter in the
        // last row is refused with the same words.
        QTest::newRow("ship and print") << QStringList{"--ship-history", "host=db", "--json"} << "prints nothing";
        QTest::newRow("ship with a password") << QStringList{"--ship-history", "password=x host=db"} << "password";
        QTest::newRow("argument") << QStringList{"--history", "extra"} << "'extra'";
        // A summary is a format like the others, and one line can ask for one format only.
        QTest::newRow("summary and csv") << QStringList{"--history", "--summary", "--csv"} << "give one";
        // A missing value and an empty one are two cases. For the first the message need only name
        // the option; for the second it must say that a file is needed.
        QTest::newRow("html without file") << QStringList{"--history", "--html"} << "html";
        QTest::newRow("html with empty file") << QStringList{"--history", "--html", ""} << "--html needs a file";
        QTest::newRow("until no time") << QStringList{"--history", "--until", "soon"} << "'soon'";
        // Both times are valid by themselves; it is their order that is refused, as the end lies a
        // day before the start.
        QTest::newRow("until before since")
            << QStringList{"--history", "--since", "2026-12-17", "--until", "2026-12-16"} << "after --since";
        QTest::newRow("ship with a filter")
            << QStringList{"--ship-history", "host=db", "--lot", "L"} << "prints nothing";
    }

    void historyUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        HistoryQueryCommandLine line;
        QString error;
        // The parser must return false and also fill in the error: a refusal with an empty message
        // fails at the next check.
        QVERIFY(!parseHistoryCommandLine(QStringList{"vantoro-fw-upgrade"} + arguments, &line, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
    }

    void stationUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);

        StationCommandLine line;
        QString error;
        // With --station put in front, a row such as a lone --jobs reaches the station's parser
        // just as a user would have typed it.
        QVERIFY(!parseStationCommandLine(QStringList{"vantoro-fw-upgrade", "--station"} + arguments, &line, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
    }
};

// Creates the application object before the slots run. The include below it is needed because the
// class with Q_OBJECT stands in a source file, so its generated code has to be compiled in here.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
