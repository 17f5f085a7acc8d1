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
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
