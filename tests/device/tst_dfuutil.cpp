// The tool runner against small fake tools.
#include "devicetestsupport.h"

#include "device/devicelock.h"
#include "device/dfuutil.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
    void readOnlyRunPastItsLimitIsEnded();
    void stopEndsReadOnlyRunAtOnce();
    void downloadIsEndedOnlyWhenSilent();
    void downloadIgnoresStopButNotAbort();
    void standardErrorIsKeptApartAndLogged();
    void outputIsBounded_data();
    void outputIsBounded();
    void longListingIsKeptWhole();
    void toolRunsInItsOwnProcessGroup();
    void toolOutlivesTheProgram();
    void lockIsInheritedByTheToolOnly_data();
    void lockIsInheritedByTheToolOnly();
    void keepAwakeIsInheritedByTheToolOnly_data();
    void keepAwakeIsInheritedByTheToolOnly();
    void vanishedToolIsRestoredOnce();
    void unreachableToolIsReportedOnce();
};

void TestDfuUtil::commandTable_data()
{
    QTest::addColumn<DfuCommand>("command");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("version") << DfuCommand::version << QStringList{"-V"};
    QTest::newRow("list") << DfuCommand::list << QStringList{"-d", "0483", "-l"};
    QTest::newRow("upload_OTP") << DfuCommand::upload_OTP
                                << QStringList{"-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U"};
    QTest::newRow("upload_FW_info") << DfuCommand::upload_FW_info
                                    << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U"};
    QTest::newRow("upload_FW") << DfuCommand::upload_FW << QStringList{"-d", "0483", "-a", "0"};
    QTest::newRow("download_FW") << DfuCommand::download_FW
                                 << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D"};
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
    FakeToolFolder fake;
    QVERIFY(fake.write("for a in \"$@\"; do echo \"[$a]\"; done"));
    const QStringList extra = {"with space", "it's", "$HOME;echo"};
    const DfuResult result = fake.tool.run(command, extra);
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

    QTest::newRow("exit 0 with output") << QByteArray("printf 'line one\\nline two\\n'; exit 0") << true << 0
                                        << "line one\nline two\n"
                                        << false;
    QTest::newRow("exit 74") << QByteArray("echo 'dfu-util: Error during upload'; exit 74") << true << 74
                             << "dfu-util: Error during upload\n"
                             << true;
    QTest::newRow("NUL byte ends the output")
        << QByteArray("printf 'before\\000after\\n'") << true << 0 << "before" << false;
    QTest::newRow("UTF-8 output") << QByteArray("printf 'Gr\\303\\274\\303\\237e\\n'") << true << 0
                                  << QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                       "e\n")
                                  << false;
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

    FakeToolFolder fake;
    QVERIFY(fake.write(body, executable));

    MessageCapture log;
    const DfuResult result = fake.tool.run(DfuCommand::version, {});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.output, output);

    const QString program = fake.dir.filePath("dfu-util");
    const QStringList messages = log.messages();
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first(), QStringLiteral("Start  \"%1\" (\"-V\")").arg(program));
    QCOMPARE(log.count("waitForFinished()"), 0);
    if (failureLogged) {
        QVERIFY2(
            messages.at(1).startsWith(QStringLiteral("Exit with %1 from \"%2\" (\"-V\")").arg(exitCode).arg(program)),
            qPrintable(messages.at(1)));
        // The tool's output follows as lines of their own, marked as the tool's.
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList expected;
        if (!lines.isEmpty())
            expected << QStringLiteral("  dfu-util output:");
        for (const QString &line : lines)
            expected << QStringLiteral("  | ") + line;
        QCOMPARE(messages.mid(2), expected);
    } else {
        QCOMPARE(messages.size(), 1);
    }
}

void TestDfuUtil::listIsNotLoggedAtStart()
{
    FakeToolFolder fake;
    QVERIFY(fake.write("echo listed"));

    MessageCapture log;
    const DfuResult result = fake.tool.run(DfuCommand::list, {});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QStringLiteral("listed\n"));
    QCOMPARE(log.messages(), QStringList());
}

