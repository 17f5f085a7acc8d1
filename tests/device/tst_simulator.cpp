// Simulator mode: the rewritten command table, and the simulator script driven through the
// tool runner as the program drives it.
#include "devicetestsupport.h"

#include "device/dfuprogress.h"
#include "device/discovery.h"
#include "device/executiontest.h"
#include "device/simulator.h"
#include "device/transfers.h"
#include "fwimage/firmwareimage.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Lets QtTest keep DfuCommand values in a data column.
Q_DECLARE_METATYPE(DfuCommand)

namespace {

// The serial of the single simulated device. It is also the first of the two in "two-devices" and
// that of port 1-1 in "station".
const QString simulatedSerial = QStringLiteral("3574364C3034");
// An upper limit: the polling macros go on as soon as the device is listed.
constexpr int deviceWaitMs = 30000;

// One simulated device per test: its own state folder and scenario.
class SimulatedDevice
{
public:
    // The settings travel to the script through the environment of the test process, which the
    // script inherits. They are global, so two of these objects must not be alive at the same
    // time.
    explicit SimulatedDevice(const QByteArray &scenario, const QByteArray &absentMs = QByteArray(),
                             bool fastProgress = true)
    {
        setupSimulator(m_tool, fastProgress);
        // The folder is named but not created here. The script makes it on its first run, and
        // foreignStateFolderIsRefused() counts on the name still being free.
        qputenv("DFU_SIM_STATE_DIR", QFile::encodeName(stateDir()));
        if (scenario.isEmpty())
            qunsetenv("DFU_SIM_SCENARIO");
        else
            qputenv("DFU_SIM_SCENARIO", scenario);
        // Without a value the variable is removed, so one set outside the test cannot change the
        // timing.
        if (absentMs.isEmpty())
            qunsetenv("DFU_SIM_ABSENT_MS");
        else
            qputenv("DFU_SIM_ABSENT_MS", absentMs);
        // Cleared so that a value from the caller's environment cannot reach the script. The
        // destructor need not touch it, as it is not set here.
        qunsetenv("DFU_SIM_FIRMWARE");
    }
    // Runs also when a failed check leaves the test early, so the next test does not inherit this
    // scenario. The body is done before m_dir removes the folder.
    ~SimulatedDevice()
    {
        qunsetenv("DFU_SIM_STATE_DIR");
        qunsetenv("DFU_SIM_SCENARIO");
        qunsetenv("DFU_SIM_ABSENT_MS");
    }
    // A copy would clear the shared variables in its destructor while the first object still needs
    // them.
    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString stateDir() const { return m_dir.filePath("state"); }
    // Stands for the program's working directory.
    QString work(const QString &name) const { return m_dir.filePath(name); }

    // The carried image, written where the program keeps it.
    QByteArray writeImage() const
    {
        const QByteArray image = fwimage::firmwareImage(fwimage::FirmwareImageSpec());
        // An empty result means that the file could not be written, which callers can check with
        // isEmpty().
        return writeBytes(work("firmware.bin"), image) ? image : QByteArray();
    }

    QByteArray upload(DfuCommand command, const QString &name, int *code = nullptr) const
    {
        // The old file goes first, so bytes from an earlier read cannot pass for the result of a
        // failed one.
        QFile::remove(work(name));
        const DfuResult result = m_tool.run(command, {work(name)});
        if (code)
            *code = result.exitCode;
        return readBytes(work(name));
    }

    QByteArray header() const { return upload(DfuCommand::upload_FW_info, "uploaded_FW_info.bin"); }

    // The runner whose table the simulator has taken over.
    const DfuUtil &tool() const { return m_tool; }

private:
    DfuUtil m_tool;
    QTemporaryDir m_dir;
};

bool oneDevice(const DfuUtil &tool)
{
    // Polled while the device is away or restarting. It is false for an empty list, for a
    // different serial and for two devices.
    const DfuDeviceList list = listDfuDevices(tool);
    return list.error == 0 && list.serials == QStringList{simulatedSerial};
}

QByteArray revisionIn(const QByteArray &header)
{
    // The info block starts at byte 428 and the revision 40 bytes into it, so the field covers
    // bytes 468 to 499. The text ends at the first zero byte.
    const QByteArray field = header.mid(428 + 40, 32);
    return field.left(field.indexOf('\0'));
}

} // namespace

