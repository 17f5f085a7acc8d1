#include "app/commandline.h"
#include "app/programobjects.h"
#include "support/messagecapture.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        simulator::use = false;
        logwindow::use = false;
    }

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
        QTest::newRow("-sS combined") << QStringList{"-sS"} << false << false << true << true;
        QTest::newRow("-sl combined") << QStringList{"-sl"} << true << true << true << false;
        QTest::newRow("-ls combined") << QStringList{"-ls"} << true << true << true << false;
        QTest::newRow("-l alone") << QStringList{"-l"} << false << true << false << false;
        QTest::newRow("--use-log-window") << QStringList{"--use-log-window"} << false << true << false << false;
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

        MessageCapture capture;
        parseCommandLine(QStringList{QStringLiteral("vantoro-fw-upgrade")} + arguments);

        QCOMPARE(simulator::use, simulator);
        QCOMPARE(logwindow::use, logWindow);

        const auto boolText = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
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
        simulator::use = true;
        MessageCapture capture;
        parseCommandLine(QStringList{QStringLiteral("vantoro-fw-upgrade"), QStringLiteral("-S")});
        QCOMPARE(capture.messages(),
                 QStringList{"Initial value of 'simulator::use'=true, isSet('-s')=false, isSet('-S')=true"});
        QCOMPARE(simulator::use, false);
    }

    // Only `--station` before a `--` makes the program a station.
    void stationChosen_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("station");

        QTest::newRow("no arguments") << QStringList() << false;
        QTest::newRow("window switches") << QStringList{"-s", "-l"} << false;
        QTest::newRow("--station") << QStringList{"--station"} << true;
        QTest::newRow("--station after others") << QStringList{"-s", "--json", "--station"} << true;
        QTest::newRow("after --") << QStringList{"--", "--station"} << false;
        QTest::newRow("a prefix is not it") << QStringList{"--stat"} << false;
    }

    void stationChosen()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, station);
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

        const int upgrade = int(StationSettings::Mode::upgrade);
        QTest::newRow("defaults") << QStringList{} << false << upgrade << false << false << defaultStationJobs
                                  << QString();
        QTest::newRow("simulator") << QStringList{"-s"} << true << upgrade << false << false << defaultStationJobs
                                   << QString();
        QTest::newRow("negation wins") << QStringList{"-s", "-S"} << false << upgrade << false << false
                                       << defaultStationJobs << QString();
        QTest::newRow("list") << QStringList{"--list"} << false << int(StationSettings::Mode::list) << false << false
                              << defaultStationJobs << QString();
        QTest::newRow("dry run, json") << QStringList{"--dry-run", "--json"} << false
                                       << int(StationSettings::Mode::dryRun) << true << false << defaultStationJobs
                                       << QString();
        QTest::newRow("everything of an upgrade")
            << QStringList{"-s", "--json", "--report", "/tmp/r", "--jobs", "3", "--watch", "--verbose"} << true
            << upgrade << true << true << 3 << "/tmp/r";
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

        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "frobnicate";
        QTest::newRow("argument that is no option") << QStringList{"firmware.bin"} << "firmware.bin";
        QTest::newRow("log window") << QStringList{"-l"} << "log window";
        QTest::newRow("list and dry run") << QStringList{"--list", "--dry-run"} << "--dry-run";
        QTest::newRow("watch with list") << QStringList{"--list", "--watch"} << "--watch";
        QTest::newRow("report with dry run") << QStringList{"--dry-run", "--report", "/tmp/r"} << "no report";
        QTest::newRow("report without folder") << QStringList{"--report"} << "report";
        QTest::newRow("report with empty folder") << QStringList{"--report", ""} << "folder";
        QTest::newRow("jobs zero") << QStringList{"--jobs", "0"} << "'0'";
        QTest::newRow("jobs too many") << QStringList{"--jobs", "65"} << "'65'";
        QTest::newRow("jobs not a number") << QStringList{"--jobs", "four"} << "'four'";
        QTest::newRow("jobs without value") << QStringList{"--jobs"} << "jobs";
    }

    void stationUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);

        StationCommandLine line;
        QString error;
        QVERIFY(!parseStationCommandLine(QStringList{"vantoro-fw-upgrade", "--station"} + arguments, &line, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