void TestDfuUtil::missingToolIsLoggedOnce()
{
    // A tool that cannot be started is a failed run, never an empty success.
    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    tool.setToolDirectory(dir.path());

    MessageCapture log;
    const DfuResult result = tool.run(DfuCommand::list, {});
    QCOMPARE(result.exitCode, -1);
    QCOMPARE(result.output, QString());
    QCOMPARE(log.count("waitForFinished()"), 0);
    QCOMPARE(log.count("will wait again"), 0);
    const QStringList failures = log.containing("Exit with");
    QCOMPARE(failures.size(), 1);
    QVERIFY2(
        failures.first().startsWith(QStringLiteral("Exit with -1 from \"%1\" (\"-d\", \"0483\", \"-l\") returned: \"\"")
                                        .arg(dir.filePath("dfu-util"))),
        qPrintable(failures.first()));
    QCOMPARE(log.messages().size(), 1);
}

void TestDfuUtil::emptyToolDirectoryUsesSearchPath()
{
    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("fw-test-fake-dfu-util");
    QVERIFY(writeFakeTool(dir.filePath(name), "echo \"found through PATH: $1\""));

    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + oldPath);
    tool.command(DfuCommand::version).program = name;
    tool.setToolDirectory(QString());

    MessageCapture log;
    const DfuResult result = tool.run(DfuCommand::version, {});
    qputenv("PATH", oldPath);

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QStringLiteral("found through PATH: -V\n"));
    QCOMPARE(log.messages(), QStringList{QStringLiteral("Start  \"%1\" (\"-V\")").arg(name)});
}

void TestDfuUtil::readOnlyRunPastItsLimitIsEnded()
{
    FakeToolFolder fake;
    QVERIFY(fake.write("echo early; exec sleep 600"));

    MessageCapture log;
    DfuRunOptions options;
    options.limitMs = 300;
    const DfuResult result = fake.tool.run(DfuCommand::upload_OTP, {"otp.bin"}, options);
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, -1);
    QCOMPARE(result.output, QStringLiteral("early\n"));
    const QStringList ended = log.containing(QStringLiteral("Ended"));
    QCOMPARE(ended.size(), 1);
    QVERIFY2(ended.first().contains(QLatin1String("not finished after 300 ms")), qPrintable(ended.first()));
}

void TestDfuUtil::stopEndsReadOnlyRunAtOnce()
{
    FakeToolFolder fake;
    QVERIFY(fake.write("exec sleep 600"));

    DfuRunOptions options; // the default limit of 30 s is never reached
    int asked = 0;
    options.shouldEnd = [&asked] { return ++asked >= 2; };
    const DfuResult result = fake.tool.run(DfuCommand::list, {}, options);
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, -1);
    QCOMPARE(asked, 2);
}

// A download is judged by its silence, not its length: one that keeps printing runs on past
// the limit; one that falls silent is ended.
void TestDfuUtil::downloadIsEndedOnlyWhenSilent()
{
    FakeToolFolder fake;
    const QString go = fake.dir.filePath("go");
    QVERIFY(fake.write("while [ ! -f " + shellQuoted(go)
                       + " ]; do printf 'tick\\n'; sleep 0.05; done\n"
                         "echo done; exit 0"));

    DfuRunOptions options;
    options.limitMs = 2000;
    QElapsedTimer clock;
    clock.start();
    // Lets the tool end only once the run has lasted longer than the limit.
    options.onOutput = [&](const QByteArray &) {
        if (clock.elapsed() > 2 * options.limitMs)
            writeBytes(go, "go");
    };
    const DfuResult result = fake.tool.run(DfuCommand::download_FW, {"image.bin"}, options);
    QVERIFY(!result.ended);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.endsWith(QLatin1String("done\n")));
    QVERIFY(clock.elapsed() > options.limitMs);

    QVERIFY(fake.write("echo erasing; exec sleep 600"));
    MessageCapture log;
    options.limitMs = 300;
    options.onOutput = nullptr;
    const DfuResult silent = fake.tool.run(DfuCommand::download_FW, {"image.bin"}, options);
    QVERIFY(silent.ended);
    QCOMPARE(silent.exitCode, -1);
    QCOMPARE(silent.output, QStringLiteral("erasing\n"));
    QCOMPARE(log.count(QStringLiteral("no output for 300 ms")), 1);
}