// Most tests create a SimulatedDevice, which points the runner at the script, and then call the
// same functions as the program: list, upload, download and compare. The script keeps its state in
// a folder between runs, so the order of calls within a test matters: after a download, for
// example, the header shows the new revision. The table and lookup tests at the start need no
// simulated device.
class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    void rewrittenTable_data();
    void rewrittenTable();
    void scriptIsExecutable();
    void scriptLookup_data();
    void scriptLookup();
    void lookupFolders_data();
    void lookupFolders();
    void reportedScript_data();
    void reportedScript();
    void firstTimeUser();
    void absentDeviceAndReset();
    void readBackDiffers();
    void stationBootloaders_data();
    void stationBootloaders();
    void scenarios_data();
    void scenarios();
    void readBackWithoutRoom();
    void twoDevices();
    void pulledDuringDownload();
    void upToDate();
    void serialSelectsTheDevice();
    void progressArrivesAsTheToolWorks();
    void deviceWithoutAccess();
    void foreignStateFolderIsRefused_data();
    void foreignStateFolderIsRefused();
    void stateFolderIsPrivate();
};

void TestSimulator::rewrittenTable_data()
{
    QTest::addColumn<DfuCommand>("command");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QStringList>("arguments");

    // The script gets its own command name first and the usual dfu-util arguments after it.
    // upload_FW_info goes to the script as upload_FW and differs from it in the range of 2048
    // bytes and the -U at the end.
    const struct
    {
        DfuCommand command;
        const char *name;
        QStringList arguments;
    } rows[] = {
        {DfuCommand::version, "version", {"--dfu-util-command", "version", "-V"}},
        {DfuCommand::list, "list", {"--dfu-util-command", "list", "-d", "0483", "-l"}},
        {DfuCommand::upload_OTP,
         "upload_OTP",
         {"--dfu-util-command", "upload_OTP", "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U"}},
        {DfuCommand::upload_FW_info,
         "upload_FW_info",
         {"--dfu-util-command", "upload_FW", "-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U"}},
        {DfuCommand::upload_FW, "upload_FW", {"--dfu-util-command", "upload_FW", "-d", "0483", "-a", "0"}},
        {DfuCommand::download_FW,
         "download_FW",
         {"--dfu-util-command", "download_FW", "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D"}},
    };
    for (const auto &row : rows) {
        QTest::addRow("%s", row.name) << row.command << false << row.arguments;
        QStringList fast = row.arguments;
        // Position 2 is right after the command name, ahead of the dfu-util arguments:
        // "--dfu-util-command list --fast-progress -d 0483 -l".
        fast.insert(2, "--fast-progress");
        QTest::addRow("%s, fast", row.name) << row.command << true << fast;
    }
}

void TestSimulator::rewrittenTable()
{
    QFETCH(DfuCommand, command);
    QFETCH(bool, fast);
    QFETCH(QStringList, arguments);

    DfuUtil tool;
    setupSimulator(tool, fast);
    // SIMULATOR_DIR is a string literal from the build, so it joins with the file name at compile
    // time. The test program is expected to use the script in that folder.
    QCOMPARE(simulatorScriptPath(), QStringLiteral(SIMULATOR_DIR "/dfu-util_simulator.sh"));
    QCOMPARE(tool.commands().value(command).program, simulatorScriptPath());
    QCOMPARE(tool.commands().value(command).arguments, arguments);
    QCOMPARE(tool.commands().value(command).arguments.contains("--fast-progress"), fast);
    // The table holds the full path of the script, so no tool directory is set.
    QCOMPARE(tool.toolDirectory(), QString());
}

void TestSimulator::scriptIsExecutable()
{
    const QFileInfo script(simulatorScriptPath());
    QVERIFY(script.exists());
    // The runner starts the script as a program of its own, which fails without the execute
    // permission.
    QVERIFY(script.isExecutable());
}

namespace {
// What a place that may hold the script holds.
enum class Entry { nothing, script, plainFile, folder };

bool makeEntry(const QString &path, Entry entry)
{
    if (entry == Entry::nothing)
        return true;
    // A folder entry is created at the path itself. For a file only its parent folder is made
    // here, and the file follows below.
    if (!QDir().mkpath(entry == Entry::folder ? path : QFileInfo(path).path()))
        return false;
    if (entry == Entry::folder)
        return true;
    // Script and plain file have the same content and differ in the execute permission alone, so a
    // row that treats them differently tests just that.
    return writeFakeTool(path, "exit 0", entry == Entry::script);
}

// The installed script's place for a program in applicationDir, as the build lays it out.
QString installedScript(const QString &applicationDir)
{
    // cleanPath resolves ".." parts in the text without looking at the disk, so the result can be
    // compared with the candidates as a string.
    return QDir::cleanPath(applicationDir + "/" SIMULATOR_INSTALL_RELATIVE_DIR "/dfu-util_simulator.sh");
}
} // namespace

