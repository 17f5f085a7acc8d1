// Runs the real program as a child process on the offscreen platform.
#include "base/workingdirectory.h"
#include "history/historyprinter.h"
#include "history/historyschema.h"
#include "history/historystore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>

#include <csignal>

namespace {
// With FW_TEST_BINARY_DIR unset the path becomes "/vantoro-fw-upgrade", which initTestCase then
// reports if nothing executable is there.
QString programPath()
{
    return qEnvironmentVariable("FW_TEST_BINARY_DIR") + QStringLiteral("/vantoro-fw-upgrade");
}

// Returns bare folder names, not paths, and an empty list when tempFolder itself does not exist.
// Callers that need a path put the folder in front again.
QStringList workingDirectories(const QString &tempFolder)
{
    return QDir(tempFolder).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// A child with its own system temp folder, and Qt's default message format.
void prepare(QProcess &program, const QString &tempFolder)
{
    // Starts from the tester's own environment, so PATH and the like stay usable, and then
    // overrides what would let one run disturb another. TMPDIR is what Qt takes as the temporary
    // folder on Unix, so the program's upgrade_* folders land where the test can count them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tempFolder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Device locks of this test only: tests running at the same time use the same serials.
    env.insert(QStringLiteral("VANTORO_FW_UPGRADE_LOCK_DIR"), tempFolder + QStringLiteral("/locks"));
    // No runtime folder: the program leaves none in the temporary folder all the same.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // The tests search standard error for message texts, so a pattern or a logging rule inherited
    // from the tester could reshape or silence the very lines they wait for.
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    program.setProcessEnvironment(env);
}

// As prepare, on a machine without a display.
void prepareWithoutDisplay(QProcess &program, const QString &tempFolder)
{
    // The order matters: prepare sets QT_QPA_PLATFORM to offscreen, so the removal has to come
    // after it. processEnvironment returns a copy, which is why the changed one is set again at
    // the end.
    prepare(program, tempFolder);
    QProcessEnvironment env = program.processEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
}

// Each expected text, in order, within the lines of the output.
bool containsInOrder(const QStringList &lines, const QStringList &expected, QString *missing)
{
    // The search position only moves forward. With the lines a, b, c and the expected texts a, c,
    // the first matches at 0 and the second at 2, which succeeds. With c, a the first match moves
    // the position to 3, past the end, and a is reported as missing. An empty list of expected
    // texts succeeds.
    int from = 0;
    for (const QString &text : expected) {
        while (from < lines.size() && !lines.at(from).contains(text))
            ++from;
        if (from == lines.size()) {
            *missing = text;
            return false;
        }
        // Steps past the matched line, so one line cannot satisfy two expected texts.
        ++from;
    }
    return true;
}
} // namespace

// Apart from initTestCase and the _data slots, the tests give the program a fresh temporary
// folder, start it as a separate process and judge it from outside: by its exit status, its two
// output streams and the folders it leaves. The slots share no state, so they do not depend on
// each other's order. Waits are limited to 60 seconds, so a program that hangs fails its test
// instead of stopping the run.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    // When initTestCase fails, Qt Test runs none of the other tests, so a missing program gives
    // one clear message with its path instead of a failure in each test.
    void initTestCase() { QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath())); }

    // --history prints the rows newest first, in the three forms, without a display and
    // without touching a device.
    void historyIsPrinted_data()
    {
        // The column types have to match those in the QFETCH calls of historyIsPrinted. The test
        // adds --history and --history-db itself, so the rows carry only the extra switches.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("serials"); // in the order printed
        QTest::addColumn<QString>("form");
        // Serial A is stored first with the time 10:00 and B second with 12:00, so newest first
        // means B, A, the reverse of the order of storing. The "since" row cuts at 11:00, between
        // the two, and leaves only B.
        QTest::newRow("json") << QStringList{"--json"} << QStringList{"B", "A"} << "json";
        QTest::newRow("csv") << QStringList{"--csv"} << QStringList{"B", "A"} << "csv";
        QTest::newRow("human") << QStringList() << QStringList{"B", "A"} << "human";
        QTest::newRow("serial") << QStringList{"--json", "--serial", "A"} << QStringList{"A"} << "json";
        QTest::newRow("since") << QStringList{"--json", "--since", "2026-12-17T11:00:00Z"} << QStringList{"B"}
                               << "json";
    }

    void historyIsPrinted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, serials);
        QFETCH(QString, form);
        QTemporaryDir tempFolder;
        const QString path = tempFolder.filePath(QStringLiteral("h.sqlite"));
        // Keeps a copy of what was stored, by serial, so that the expected lines can be made with
        // the history's own formatting functions and compared whole.
        QMap<QString, HistoryRow> rows;
        {
            // The block ends the store's life before the program opens the same database file.
            HistoryStore store;
            QString error;
            QVERIFY(store.open(path, &error));
            for (const QString &serial : {QStringLiteral("A"), QStringLiteral("B")}) {
                HistoryRow row;
                row.recordId = newHistoryRecordId();
                row.time = serial == QLatin1String("A") ? QStringLiteral("2026-12-17T10:00:00.000Z")
                                                        : QStringLiteral("2026-12-17T12:00:00.000Z");
                row.source = QStringLiteral("station");
                row.serial = serial;
                row.verdict = QStringLiteral("upgraded");
                row.lot = QStringLiteral("L-") + serial;
                QVERIFY(store.append(row, &error));
                // The history numbers the serial's first attempt as it keeps the row.
                row.attempt = 1;
                rows.insert(serial, row);
            }
        }
        QProcess program;
        prepare(program, tempFolder.path());
        // The offscreen platform that prepare chose is taken away again together with DISPLAY, so
        // printing the history may not rely on either.
        QProcessEnvironment env = program.processEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.start(programPath(), QStringList{"--history", "--history-db", path} + arguments);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The output ends with a line break, which would leave an empty last piece; skipping empty
        // parts keeps the line count equal to the row count.
        QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (form == QLatin1String("csv")) {
            // Splitting at the line feed leaves the carriage return on each CSV line. The header
            // is compared with it, which checks the line ending too, and is removed from the list
            // so that line i belongs to serial i again.
            QCOMPARE(lines.takeFirst(), historyCsvHeader() + '\r');
            for (QString &line : lines)
                line.chop(1); // CRLF
        }
        QCOMPARE(lines.size(), serials.size());
        for (int i = 0; i < serials.size(); ++i) {
            // value returns a temporary; binding it to a const reference keeps it alive until the
            // end of this pass of the loop.
            const HistoryRow &row = rows.value(serials.at(i));
            if (form == QLatin1String("json"))
                QCOMPARE(lines.at(i).toUtf8(), historyJsonLine(row));
            else if (form == QLatin1String("csv"))
                QCOMPARE(lines.at(i), historyCsvRow(row));
            else
                QCOMPARE(lines.at(i), historyHumanLine(row));
        }
        // Printing the history must not get as far as making a working folder.
        QVERIFY(workingDirectories(tempFolder.path()).isEmpty());
    }

    // A history of a newer program is refused with its reason and left as it is.
    void historyOfANewerProgramIsRefused()
    {
        QTemporaryDir tempFolder;
        const QString path = tempFolder.filePath(QStringLiteral("h.sqlite"));
        {
            // The connection and its query live in this block because removeDatabase, called after
            // it, needs every object that uses the connection to be gone.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // The version is counted from the program's own constant, so the file stays newer when
            // the schema version is raised. Setting user_version also writes the database file, so
            // no table is needed.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(historySchemaVersion + 5)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        QProcess program;
        prepare(program, tempFolder.path());
        program.start(programPath(), {"--history", "--history-db", path});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);
        // The reason belongs on standard error. Standard output must stay empty, so that a script
        // reading the rows does not take the refusal for one.
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("newer than this program's")), qPrintable(errors));
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }

    void unknownOption_data()
    {
        // The expected text is searched for within standard error, so the rest of the usage
        // message may change freely. A short option is named without its dash: "-x" is reported as
        // 'x'.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("long") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
        QTest::newRow("short") << QStringList{"-x"} << "Unknown option 'x'.";
        QTest::newRow("after a good switch") << QStringList{"-s", "--bogus"} << "Unknown option 'bogus'.";
        // A switch of the station's given to the window: the usage error says where it belongs.
        QTest::newRow("station switch") << QStringList{"--list"} << "vantoro-fw-upgrade --station --list";
    }

    void unknownOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QTemporaryDir tempFolder;
        QVERIFY(tempFolder.isValid());

        QProcess program;
        // No display: a usage error is told before anything needs one.
        prepareWithoutDisplay(program, tempFolder.path());
        program.start(programPath(), arguments);
        QVERIFY(program.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // Status 64 is kept for usage errors; the tests of a failed start below expect 1. A caller
        // can thus tell a wrong command line from a start that did not work.
        QCOMPARE(program.exitCode(), 64);
        QVERIFY2(errors.contains(error), qPrintable(errors));
        // Nothing after the parser ran: no font set-up, no start-up messages.
        QVERIFY2(!errors.contains(QStringLiteral("Load/set default font")), qPrintable(errors));
        QVERIFY(!errors.contains(QStringLiteral("Will use")));
        QVERIFY(workingDirectories(tempFolder.path()).isEmpty());
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected"); // lines of standard output
        // The two leading spaces and the trailing one are part of the search text. They pin a
        // switch as a whole word at the start of its line, so "  -s, --use-simulator " is not also
        // found in the line of --no-use-simulator.
        const QStringList window{"Usage: vantoro-fw-upgrade [-s | -S] [-l]",
                                 "  -s, --use-simulator ",
                                 "  -S, --no-use-simulator ",
                                 "  -l, --use-log-window ",
                                 "  --station ",
                                 "  -h, --help ",
                                 "  --version "};
        // The usage line holds "--station" after a single space, while the switch's own entry
        // starts with two. The text "  --station " therefore matches only the entry, and the count
        // of one holds.
        const QStringList station{"Usage: vantoro-fw-upgrade --station ",
                                  "  --station ",
                                  "  -s, --use-simulator ",
                                  "  -S, --no-use-simulator ",
                                  "  --list ",
                                  "  --dry-run ",
                                  "  --json ",
                                  "  --report DIR ",
                                  "  --jobs N ",
                                  "  --watch ",
                                  "  --verbose ",
                                  "  -h, --help ",
                                  "  --version "};
        const QStringList version{QStringLiteral("vantoro-fw-upgrade " FW_PROGRAM_VERSION)};
        QTest::newRow("--help") << QStringList{"--help"} << window;
        QTest::newRow("-h") << QStringList{"-h"} << window;
        // Both short switches are given as one argument, so this row also covers their combined
        // form.
        QTest::newRow("-s -h") << QStringList{"-sh"} << window;
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("station --help") << QStringList{"--station", "--help"} << station;
        // --station comes after another switch and its value here: the choice of the help text may
        // not depend on its being the first argument.
        QTest::newRow("station -h") << QStringList{"--jobs", "2", "--station", "-h"} << station;
        QTest::newRow("station --version") << QStringList{"--station", "--version"} << version;
    }

    // The help and the version end at once with status 0, without a display: no application
    // object is made for them.
    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QTemporaryDir tempFolder;
        QVERIFY(tempFolder.isValid());

        QProcess program;
        // Only the platform and the display variables differ from the other runs, so a help path
        // that made a GUI application would fail here instead of printing.
        prepareWithoutDisplay(program, tempFolder.path());
        program.start(programPath(), arguments);
        QVERIFY(program.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Compared with an empty string rather than tested for emptiness, so a failure shows what
        // was written.
        QCOMPARE(errors, QString());
        const QStringList lines = output.split(QLatin1Char('\n'));
        for (const QString &text : expected) {
            // Each switch on a line of its own, with its meaning after it.
            const QStringList found = lines.filter(text);
            QVERIFY2(found.size() == 1 && found.first().startsWith(text), qPrintable(text + "\n" + output));
            // Entries start with two spaces, while the usage and version lines do not and are
            // passed over. The line must be more than ten characters longer than the switch alone:
            // "-l, --use-log-window" has 20 characters, so its line needs at least 31 once runs of
            // spaces are folded.
            if (text.startsWith(QLatin1String("  ")))
                QVERIFY2(found.first().simplified().size() > text.simplified().size() + 10, qPrintable(found.first()));
        }
        QVERIFY(workingDirectories(tempFolder.path()).isEmpty());
    }

    void normalExit_data()
    {
        // The rows pair three ways of being ended with the two device choices. The signal is
        // stored as an int because the column type and the type in QFETCH have to agree.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("deviceLine");
        QTest::newRow("real device, SIGTERM")
            << QStringList() << int(SIGTERM) << "Will use real device (i.e. no option 'use_simulator'.)";
        QTest::newRow("simulator, Ctrl-C")
            << QStringList{"-s"} << int(SIGINT) << "Will use simulator (i.e. option 'use_simulator).";
        // A closed terminal: as SIGTERM.
        QTest::newRow("simulator, SIGHUP")
            << QStringList{"-s"} << int(SIGHUP) << "Will use simulator (i.e. option 'use_simulator).";
    }

    // The program ends through its event loop and the after-exec step (two seconds), and its
    // working directory goes with it.
    void normalExit()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signal);
        QFETCH(QString, deviceLine);
        QTemporaryDir tempFolder;
        QVERIFY(tempFolder.isValid());

        QProcess program;
        prepare(program, tempFolder.path());
        QString errors;
        // Reading standard error empties QProcess's buffer, so each call appends what is new to
        // errors and returns the whole text. The condition below can then be polled without losing
        // a message that came in two pieces.
        const auto collect = [&]() {
            errors += QString::fromLocal8Bit(program.readAllStandardError());
            return errors;
        };
        program.start(programPath(), arguments);
        QVERIFY(program.waitForStarted(60000));
        // The expected list further down places this message after the three "Extracted" lines, so
        // once it is seen the files can be looked at.
        QTRY_VERIFY_WITH_TIMEOUT(collect().contains(QStringLiteral("Changing file permissions")), 60000);

        const QStringList dirs = workingDirectories(tempFolder.path());
        QCOMPARE(dirs.size(), 1);
        // The name must be the prefix and exactly six more characters: "upgrade_Ab12Cd" passes,
        // "upgrade_Ab12" does not.
        QVERIFY(QRegularExpression(QStringLiteral("^upgrade_[^/]{6}$")).match(dirs.first()).hasMatch());
        // Built from the full path while the folder exists, because the same object is asked after
        // the program's end whether the folder is gone.
        const QDir workDir(tempFolder.path() + QLatin1Char('/') + dirs.first());
        // Only the tool and the firmware are extracted.
        QCOMPARE(workDir.entryList(QDir::Files, QDir::Name), (QStringList{"dfu-util", "firmware.bin", "firmware.dfu"}));
        QVERIFY(QFileInfo(workDir.filePath(QStringLiteral("dfu-util"))).isExecutable());

        // The signal is sent directly, since QProcess itself offers only SIGTERM and SIGKILL and
        // the rows also need SIGINT and SIGHUP.
        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(60000));
        // The messages about the ended event loop and the wait come after the signal, so what is
        // left on standard error has to be fetched once more before the comparison.
        collect();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(!workDir.exists(), qPrintable(workDir.path()));
        QVERIFY(workingDirectories(tempFolder.path()).isEmpty());
        // With XDG_RUNTIME_DIR unset, Qt falls back to a runtime-* folder in the temporary folder.
        // None may be left there.
        QCOMPARE(QDir(tempFolder.path()).entryList({QStringLiteral("runtime-*")}, QDir::AllEntries), QStringList());