void TestDfuUtil::downloadIgnoresStopButNotAbort()
{
    FakeToolFolder fake;
    const QString go = fake.dir.filePath("go");
    QVERIFY(fake.write("while [ ! -f " + shellQuoted(go) + " ]; do printf 'x'; sleep 0.05; done; exit 0"));

    // The caller decides: a worker that is stopping never asks to end a write.
    int chunks = 0;
    DfuRunOptions options;
    options.onOutput = [&](const QByteArray &) {
        if (++chunks == 5)
            writeBytes(go, "go");
    };
    const DfuResult result = fake.tool.run(DfuCommand::download_FW, {"image.bin"}, options);
    QVERIFY(!result.ended);
    QCOMPARE(result.exitCode, 0);

    QFile::remove(go);
    options.onOutput = nullptr;
    options.shouldEnd = [] { return true; }; // the user accepted cutting the write
    const DfuResult cut = fake.tool.run(DfuCommand::download_FW, {"image.bin"}, options);
    QVERIFY(cut.ended);
    QCOMPARE(cut.exitCode, -1);
}

void TestDfuUtil::standardErrorIsKeptApartAndLogged()
{
    FakeToolFolder fake;
    QVERIFY(fake.write("echo 'Opening DFU capable USB device...'\n"
                       "echo 'dfu-util: More than one DFU capable USB device found!' >&2\nexit 74"));

    MessageCapture log;
    const DfuResult result = fake.tool.run(DfuCommand::upload_OTP, {"otp.bin"});
    QCOMPARE(result.exitCode, 74);
    QCOMPARE(result.output, QStringLiteral("Opening DFU capable USB device...\n"));
    QCOMPARE(result.errorOutput, QStringLiteral("dfu-util: More than one DFU capable USB device found!\n"));
    QCOMPARE(log.containing(QStringLiteral("Exit with 74")).size(), 1);
    const QStringList messages = log.messages();
    const int exit = messages.indexOf(QRegularExpression(QStringLiteral("^Exit with 74.*")));
    QCOMPARE(messages.mid(exit + 1),
             QStringList({QStringLiteral("  dfu-util output:"), QStringLiteral("  | Opening DFU capable USB device..."),
                          QStringLiteral("  dfu-util error output:"),
                          QStringLiteral("  | dfu-util: More than one DFU capable USB device found!")}));
}

void TestDfuUtil::outputIsBounded_data()
{
    QTest::addColumn<QByteArray>("redirect");
    QTest::newRow("standard output") << QByteArray();
    QTest::newRow("standard error") << QByteArray(" >&2");
}

// 20 MB of output: the run keeps its head and tail, says how much it left out, and the log
// line stays short.
void TestDfuUtil::outputIsBounded()
{
    QFETCH(QByteArray, redirect);
    FakeToolFolder fake;
    QVERIFY(fake.write("{ echo FIRST; head -c 20000000 /dev/zero | tr '\\0' 'x'; echo; echo LAST; }" + redirect
                       + "\nexit 1"));

    MessageCapture log;
    int streamed = 0;
    DfuRunOptions options;
    options.onOutput = [&streamed](const QByteArray &chunk) { streamed += chunk.size(); };
    const DfuResult result = fake.tool.run(DfuCommand::upload_OTP, {"otp.bin"}, options);
    QCOMPARE(result.exitCode, 1);
    const QString &kept = redirect.isEmpty() ? result.output : result.errorOutput;
    QVERIFY(kept.startsWith(QLatin1String("FIRST\nxxx")));
    QVERIFY(kept.endsWith(QLatin1String("xxx\nLAST\n")));
    QVERIFY(kept.contains(QLatin1String(" bytes left out ...]")));
    QVERIFY2(kept.size() <= keptOutputHead + keptOutputTail + 100, qPrintable(QString::number(kept.size())));
    // What is parsed streams by whole; what is kept and logged does not.
    QCOMPARE(streamed, redirect.isEmpty() ? 20000000 + 12 : 0);
    QCOMPARE(log.containing(QStringLiteral("Exit with 1")).size(), 1);
    // The tool's lines, each bounded, the whole bounded too; its last line is there.
    const QStringList toolLines = log.messages().filter(QRegularExpression(QStringLiteral("^  \\| ")));
    int total = 0;
    for (const QString &line : toolLines) {
        QVERIFY2(line.size() <= 4 + 300 + 3, qPrintable(QString::number(line.size())));
        total += line.size();
    }
    QVERIFY2(total < 4 * (loggedOutputHead + loggedOutputTail) + 2000, qPrintable(QString::number(total)));
    QVERIFY(toolLines.contains(QStringLiteral("  | LAST")));
}