void TestSimulator::scriptLookup_data()
{
    QTest::addColumn<QString>("applicationDir"); // relative to a scratch folder
    QTest::addColumn<int>("installed");          // Entry beside the program
    QTest::addColumn<int>("buildTime");          // Entry in the build-time folder
    QTest::addColumn<QString>("found");          // "installed", "build time" or empty

    // The entries travel as int, which spares a metatype declaration for the enum. scriptLookup()
    // turns them back with Entry(...).
    const int nothing = int(Entry::nothing), script = int(Entry::script);
    const int plainFile = int(Entry::plainFile), folder = int(Entry::folder);
    QTest::newRow("installed package: its own copy wins") << "root/usr/bin" << script << script << "installed";
    QTest::newRow("unpacked into a scratch root, no build tree")
        << "scratch/usr/bin" << script << nothing << "installed";
    QTest::newRow("another prefix") << "opt/vantoro/bin" << script << script << "installed";
    QTest::newRow("build tree") << "build" << nothing << script << "build time";
    // A copy without execute permission does not end the search: the next candidate is used.
    QTest::newRow("installed copy not executable") << "root/usr/bin" << plainFile << script << "build time";
    QTest::newRow("installed name is a folder") << "root/usr/bin" << folder << script << "build time";
    QTest::newRow("neither place") << "root/usr/bin" << nothing << nothing << "";
    QTest::newRow("only non-executable copies") << "root/usr/bin" << plainFile << plainFile << "";
}

// The package's own copy, found from the program's folder, comes before the build-time one;
// only an executable file counts.
void TestSimulator::scriptLookup()
{
    QFETCH(QString, applicationDir);
    QFETCH(int, installed);
    QFETCH(int, buildTime);
    QFETCH(QString, found);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString appDir = scratch.filePath(applicationDir);
    const QString buildTimeDir = scratch.filePath("source/tools/simulator");
    QVERIFY(QDir().mkpath(appDir));
    const QString installedPath = installedScript(appDir);
    const QString buildTimePath = buildTimeDir + "/dfu-util_simulator.sh";
    // Checked before anything is written: an install path that climbs too far up from the
    // program's folder would otherwise put entries outside the scratch folder.
    QVERIFY(installedPath.startsWith(scratch.path() + '/'));
    QVERIFY(makeEntry(installedPath, Entry(installed)));
    QVERIFY(makeEntry(buildTimePath, Entry(buildTime)));

    const QStringList candidates = simulatorScriptCandidates(appDir, buildTimeDir);
    // The candidates are listed whether or not they exist, and their order is the order of
    // preference. Existence and permission matter only in findSimulatorScript().
    QCOMPARE(candidates, (QStringList{installedPath, buildTimePath}));
    const QString expected = found == "installed" ? installedPath : found == "build time" ? buildTimePath : QString();
    QCOMPARE(findSimulatorScript(candidates), expected);
}

void TestSimulator::lookupFolders_data()
{
    QTest::addColumn<QString>("applicationDir");
    QTest::addColumn<QString>("buildTimeDir");
    QTest::addColumn<QStringList>("candidates");

    // The folders in these rows do not exist, so lookupFolders() can expect that no script is
    // found.
    QTest::newRow("no program folder (no application object)")
        << ""
        << "/nonexistent-source/tools/simulator"
        << QStringList{"/nonexistent-source/tools/simulator/dfu-util_simulator.sh"};
    QTest::newRow("no build-time folder") << "/nonexistent-prefix/bin"
                                          << "" << QStringList{installedScript("/nonexistent-prefix/bin")};
    QTest::newRow("neither folder") << ""
                                    << "" << QStringList();
}

// An unknown folder adds no candidate instead of a path made from nothing.
void TestSimulator::lookupFolders()
{
    QFETCH(QString, applicationDir);
    QFETCH(QString, buildTimeDir);
    QFETCH(QStringList, candidates);

    QCOMPARE(simulatorScriptCandidates(applicationDir, buildTimeDir), candidates);
    QCOMPARE(findSimulatorScript(candidates), QString());
}

void TestSimulator::reportedScript_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message"); // %1: the script's path

    QTest::newRow("found") << int(Entry::script) << int(QtInfoMsg) << "Simulator script: %1";
    // One text covers the three ways of having no usable script, and it names the path that was
    // tried.
    const QString missing = "Simulator script not found beside the program nor at %1 - the simulated "
                            "device will not answer";
    QTest::newRow("missing") << int(Entry::nothing) << int(QtWarningMsg) << missing;
    QTest::newRow("not executable") << int(Entry::plainFile) << int(QtWarningMsg) << missing;
    QTest::newRow("a folder of that name") << int(Entry::folder) << int(QtWarningMsg) << missing;
}

