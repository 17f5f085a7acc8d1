// The tool runner against small fake tools.
#include "devicetestsupport.h"

#include "device/dfuutil.h"

#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(DfuCommand)

class TestDfuUtil : public QObject
{
    Q_OBJECT

private slots:
    void commandTable_data();
    void commandTable();
    void run_data();
    void run();
    void listIsNotLoggedAtStart();
    void missingToolIsLoggedOnce();
    void emptyToolDirectoryUsesSearchPath();
    void timeOutWaitsForTheEnd();
};

void TestDfuUtil::commandTable_data()
{
    QTest::addColumn<DfuCommand>("command");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("version") << DfuCommand::version << QStringList{"-V"};
    QTest::newRow("list") << DfuCommand::list << QStringList{"-d", "0483", "-l"};
    QTest::newRow("upload_OTP") << DfuCommand::upload_OTP
                                << QStringList{"-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U"};
    QTest::newRow("upload_FW_info")
        << DfuCommand::upload_FW_info << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U"};
    QTest::newRow("upload_FW") << DfuCommand::upload_FW << QStringList{"-d", "0483", "-a", "0"};
    QTest::newRow("download_FW")
        << DfuCommand::download_FW << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D"};
}

void TestDfuUtil::commandTable()
{
    QFETCH(DfuCommand, command);
    QFETCH(QStringList, arguments);
    const QMap<DfuCommand, DfuCommandLine> table = defaultDfuCommands();
    QCOMPARE(table.size(), 6);
    QCOMPARE(table.value(command).program, QStringLiteral("dfu-util"));
    QCOMPARE(table.value(command).arguments, arguments);

    // The tool receives the fixed arguments, then the caller's, each as one argument.
    ToolSettingsGuard guard;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFakeTool(dir.filePath("dfu-util"), "for a in \"$@\"; do echo \"[$a]\"; done"));
    toolDirectory = dir.path();
    const QStringList extra = {"with space", "it's", "$HOME;echo"};
    const DfuResult result = runDfuUtil(command, extra);
    QCOMPARE(result.exitCode, 0);
    QString expected;
    for (const QString &argument : arguments + extra)
        expected += '[' + argument + "]\n";
    QCOMPARE(result.output, expected);
}

void TestDfuUtil::run_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("failureLogged");

    QTest::newRow("exit 0 with output") << QByteArray("printf 'line one\\nline two\\n'; exit 0") << true
                                        << 0 << "line one\nline two\n" << false;
    QTest::newRow("exit 74") << QByteArray("echo 'dfu-util: Error during upload'; exit 74") << true << 74
                             << "dfu-util: Error during upload\n" << true;
    QTest::newRow("NUL byte ends the output")
        << QByteArray("printf 'before\\000after\\n'") << true << 0 << "before" << false;
    QTest::newRow("UTF-8 output") << QByteArray("printf 'Gr\\303\\274\\303\\237e\\n'") << true << 0
                                  << QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e\n") << false;
    QTest::newRow("killed") << QByteArray("echo partial; kill -9 $$") << true << -1 << "partial\n" << true;
    QTest::newRow("not executable") << QByteArray("echo never") << false << -1 << "" << true;
}

void TestDfuUtil::run()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, executable);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(bool, failureLogged);

    ToolSettingsGuard guard;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFakeTool(dir.filePath("dfu-util"), body, executable));
    toolDirectory = dir.path();

    MessageCapture log;
    const DfuResult result = runDfuUtil(DfuCommand::version, {});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.output, output);

    const QString program = dir.filePath("dfu-util");
    const QStringList messages = log.messages();
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first(), QStringLiteral("Start  \"%1\" (\"-V\")").arg(program));
    QCOMPARE(log.count("waitForFinished()"), 0);
    if (failureLogged) {
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages.last().startsWith(
                     QStringLiteral("Exit with %1 from \"%2\" (\"-V\") returned:").arg(exitCode).arg(program)),
                 qPrintable(messages.last()));
        if (!output.isEmpty())
            QVERIFY(messages.last().contains(output.trimmed()));
    } else {
        QCOMPARE(messages.size(), 1);
    }
}