// The list output of many devices is parsed whole: hundreds of lines stay in the head.
void TestDfuUtil::longListingIsKeptWhole()
{
    FakeToolFolder fake;
    const QByteArray line = "Found DFU: [0483:df11] ver=2200, devnum=6, cfg=1, intf=0, path=\"1-1\", alt=0, "
                            "name=\"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg\", serial=\"3574364C3034\"";
    QVERIFY(fake.write("i=0; while [ $i -lt 1200 ]; do echo '" + line + "'; i=$((i+1)); done"));

    const DfuResult result = fake.tool.run(DfuCommand::list, {});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output.count(QLatin1String("Found DFU")), 1200);
    QVERIFY(!result.output.contains(QLatin1String("left out")));
}

// A terminal's Ctrl-C goes to the foreground process group: the tool must not be in ours.
void TestDfuUtil::toolRunsInItsOwnProcessGroup()
{
    FakeToolFolder fake;
    // Field 5 of /proc/<pid>/stat is the process group.
    QVERIFY(fake.write("read -r stat < /proc/$$/stat; set -- ${stat##*) }; echo \"$$ $3\""));

    const DfuResult result = fake.tool.run(DfuCommand::version, {});
    QCOMPARE(result.exitCode, 0);
    const QStringList ids = result.output.trimmed().split(QLatin1Char(' '));
    QCOMPARE(ids.size(), 2);
    QCOMPARE(ids.at(1), ids.at(0)); // it leads its own group
    QVERIFY(ids.at(1).toLongLong() != qint64(::getpgrp()));
}

// What a killed program leaves its tool: it reads nothing (standard input is /dev/null) and
// neither a lost reader of its output (SIGPIPE) nor a closed terminal (SIGHUP) ends it.
void TestDfuUtil::toolOutlivesTheProgram()
{
    FakeToolFolder fake;
    QVERIFY(fake.write("readlink /proc/$$/fd/0; sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status"));
    const DfuResult result = fake.tool.run(DfuCommand::download_FW, {});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = result.output.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("/dev/null"));
    bool ok = false;
    const quint64 ignored = lines.at(1).toULongLong(&ok, 16);
    QVERIFY(ok);
    QVERIFY2(ignored & (quint64(1) << (SIGPIPE - 1)), qPrintable(lines.at(1)));
    QVERIFY2(ignored & (quint64(1) << (SIGHUP - 1)), qPrintable(lines.at(1)));
}

void TestDfuUtil::lockIsInheritedByTheToolOnly_data()
{
    QTest::addColumn<bool>("inherited");
    QTest::newRow("handed to the tool") << true;
    QTest::newRow("not handed") << false;
}

// A write's tool inherits the device's lock: what the tool leaves running (here a child of
// its own, as a write that outlives a killed program) keeps the device locked after the
// program has let go of it; a tool that was not handed the lock holds nothing.
void TestDfuUtil::lockIsInheritedByTheToolOnly()
{
    QFETCH(bool, inherited);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FakeToolFolder fake;
    QVERIFY(fake.write("sleep 60 </dev/null >/dev/null 2>&1 & echo $!"));
    auto lock = std::make_unique<DeviceLock>(QStringLiteral("3574364C3034"), folder.path());
    QVERIFY(lock->tryLock());

    DfuRunOptions options;
    options.inheritedDescriptor = inherited ? lock->descriptor() : -1;
    const DfuResult result = fake.tool.run(DfuCommand::download_FW, {}, options);
    QCOMPARE(result.exitCode, 0);
    const pid_t left = pid_t(result.output.trimmed().toLongLong());
    QVERIFY(left > 0);
    lock.reset();

    DeviceLock next(QStringLiteral("3574364C3034"), folder.path());
    const bool freeAtOnce = next.tryLock();
    ::kill(left, SIGKILL);
    QCOMPARE(freeAtOnce, !inherited);
    if (inherited) {
        QVERIFY(next.isBusy());
        // Free once the tool's last process has ended.
        QTRY_VERIFY_WITH_TIMEOUT(next.tryLock(), 20000);
    }
}