// The start-up log names the script in use, or says plainly that the device cannot answer.
void TestSimulator::reportedScript()
{
    QFETCH(int, entry);
    QFETCH(int, type);
    QFETCH(QString, message);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString script = scratch.filePath("share/dfu-util_simulator.sh");
    QVERIFY(makeEntry(script, Entry(entry)));
    DfuUtil tool;
    // The list entry is the only one given this path, and the report has to name it.
    tool.command(DfuCommand::list).program = script;

    MessageCapture log;
    reportSimulatorScript(tool);
    const QList<MessageCapture::Message> entries = log.entries();
    // Exactly one message is allowed, so a found script must not come with a warning as well.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(int(entries.first().type), type);
    QCOMPARE(entries.first().text, message.arg(script));
}

// Follows one device from the first start to a finished upgrade. The steps build on each other:
// the reads and the failing comparison need the old flash, and the last comparison needs the
// download and the restart after it.
void TestSimulator::firstTimeUser()
{
    SimulatedDevice device("");
    QVERIFY(device.isValid());
    const QByteArray image = device.writeImage();
    QVERIFY(!image.isEmpty());
    MessageCapture log;

    QVERIFY(testDfuUtilExecution(device.tool()));
    QCOMPARE(log.containing("Result of execution test"),
             QStringList{"Result of execution test: status was ok and output: \"as expected\""});

    // The user plugs the device in a moment after the start.
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);

    // Neither 0 nor 74, the exit codes these tests expect, so a code that was not filled in is
    // noticed.
    int code = -2;
    const QByteArray otp = device.upload(DfuCommand::upload_OTP, "uploaded_OTP.bin", &code);
    QCOMPARE(code, 0);
    QCOMPARE(otp.size(), 512);
    // The last four bytes are the product word 0xFFFFFF8C with its low byte first, which stands
    // for type 140.
    QCOMPARE(otp.left(8), QByteArray::fromHex("114723018cffffff"));
    // 512 - 16 = 496 bytes are still erased. Bytes 8 to 15 are left unchecked.
    QCOMPARE(otp.mid(16), QByteArray(496, '\xff'));

    const QByteArray header = device.upload(DfuCommand::upload_FW_info, "uploaded_FW_info.bin", &code);
    QCOMPARE(code, 0);
    QCOMPARE(header.size(), 2048);
    QCOMPARE(header.mid(428, 8), QByteArray::fromHex("124723018cffffff"));
    QCOMPARE(revisionIn(header), QByteArray("2.13.1"));
    QCOMPARE(header.left(428), image.left(428)); // same vector table layout as the family's images

    // Before the upgrade the device does not hold the image.
    QVERIFY(!uploadAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin")));
    // The read-back is as long as the image, so the comparison failed on the contents and not on a
    // short file.
    QCOMPARE(fileSize(device.work("uploaded_FW.bin")), image.size());

    QCOMPARE(downloadFirmware(device.tool(), device.work("firmware.bin"), simulatedSerial).exitCode, 0);
    // The download ends with "leave", after which the device has to be found again before it can
    // be read.
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);
    QCOMPARE(revisionIn(device.header()), QByteArray("2.14.0"));
    QVERIFY(uploadAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin")));
    // The capture covers the whole run, so the polls while the device was away must not have
    // logged a failed exit either.
    QCOMPARE(log.count("Exit with"), 0);
}

void TestSimulator::absentDeviceAndReset()
{
    // 600000 ms are ten minutes, far longer than this test runs, so the device stays absent
    // throughout.
    SimulatedDevice device("", "600000");
    QVERIFY(device.isValid());
    MessageCapture log;

    // The version call needs no device.
    QCOMPARE(device.tool().run(DfuCommand::version, {}).output, expectedDfuUtilBanner);
    const DfuDeviceList list = listDfuDevices(device.tool());
    QCOMPARE(list.error, 1);
    QCOMPARE(list.serials, QStringList());

    const DfuResult otp = device.tool().run(DfuCommand::upload_OTP, {device.work("uploaded_OTP.bin")});
    QCOMPARE(otp.exitCode, 74);
    // The banner is printed even when the run fails, so a banner alone does not prove success.
    QVERIFY(otp.output.startsWith(expectedDfuUtilBanner));
    QVERIFY(otp.errorOutput.contains("No DFU capable USB device available"));
    QVERIFY(!QFile::exists(device.work("uploaded_OTP.bin")));
    QCOMPARE(log.count("Exit with 74"), 1);

    // The runs above have created the state folder, so the reset has something to remove.
    QVERIFY(QDir(device.stateDir()).exists());
    QProcess reset;
    // Started directly instead of through the runner. The state folder variable is still set
    // because device is alive, so the reset acts on this test's folder.
    reset.start(simulatorScriptPath(), {"--dfu-util-command", "reset"});
    QVERIFY(reset.waitForFinished(deviceWaitMs));
    QCOMPARE(reset.exitCode(), 0);
    QVERIFY(!QDir(device.stateDir()).exists());
}