#ifdef DEBUG
        // The test has to be built with the same DEBUG setting as the program, because the
        // expected platform line follows from this macro.
        const QString debugState = QStringLiteral("defined");
#else
        const QString debugState = QStringLiteral("not defined");
#endif
        // The order of this list is part of the test, as containsInOrder never looks back. Other
        // lines may stand between these, and an entry needs to be only a part of its line. The two
        // spaces after "Extracted" belong to the text.
        const QStringList expected = {
            QStringLiteral("Initial value of 'simulator::use'=false, isSet('-s')=%1, isSet('-S')=false")
                .arg(arguments.contains(QStringLiteral("-s")) ? "true" : "false"),
            QStringLiteral("Load/set default font: \""),
            deviceLine,
            QStringLiteral("Compiled for platform (OS): Linux with 'DEBUG' ") + debugState,
            QStringLiteral("Extracted  \"firmware.dfu\""),
            QStringLiteral("Extracted  \"firmware.bin\""),
            QStringLiteral("Extracted  \"dfu-util\""),
            QStringLiteral("Changing file permissions to make it executable: \"%1\"")
                .arg(workDir.path() + QStringLiteral("/dfu-util")),
            QStringLiteral("The window's event loop ended with 0"),
            QStringLiteral("Waiting 2 s before deleting objects"),
        };
        QString missing;
        QVERIFY2(containsInOrder(errors.split(QLatin1Char('\n')), expected, &missing),
                 qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(missing, errors)));
    }

    void simulatorScript_data()
    {
        // Only the layout is named; the test derives from it both the executable to start and the
        // script it must report.
        QTest::addColumn<QString>("layout");
        QTest::newRow("build tree") << "build tree";
        QTest::newRow("installed layout in a scratch root") << "installed";
        QTest::newRow("installed, started through a link elsewhere") << "linked";
        QTest::newRow("copied without its data folder") << "copied alone";
    }

    // With -s the program runs the package's own script when the program sits in a package
    // layout, wherever that is unpacked, and the build-time script otherwise.
    void simulatorScript()
    {
        QFETCH(QString, layout);
        QTemporaryDir tempFolder;
        QTemporaryDir scratch;
        QVERIFY(tempFolder.isValid());
        QVERIFY(scratch.isValid());

        // The scripts' locations come from build-time macros, joined to the file name as adjacent
        // literals.
        const QString buildTimeScript = QStringLiteral(SIMULATOR_DIR "/dfu-util_simulator.sh");
        const QString bin = scratch.filePath(QStringLiteral("root/usr/bin"));
        const QString installedScript =
            QDir::cleanPath(bin + QStringLiteral("/" SIMULATOR_INSTALL_RELATIVE_DIR "/dfu-util_simulator.sh"));
        // These are the values for the build tree. The other layouts replace the executable, and
        // the expected script changes only where a package's own script is put in place.
        QString executable = programPath();
        QString expected = buildTimeScript;
        if (layout != QLatin1String("build tree")) {
            QVERIFY(QDir().mkpath(bin));
            executable = bin + QStringLiteral("/vantoro-fw-upgrade");
            // QFile::copy carries the permissions over, and the next check confirms that the copy
            // can still be run.
            QVERIFY(QFile::copy(programPath(), executable));
            QVERIFY(QFileInfo(executable).isExecutable());
            // "copied alone" skips this block, so the program sits in a package-like folder with
            // no script beside it and must fall back to the build-time one.
            if (layout != QLatin1String("copied alone")) {
                QVERIFY(QDir().mkpath(QFileInfo(installedScript).path()));
                QVERIFY(QFile::copy(buildTimeScript, installedScript));
                QVERIFY(QFileInfo(installedScript).isExecutable());
                expected = installedScript;
            }
            // The expected script stays the installed one: nothing lies around the link itself, so
            // the program has to find the package from the link's target.
            if (layout == QLatin1String("linked")) {
                QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("links"))));
                const QString link = scratch.filePath(QStringLiteral("links/vantoro-fw-upgrade"));
                QVERIFY(QFile::link(executable, link));
                executable = link;
            }
        }

        QProcess program;
        prepare(program, tempFolder.path());
        QProcessEnvironment env = program.processEnvironment();
        // The simulator's state goes into this test's own folder, and a scenario set by the
        // tester, which prepare would pass on, is dropped.
        env.insert(QStringLiteral("DFU_SIM_STATE_DIR"), tempFolder.filePath(QStringLiteral("simulator-state")));
        env.remove(QStringLiteral("DFU_SIM_SCENARIO"));
        program.setProcessEnvironment(env);
        QString errors;
        const auto collect = [&]() {
            errors += QString::fromLocal8Bit(program.readAllStandardError());
            return errors;
        };
        program.start(executable, {QStringLiteral("-s")});
        QVERIFY(program.waitForStarted(60000));
        QTRY_VERIFY_WITH_TIMEOUT(collect().contains(QStringLiteral("Changing file permissions")), 60000);

        const QString prefix = QStringLiteral("Simulator script: ");
        QStringList reported;
        // Works on what collect gathered up to the extraction, so the script must have been
        // reported by then. A line "Info: Simulator script: /a/b.sh" loses its first 6 characters,
        // then the prefix, and leaves "/a/b.sh".
        for (QString line : errors.split(QLatin1Char('\n'))) {
            // The log window's copy on standard error names the message's kind.
            if (line.startsWith(QLatin1String("Info: ")))
                line = line.mid(6);
            if (line.startsWith(prefix))
                reported.append(line.mid(prefix.size()));
        }
        // Compared as a whole list, so no report at all fails, and so does a second one.
        QCOMPARE(reported, QStringList{expected});
        QVERIFY2(!errors.contains(QStringLiteral("Simulator script not found")), qPrintable(errors));

        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(workingDirectories(tempFolder.path()).isEmpty());
    }

    void unusableTempFolder_data()
    {
        // The reason column holds the words that tell the two cases apart; the general start-up
        // message is the same for both.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file, not a folder") << "file"
                                              << "the temporary folder is not a folder";
        QTest::newRow("missing") << "missing"
                                 << "the temporary folder does not exist";
    }

    // Without its working folder the program runs nothing (not even a dfu-util found through
    // PATH) and writes nothing: it says why and ends with a failure status.
    void unusableTempFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // Nothing is created at this path in the "missing" case. In the other case opening the
        // file for writing makes an empty file there.
        const QString tempFolder = scratch.filePath(QStringLiteral("tmp"));
        if (kind == QLatin1String("file")) {
            QFile file(tempFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A foreign dfu-util first in PATH, which leaves a mark when it runs.
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        const QString mark = scratch.filePath(QStringLiteral("foreign-tool-ran"));
        QVERIFY(QDir().mkpath(bin));
        QFile foreign(bin + QStringLiteral("/dfu-util"));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("#!/bin/sh\ntouch '" + QFile::encodeName(mark) + "'\n");
        // Closing writes the script out. It then needs the execute bit, because a search through
        // PATH passes over a file that cannot be run and the mark would prove nothing.
        foreign.close();
        QVERIFY(foreign.setPermissions(foreign.permissions() | QFile::ExeOwner));

        QProcess program;
        prepare(program, tempFolder);
        QProcessEnvironment env = program.processEnvironment();
        // The foreign folder goes in front and the old PATH stays behind it, since the script
        // needs touch if it does run.
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        // prepare placed the lock folder inside the temporary folder, which cannot be used here.
        // It is moved beside it, where the listing at the end would show it if the program had
        // made it.
        env.insert(QStringLiteral("VANTORO_FW_UPGRADE_LOCK_DIR"), scratch.path() + QStringLiteral("/locks"));
        program.setProcessEnvironment(env);
        program.start(programPath(), QStringList());
        QVERIFY(program.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(errors.contains(QStringLiteral("Start-up failed: Cannot create the program's working folder")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(reason), qPrintable(errors));
        // This message would mean that the program had gone on to try the tool despite the missing
        // folder.
        QVERIFY2(!errors.contains(QStringLiteral("Result of execution test")), qPrintable(errors));
        QVERIFY(!QFileInfo::exists(mark));
        // Nothing written anywhere else either (a folder that Qt does not name would be "/").
        QCOMPARE(QDir(QStringLiteral("/")).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs), QStringList());
        // Hidden entries are listed too, so any file left in scratch shows up. Only what the test
        // made may remain: bin, and tmp in the "file" case.
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 kind == QLatin1String("file") ? (QStringList{"bin", "tmp"}) : (QStringList{"bin"}));
    }

    // A start without a display says why and ends with status 1 (not Qt's abort), before
    // the working folder is made: nothing is left behind.
    void noDisplayLeavesNothing_data()
    {
        // An empty platform means that QT_QPA_PLATFORM stays unset. When a platform is named, the
        // message must name the variable which that platform needs, so "wayland" expects
        // WAYLAND_DISPLAY.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("no option") << QString() << QStringList() << "DISPLAY is not set";
        QTest::newRow("-l") << QString() << QStringList{"-l"} << "DISPLAY is not set";
        QTest::newRow("-s -l, X11 named") << "xcb" << QStringList{"-s", "-l"} << "DISPLAY is not set";
        QTest::newRow("Wayland named") << "wayland" << QStringList() << "WAYLAND_DISPLAY is not set";
    }
    void noDisplayLeavesNothing()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        QTemporaryDir tempFolder;
        QVERIFY(tempFolder.isValid());
        QProcess program;
        prepare(program, tempFolder.path());
        QProcessEnvironment env = program.processEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(env);
        program.start(programPath(), arguments);
        QVERIFY(program.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        // An abort inside Qt would count as a crash here, which tells it apart from an orderly end
        // with status 1.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(errors.contains(said) && errors.contains(QStringLiteral("--station")), qPrintable(errors));
        QCOMPARE(workingDirectories(tempFolder.path()), QStringList());
    }

    // The folder of a run that was killed is removed at the next start; the new run's own
    // folder is the only one then.
    // A FIFO planted as a folder's mark would block a reader forever: start-up passes it by
    // and the program comes up.
    void fifoAsMarkDoesNotBlockStartup()
    {
        QTemporaryDir tempFolder;
        QVERIFY(tempFolder.isValid());
        // The name fits the upgrade_* pattern, so start-up takes the planted folder for one of the
        // program's own and comes to its mark.
        const QString planted = tempFolder.filePath(QStringLiteral("upgrade_Fifo01"));
        QVERIFY(QDir().mkpath(planted));
        const QString mark = planted + QLatin1Char('/') + WorkingDirectory::ownerFileName;
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does so here.
        QCOMPARE(::mkfifo(QFile::encodeName(mark).constData(), 0600), 0);

        QProcess program;
        QString errors;
        startUntilExtracted(program, tempFolder.path(), &errors);
        // A failed QVERIFY inside the helper returns only from the helper. Without this check the
        // test would go on with a program that never came up.
        if (QTest::currentTestFailed())
            return;
        // Continues the text that the helper began, so the message is found even if it arrived in
        // the same read as the last one awaited there.
        QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromLocal8Bit(program.readAllStandardError()))
                                     .contains(QStringLiteral("Starting the device worker")),
                                 60000);
        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFileInfo(mark).exists()); // not ours: left as it was
    }

    void leftoverOfAKilledRunIsRemoved()
    {
        QTemporaryDir tempFolder;
        QVERIFY(tempFolder.isValid());
        // The first run is killed: it cannot clean up.
        QProcess first;
        QString firstErrors;
        startUntilExtracted(first, tempFolder.path(), &firstErrors);
        if (QTest::currentTestFailed())
            return;
        // QProcess::kill sends SIGKILL, which no handler can catch. The wait makes sure that the
        // process is gone before the second run looks at its folder.
        first.kill();
        QVERIFY(first.waitForFinished(60000));
        const QStringList leftovers = workingDirectories(tempFolder.path());
        QCOMPARE(leftovers.size(), 1);

        QProcess second;
        QString errors;
        startUntilExtracted(second, tempFolder.path(), &errors);
        if (QTest::currentTestFailed())
            return;
        const QStringList now = workingDirectories(tempFolder.path());
        // One folder with a new name shows both things at once: the old one is gone and the second
        // run made its own.
        QCOMPARE(now.size(), 1);
        QVERIFY(now.first() != leftovers.first());
        // errors ends with the read that showed the extraction, so the removal must have been
        // reported before that point.
        QVERIFY2(errors.contains(QStringLiteral("Removed the working folder of an earlier run")), qPrintable(errors));
        QCOMPARE(::kill(static_cast<pid_t>(second.processId()), SIGTERM), 0);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(workingDirectories(tempFolder.path()).isEmpty());
    }

private:
    // Starts the program with its working folders in tempFolder and waits until it has
    // extracted its tool; *errors collects what it wrote on standard error meanwhile.
    void startUntilExtracted(QProcess &program, const QString &tempFolder, QString *errors)
    {
        // Appends to *errors and does not clear it. As its checks return only from here on
        // failure, a caller must test currentTestFailed afterwards.
        prepare(program, tempFolder);
        program.start(programPath(), QStringList());
        QVERIFY(program.waitForStarted(60000));
        // On failure, what it wrote tells where it stopped.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (*errors += QString::fromLocal8Bit(program.readAllStandardError()))
                .contains(QStringLiteral("Changing file permissions")),
            qPrintable(QStringLiteral("state %1, standard error:\n%2").arg(int(program.state())).arg(*errors)), 60000);
    }
};

// Makes only a QCoreApplication, so the tests themselves need no display; only the child processes
// deal with a platform.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