void TestDfuUtil::keepAwakeIsInheritedByTheToolOnly_data()
{
    QTest::addColumn<bool>("inherited");
    QTest::newRow("handed to the tool") << true;
    QTest::newRow("not handed") << false;
}

// The sleep inhibitor's descriptor goes with a write's tool as the lock does. logind sees an
// inhibitor released once every copy of its descriptor is closed; here the descriptor is a
// pipe's write end, whose read end sees its end then. What the tool leaves running (as a
// write that outlives a killed program) keeps it after the program has let go.
void TestDfuUtil::keepAwakeIsInheritedByTheToolOnly()
{
    QFETCH(bool, inherited);
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    FakeToolFolder fake;
    QVERIFY(fake.write("sleep 60 </dev/null >/dev/null 2>&1 & echo $!"));
    DfuRunOptions options;
    options.keepAwakeDescriptor = inherited ? ends[1] : -1;
    const DfuResult result = fake.tool.run(DfuCommand::download_FW, {}, options);
    ::close(ends[1]); // the program lets go
    QCOMPARE(result.exitCode, 0);
    const pid_t left = pid_t(result.output.trimmed().toLongLong());
    QVERIFY(left > 0);
    const auto released = [&ends] {
        pollfd watch{ends[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&watch, 1, 0) == 1 && ::read(ends[0], &byte, 1) == 0;
    };
    const bool releasedAtOnce = released();
    ::kill(left, SIGKILL);
    QCOMPARE(releasedAtOnce, !inherited);
    // Released once the tool's last process has ended.
    QTRY_VERIFY_WITH_TIMEOUT(releasedAtOnce || released(), 20000);
    ::close(ends[0]);
}

// A carried tool that cannot be started is put back once; the run then goes ahead.
void TestDfuUtil::vanishedToolIsRestoredOnce()
{
    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    tool.setToolDirectory(dir.path());
    QStringList restored;
    tool.setRestorer([&restored](const QString &path) {
        restored << path;
        return writeFakeTool(path, "echo restored");
    });

    MessageCapture log;
    const DfuResult result = tool.run(DfuCommand::list, {});
    tool.setRestorer(nullptr);
    QVERIFY(result.started);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QStringLiteral("restored\n"));
    QCOMPARE(restored, QStringList{dir.filePath("dfu-util")});
    QCOMPARE(log.count(QStringLiteral("extracting the carried tool again")), 1);
    QCOMPARE(log.count(QStringLiteral("Exit with")), 0);
}

// When putting it back does not help, the failure is logged once, not on every poll, and
// the tool's return is noticed.
void TestDfuUtil::unreachableToolIsReportedOnce()
{
    FakeToolFolder fake; // no tool in it yet
    fake.tool.setToolDirectory(fake.dir.path());
    int attempts = 0;
    fake.tool.setRestorer([&attempts](const QString &) {
        ++attempts;
        return false;
    });

    MessageCapture log;
    for (int poll = 0; poll < 5; ++poll) {
        const DfuResult result = fake.tool.run(DfuCommand::list, {});
        QVERIFY(!result.started);
        QCOMPARE(result.exitCode, -1);
    }
    QCOMPARE(attempts, 1);
    QCOMPARE(log.count(QStringLiteral("Exit with -1")), 1);

    QVERIFY(fake.write("echo back"));
    const DfuResult back = fake.tool.run(DfuCommand::list, {});
    fake.tool.setRestorer(nullptr);
    QVERIFY(back.started);
    QCOMPARE(back.output, QStringLiteral("back\n"));
    QCOMPARE(log.count(QStringLiteral("can be started again")), 1);
}

QTEST_GUILESS_MAIN(TestDfuUtil)
#include "tst_dfuutil.moc"