void TestSimulator::readBackDiffers()
{
    SimulatedDevice device("readback-differs");
    QVERIFY(device.isValid());
    const QByteArray image = device.writeImage();
    MessageCapture log;

    // The device is there at the first listing, so no waiting is needed before the download.
    QVERIFY(oneDevice(device.tool()));
    QCOMPARE(downloadFirmware(device.tool(), device.work("firmware.bin"), simulatedSerial).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);
    QCOMPARE(revisionIn(device.header()), QByteArray("2.14.0"));

    QVERIFY(!uploadAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin")));
    const QByteArray readBack = readBytes(device.work("uploaded_FW.bin"));
    QCOMPARE(readBack.size(), image.size());
    // The read-back matches the image up to its last byte, and that one differs. A comparison that
    // stopped early or looked at the size alone would miss it.
    QCOMPARE(readBack.left(image.size() - 1), image.left(image.size() - 1));
    QVERIFY(readBack.back() != image.back());
}

// The scenario for a read-back that cannot be stored: the header still reads, the flash
// read-back fails as dfu-util does on a full disk, and is told apart from a differing flash.
void TestSimulator::readBackWithoutRoom()
{
    SimulatedDevice device("readback-no-room");
    QVERIFY(device.isValid());
    QVERIFY(!device.writeImage().isEmpty());
    MessageCapture log;
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);
    QCOMPARE(revisionIn(device.header()), QByteArray("2.13.1"));
    const ReadBack readBack =
        readBackAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin"), simulatedSerial);
    QCOMPARE(int(readBack.outcome), int(ReadBack::Outcome::notRead));
    // Exit code 74 also stands for other failures, such as a failed OTP read, so it is this field
    // that names the full disk.
    QCOMPARE(int(readBack.failure), int(CheckFailure::noRoom));
    QCOMPARE(readBack.exitCode, 74);
}

void TestSimulator::scenarios_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("otpCode");
    QTest::addColumn<QByteArray>("otpStart");    // hex, first 8 bytes
    QTest::addColumn<QByteArray>("productWord"); // hex, in the firmware header
    QTest::addColumn<QByteArray>("revision");

    // Only the OTP is blank. The header still names product 0xFFFFFF8C.
    QTest::newRow("blank OTP") << QByteArray("blank-otp") << 0 << QByteArray("ffffffffffffffff")
                               << QByteArray("8cffffff") << QByteArray("2.13.1");
    QTest::newRow("other product") << QByteArray("other-product") << 0 << QByteArray("114723012bffffff")
                                   << QByteArray("2bffffff") << QByteArray("3.2.0");
    QTest::newRow("unlisted product") << QByteArray("unlisted-product") << 0 << QByteArray("1147230107ffffff")
                                      << QByteArray("07ffffff") << QByteArray("0.9.4");
    // The OTP column is empty because a failed read leaves no bytes to compare. The header must
    // still be readable afterwards.
    QTest::newRow("OTP read fails") << QByteArray("otp-read-fails") << 74 << QByteArray() << QByteArray("8cffffff")
                                    << QByteArray("2.13.1");
}

void TestSimulator::scenarios()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, otpCode);
    QFETCH(QByteArray, otpStart);
    QFETCH(QByteArray, productWord);
    QFETCH(QByteArray, revision);

    SimulatedDevice device(scenario);
    QVERIFY(device.isValid());
    MessageCapture log;

    QVERIFY(oneDevice(device.tool()));
    int code = -2;
    const QByteArray otp = device.upload(DfuCommand::upload_OTP, "uploaded_OTP.bin", &code);
    QCOMPARE(code, otpCode);
    if (otpCode == 0) {
        QCOMPARE(otp.size(), 512);
        QCOMPARE(otp.left(8).toHex(), otpStart);
    } else {
        // upload() removed any earlier file, so an empty result shows that the failed read stored
        // nothing.
        QVERIFY(otp.isEmpty());
        const QStringList failures = log.containing("Exit with 74");
        QCOMPARE(failures.size(), 1);
        // The tool's words follow as lines of their own.
        QVERIFY(log.containing("  | dfu-util: Error during upload").size() >= 1);
    }
    const QByteArray header = device.upload(DfuCommand::upload_FW_info, "uploaded_FW_info.bin", &code);
    // code still holds the value of the OTP read, which is 74 in one row, so this also shows that
    // the second read has replaced it.
    QCOMPARE(code, 0);
    QCOMPARE(header.size(), 2048);
    // These four bytes are the same in all rows. The product word that tells the rows apart
    // follows at byte 432.
    QCOMPARE(header.mid(428, 4).toHex(), QByteArray("12472301"));
    QCOMPARE(header.mid(432, 4).toHex(), productWord);
    QCOMPARE(revisionIn(header), revision);
}