void TestDfuUtil::listIsNotLoggedAtStart()
{
    ToolSettingsGuard guard;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFakeTool(dir.filePath("dfu-util"), "echo listed"));
    toolDirectory = dir.path();

    MessageCapture log;
    const DfuResult result = runDfuUtil(DfuCommand::list, {});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QStringLiteral("listed\n"));
    QCOMPARE(log.messages(), QStringList());
}

void TestDfuUtil::missingToolIsLoggedOnce()
{
    // A tool that cannot be started is a failed run, never an empty success.
    ToolSettingsGuard guard;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    toolDirectory = dir.path();

    MessageCapture log;
    const DfuResult result = runDfuUtil(DfuCommand::list, {});
    QCOMPARE(result.exitCode, -1);
    QCOMPARE(result.output, QString());
    QCOMPARE(log.count("waitForFinished()"), 0);
    QCOMPARE(log.count("will wait again"), 0);
    const QStringList failures = log.containing("Exit with");
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().startsWith(QStringLiteral("Exit with -1 from \"%1\" (\"-d\", \"0483\", \"-l\") returned: \"\"")
                                             .arg(dir.filePath("dfu-util"))),
             qPrintable(failures.first()));
    QCOMPARE(log.messages().size(), 1);
}

void TestDfuUtil::emptyToolDirectoryUsesSearchPath()
{
    ToolSettingsGuard guard;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("fw-test-fake-dfu-util");
    QVERIFY(writeFakeTool(dir.filePath(name), "echo \"found through PATH: $1\""));

    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + oldPath);
    dfuCommands[DfuCommand::version].program = name;
    toolDirectory.clear();

    MessageCapture log;
    const DfuResult result = runDfuUtil(DfuCommand::version, {});
    qputenv("PATH", oldPath);

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QStringLiteral("found through PATH: -V\n"));
    QCOMPARE(log.messages(), QStringList{QStringLiteral("Start  \"%1\" (\"-V\")").arg(name)});
}

void TestDfuUtil::timeOutWaitsForTheEnd()
{
    ToolSettingsGuard guard;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The tool goes on only once the test has seen the time-out, so the run is longer
    // than the limit however slow the machine is.
    const QString go = dir.filePath("go");
    QVERIFY(writeFakeTool(dir.filePath("dfu-util"),
                          "echo early\nwhile [ ! -f " + shellQuoted(go) + " ]; do sleep 0.05; done\n"
                          "echo late\nexit 3"));
    toolDirectory = dir.path();

    // Releases the tool from inside the message handler when the time-out is reported.
    static QString releaseFile;
    releaseFile = go;
    static QStringList seen;
    seen.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) {
            seen.append(message);
            if (message.startsWith(QLatin1String("will wait again")))
                writeBytes(releaseFile, "go");
        });
    const DfuResult result = runDfuUtil(DfuCommand::download_FW, {"image.bin"}, 200);
    qInstallMessageHandler(previous);

    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.output, QStringLiteral("early\nlate\n"));
    QCOMPARE(seen.size(), 4);
    QVERIFY(seen.at(0).startsWith(QLatin1String("Start ")));
    // What the tool printed before the limit is logged too, but how much of it has arrived
    // by then depends on the machine.
    QVERIFY2(seen.at(1).startsWith(QLatin1String("waitForFinished(): Process did not finish in time, "
                                                 "exit status: QProcess::NormalExit and output: \"")),
             qPrintable(seen.at(1)));
    QCOMPARE(seen.at(2), QStringLiteral("will wait again, forever"));
    QVERIFY2(seen.at(3).startsWith(QLatin1String("Exit with 3 from")), qPrintable(seen.at(3)));
}

QTEST_GUILESS_MAIN(TestDfuUtil)
#include "tst_dfuutil.moc"