void TestSimulator::twoDevices()
{
    SimulatedDevice device("two-devices");
    QVERIFY(device.isValid());
    MessageCapture log;

    const DfuResult listed = device.tool().run(DfuCommand::list, {});
    QCOMPARE(listed.exitCode, 0);
    // Eight lines stand for two devices, since dfu-util prints a line for each alternate setting.
    // The serials must therefore come out without repeats.
    QCOMPARE(listed.output.count("Found DFU: [0483:df11] ver=2200"), 8);
    const DfuDeviceList list = judgeListing(toBusListing(listed));
    // Two devices are an error even though the listing itself succeeded, and both serials are
    // still reported.
    QCOMPARE(list.error, 1);
    QCOMPARE(list.serials, (QStringList{simulatedSerial, "3574364C3512"}));
    QCOMPARE(list.status, multiple_dfu_devices);
}

void TestSimulator::pulledDuringDownload()
{
    SimulatedDevice device("pulled-during-download");
    QVERIFY(device.isValid());
    const QByteArray image = device.writeImage();
    MessageCapture log;

    QVERIFY(oneDevice(device.tool()));
    // The run breaks off with the same code as a failed read, and the partly written flash stays
    // in the state folder for the steps below.
    QCOMPARE(downloadFirmware(device.tool(), device.work("firmware.bin"), simulatedSerial).exitCode, 74);
    QCOMPARE(log.count("Exit with 74"), 1);

    // Back with a partly written flash: the new header, but not the whole image.
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);
    // The revision alone would make this upgrade look finished. Only the comparison of the whole
    // image shows that it is not.
    QCOMPARE(revisionIn(device.header()), QByteArray("2.14.0"));
    QVERIFY(!uploadAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin")));

    // A second attempt goes through.
    QCOMPARE(downloadFirmware(device.tool(), device.work("firmware.bin"), simulatedSerial).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);
    QVERIFY(uploadAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin")));
}

void TestSimulator::upToDate()
{
    SimulatedDevice device("up-to-date");
    QVERIFY(device.isValid());
    QVERIFY(!device.writeImage().isEmpty());
    MessageCapture log;

    QVERIFY(oneDevice(device.tool()));
    // The device already holds the revision of the default image, so the comparison succeeds
    // without a download.
    QCOMPARE(revisionIn(device.header()), QByteArray("2.14.0"));
    QVERIFY(uploadAndCompare(device.tool(), device.work("firmware.bin"), device.work("uploaded_FW.bin")));
    QCOMPARE(log.count("Exit with"), 0);
}

// -S addresses one device as the real tool does: an absent serial is no device at all.
void TestSimulator::serialSelectsTheDevice()
{
    SimulatedDevice device("two-devices");
    QVERIFY(device.isValid());
    QVERIFY(!device.writeImage().isEmpty());
    MessageCapture log;

    const QString otpPath = device.work("uploaded_OTP.bin");
    const DfuResult unnamed = device.tool().run(DfuCommand::upload_OTP, {otpPath});
    // Two attached devices and no serial: the tool refuses instead of picking one. An absent
    // serial gives 74 as well, so the error text has to tell the two cases apart.
    QCOMPARE(unnamed.exitCode, 74);
    QVERIFY(unnamed.errorOutput.contains("More than one DFU capable USB device found!"));

    const DfuResult named =
        device.tool().run(DfuCommand::upload_OTP, QStringList{otpPath}, addressed(DfuRunOptions(), simulatedSerial));
    QCOMPARE(named.exitCode, 0);
    QCOMPARE(readBytes(otpPath).size(), 512);

    // Removes the file of the successful read, so the check for a missing file below speaks for
    // the absent serial alone.
    QFile::remove(otpPath);
    const DfuResult absent = device.tool().run(DfuCommand::upload_OTP, QStringList{otpPath},
                                               addressed(DfuRunOptions(), QStringLiteral("3574364C3099")));
    QCOMPARE(absent.exitCode, 74);
    QVERIFY(absent.errorOutput.contains("No DFU capable USB device available"));
    QVERIFY(!QFile::exists(otpPath));

    // A download for a device that is not there writes nothing.
    const QByteArray before = device.header();
    QCOMPARE(downloadFirmware(device.tool(), device.work("firmware.bin"), "3574364C3099").exitCode, 74);
    QCOMPARE(device.header(), before);
}

// Without --fast-progress the script prints its progress as dfu-util does: carriage-return
// updates, erase then write, flushed as they happen.
void TestSimulator::progressArrivesAsTheToolWorks()
{
    // The last argument leaves out --fast-progress, so the script paces its output.
    SimulatedDevice device("", QByteArray(), false);
    QVERIFY(device.isValid());
    // A small image keeps the paced transfer short.
    QVERIFY(writeBytes(device.work("firmware.bin"), QByteArray(4096, '\x42')));
    QTRY_VERIFY_WITH_TIMEOUT(oneDevice(device.tool()), deviceWaitMs);

    DfuProgressParser parser;
    QVector<DfuProgress> updates;
    int chunksWithProgress = 0;
    DfuRunOptions options;
    // The callback uses local variables by reference. That works because downloadFirmware()
    // returns only after the run, while they still exist.
    options.onOutput = [&](const QByteArray &chunk) {
        const QVector<DfuProgress> parsed = parser.feed(chunk);
        // Counts chunks that carried at least one update, so plain text does not count. More than
        // one such chunk means that the output was passed on during the run.
        chunksWithProgress += parsed.isEmpty() ? 0 : 1;
        updates += parsed;
    };
    const DfuResult result = downloadFirmware(device.tool(), device.work("firmware.bin"), simulatedSerial, options);
    // Collects updates the parser may still hold after the last chunk, before the final one is
    // checked.
    updates += parser.finish();
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.contains("\rErase   \t["));
    QVERIFY2(chunksWithProgress > 1, "the updates came in one piece");

    // Erase from 0 to 100, then download from 0 to 100, never going back.
    QVERIFY(!updates.isEmpty());
    QCOMPARE(updates.first(), (DfuProgress{DfuPhase::erase, 0}));
    QCOMPARE(updates.last(), (DfuProgress{DfuPhase::download, 100}));
    bool erased = false;
    // Starts at 1 because each update is compared with the one before it. A change of phase is
    // accepted only from erase at 100 to download, so the phase can change once at most.
    for (int i = 1; i < updates.size(); ++i) {
        const DfuProgress &previous = updates.at(i - 1);
        const DfuProgress &update = updates.at(i);
        if (update.phase == previous.phase) {
            QVERIFY(update.percent >= previous.percent);
        } else {
            QCOMPARE(previous, (DfuProgress{DfuPhase::erase, 100}));
            QCOMPARE(update.phase, DfuPhase::download);
            erased = true;
        }
    }
    // Makes sure that the change of phase was seen at all, since the loop alone would also accept
    // a list without one.
    QVERIFY(erased);
}

// A device the user may not open: dfu-util lists it only as a warning on standard error.
void TestSimulator::deviceWithoutAccess()
{
    SimulatedDevice device("no-access");
    QVERIFY(device.isValid());
    MessageCapture log;

    const DfuResult listed = device.tool().run(DfuCommand::list, {});
    // The exit code gives no hint, and standard output shows no device. The reason is found on
    // standard error, so judging the listing needs both streams.
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(!listed.output.contains("Found DFU"));
    QVERIFY(listed.errorOutput.contains("LIBUSB_ERROR_ACCESS"));
    QCOMPARE(judgeListing(toBusListing(listed)).problem, DfuBusProblem::noAccess);
    // The same verdict must come from the function that runs the tool itself, not just from the
    // saved output above.
    QCOMPARE(listDfuDevices(device.tool()).problem, DfuBusProblem::noAccess);
}

void TestSimulator::foreignStateFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to another folder") << "link";
    QTest::newRow("a file") << "file";
    QTest::newRow("folder of another user") << "foreign";
}

// The state decides what the script writes into the program's files: it must be a folder of
// the user's own.
void TestSimulator::foreignStateFolderIsRefused()
{
    QFETCH(QString, kind);
    SimulatedDevice device("");
    QVERIFY(device.isValid());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    if (kind == "link") {
        // The link leads to a folder of the same user, so it has to be refused for being a link.
        QVERIFY(QFile::link(elsewhere.path(), device.stateDir()));
    } else if (kind == "file") {
        QVERIFY(writeBytes(device.stateDir(), "not a folder"));
    } else {
        // Only root can give a folder away. Without root this row is skipped and the other two
        // still run.
        if (::geteuid() != 0)
            QSKIP("handing a folder to another user needs root");
        QVERIFY(QDir().mkdir(device.stateDir()));
        // The script runs as root here, so a folder with another owner is foreign to it.
        QVERIFY(::chown(QFile::encodeName(device.stateDir()).constData(), 65534, 65534) == 0);
    }
    MessageCapture log;
    const DfuResult listed = device.tool().run(DfuCommand::list, {});
    // A plain list is enough to trigger the check, although it exits with 0 even when no device
    // can be opened.
    QCOMPARE(listed.exitCode, 74);
    QVERIFY2(listed.errorOutput.contains("refusing state folder"), qPrintable(listed.errorOutput));
    // Matters for the link: nothing may have been written through it into the other folder.
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

// A state folder the script makes is the user's alone.
void TestSimulator::stateFolderIsPrivate()
{
    SimulatedDevice device("");
    QVERIFY(device.isValid());
    // The first run creates the folder, so even a list is enough here.
    QCOMPARE(device.tool().run(DfuCommand::list, {}).exitCode, 0);
    const QFileInfo info(device.stateDir());
    QVERIFY(info.isDir());
    // Masks out the owner's bits and expects nothing to remain: mode 0700 passes, while 0750
    // leaves the group bits for read and execute and fails.
    QCOMPARE(info.permissions()
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther),
             QFile::Permissions());
}

void TestSimulator::stationBootloaders_data()
{
    QTest::addColumn<QStringList>("address"); // -p / -S arguments of the read
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("productWord"); // hex, in the header read
    QTest::addColumn<QString>("error");          // on standard error, if the read fails

    QTest::newRow("port 1-4: the Q4") << QStringList{"-p", "1-4"} << 0 << QByteArray("2bffffff") << QString();
    QTest::newRow("port and serial of one device")
        << QStringList{"-p", "1-2", "-S", "3574364C3035"} << 0 << QByteArray("8cffffff") << QString();
    // The serial ends in 3037 = 3033 + 4, so this is the device on port 1-4 and gives the same
    // product word as the first row.
    QTest::newRow("serial alone") << QStringList{"-S", "3574364C3037"} << 0 << QByteArray("2bffffff") << QString();
    // The serial on port 1-1 ends in 3034, and 3035 belongs to port 1-2. Port and serial must
    // match the same device, so nothing is found.
    QTest::newRow("port and another device's serial")
        << QStringList{"-p", "1-1", "-S", "3574364C3035"} << 74 << QByteArray() << "No DFU capable USB device";
    // The station has ports 1-1 to 1-6, so 1-9 is empty.
    QTest::newRow("a port with nothing") << QStringList{"-p", "1-9"} << 74 << QByteArray()
                                         << "No DFU capable USB device";
    QTest::newRow("naming none") << QStringList() << 74 << QByteArray() << "More than one DFU capable USB device";
}

// The station scenario: several bootloaders on their own ports, each picked by -p and -S as
// the real tool picks them.
void TestSimulator::stationBootloaders()
{
    QFETCH(QStringList, address);
    QFETCH(int, code);
    QFETCH(QByteArray, productWord);
    QFETCH(QString, error);

    SimulatedDevice device("station");
    QVERIFY(device.isValid());
    MessageCapture log;
    const DfuResult list = device.tool().run(DfuCommand::list, {});
    const DfuBus bus = parseDfuBus(list.output, list.errorOutput);
    QCOMPARE(bus.bootloaders.size(), 6);
    for (int k = 1; k <= 6; ++k) {
        QCOMPARE(bus.bootloaders.at(k - 1).path, QStringLiteral("1-%1").arg(k));
        // The serials count up with the port: k = 1 gives 3574364C3034 and k = 6 gives
        // 3574364C3039. The number does not fit into 32 bits, hence the LL, and arg() writes hex
        // digits in lower case, hence toUpper().
        QCOMPARE(bus.bootloaders.at(k - 1).serial, QStringLiteral("%1").arg(0x3574364C3033LL + k, 12, 16).toUpper());
        QVERIFY(bus.bootloaders.at(k - 1).usable);
    }

    const DfuResult read =
        device.tool().run(DfuCommand::upload_FW_info, QStringList{device.work("uploaded_FW_info.bin")} + address);
    QCOMPARE(read.exitCode, code);
    if (code == 0) {
        const QByteArray header = readBytes(device.work("uploaded_FW_info.bin"));
        QCOMPARE(header.size(), 2048);
        QCOMPARE(header.mid(432, 4).toHex(), productWord);
    } else {
        // Exit code 74 covers both an empty selection and an ambiguous one, so the text is checked
        // too and is printed if it does not match.
        QVERIFY2(read.errorOutput.contains(error), qPrintable(read.errorOutput));
    }
}

// The main function needs no GUI, and the moc include below belongs to the class defined in this
// source file.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
