// Runs Debian's dfu-util against the emulated DfuSe bootloader (preloaded libemudfu) and
// checks what the tool prints, the files it writes and the device state it leaves.
#include "e2e/emulateddevice.h"
#include "fwimage/firmwareimage.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What one finished tool run left behind. An exitCode of -1 stands for a run that did not start,
// ran out of time or crashed, so it also satisfies a plain "not 0" check; tests that expect a
// particular failure look at err as well.
struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

const QStringList listArgs = {"-d", "0483", "-l"};
// Ends in -U so that a caller can append the output file. The range covers the 512 data bytes and
// leaves out the 16 lock bytes that follow them in otp.bin.
const QStringList otpArgs = {"-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U"};

// Indexed by alternate setting number, so the order matters. The flash entry gives the sector
// layout the offsets below rely on: 4 * 16 KiB + 64 KiB = 128 KiB (0x20000), then seven sectors of
// 128 KiB, 1 MiB in all.
const QStringList altNames = {
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
    "@Option Bytes  /0x1FFFC000/01*016 e",
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
    "@Device Feature/0xFFFF0000/01*004 e",
};

// Builds the 528-byte content of otp.bin: 512 data bytes, then one lock byte for each 32-byte
// block. 0xFF leaves a block writable. The argument must be exactly 512 bytes long, or the lock
// bytes land at the wrong offset.
QByteArray withLockBytes(const QByteArray &otp512)
{
    return otp512 + QByteArray(16, char(0xFF));
}

// One line of "dfu-util -l" for a DfuSe bootloader.
struct Listed
{
    int devnum = -1;
    QString path;
    int alt = -1;
    QString serial;
};

// Keeps the lines that match the emulated bootloader exactly and silently drops the rest, such as
// other devices. A test that must not miss a malformed line also compares the count with
// foundLines().
QList<Listed> parseListing(const QByteArray &out)
{
    // The anchors hold for one line because the output is split first. The path part accepts hub
    // ports such as 2-1.4, and the serial must be 12 upper-case hexadecimal digits.
    static const QRegularExpression form(QStringLiteral(
        R"re(^Found DFU: \[0483:df11\] ver=2200, devnum=(\d+), cfg=1, intf=0, path="([0-9.-]+)", alt=(\d), name=".*", serial="([0-9A-F]{12})"$)re"));
    QList<Listed> listed;
    for (const QString &line : QString::fromUtf8(out).split('\n')) {
        const auto m = form.match(line);
        if (m.hasMatch())
            listed.append({m.captured(1).toInt(), m.captured(2), m.captured(3).toInt(), m.captured(4)});
    }
    return listed;
}

// Old content a bootloader holds before a test writes it: one byte value per bootloader,
// so that a write that lands on the wrong one shows.
QByteArray oldFlashOf(int index)
{
    // Bootloader 1 is filled with 0x41 and bootloader 16 with 0x50, so old content differs from
    // its neighbours' and from erased flash (0xFF).
    return QByteArray(1024 * 1024, char(0x40 + index));
}

// A small firmware that differs from bootloader to bootloader.
QByteArray imageFor(int index)
{
    // Runs from 42048 bytes for index 1 to 72768 for index 16. All of these end below 0x20000, so
    // the 128 KiB sectors from there on must survive a download; larger indexes would need that
    // limit checked again.
    QByteArray image(40000 + 2048 * index, '\0');
    // The index shifts the whole pattern: image 1 starts with 0x1F and image 2 with 0x3E. A
    // swapped image therefore differs from its first byte on, not just in length.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + index * 31) & 0xff);
    return image;
}

} // namespace

// QtTest calls the private slots as tests, runs init() before each data row and takes the rows
// from the slot of the same name ending in _data. Helpers must stay out of the slots section, or
// they would be run as tests too.
class TestEmuDfu : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void listShowsTheBootloader_data();
    void listShowsTheBootloader();
    void listWithoutEnvironmentUsesDefaultFolder();
    void uploadOtpReturnsSeededBytes();
    void uploadFlashStart();
    void downloadWithLeaveWritesFlashAndDetaches();
    void absenceAfterLeaveIsTimed();
    void otpWriteClearsBitsAndHonoursLocks();
    void specialCommands_data();
    void specialCommands();
    void otpReadFailure();
    void corruptedWriteShowsInReadBack();
    void vanishingMidDownload();
    void stallDuringDownload();
    void twoDevicesListTwoSerials();
    void otherDevicesAreListed();
    void noDevice_data();
    void noDevice();
    void severalDevicesListed_data();
    void severalDevicesListed();
    void downloadReachesOnlyTheSelectedDevice_data();
    void downloadReachesOnlyTheSelectedDevice();
    void selectionMatchingNoDeviceFails_data();
    void selectionMatchingNoDeviceFails();
    void concurrentDownloadsToDifferentDevices_data();
    void concurrentDownloadsToDifferentDevices();
    void deviceComesBackOnItsPath_data();
    void deviceComesBackOnItsPath();

private:
    QProcessEnvironment toolEnvironment(const QProcessEnvironment &extraEnv = {}) const;
    ToolRun run(const QStringList &args, const QProcessEnvironment &extraEnv = {}) const;
    QStringList foundLines(const QByteArray &out) const;
    QByteArray upload(const QString &address, int size, int *exitCode = nullptr);
    QString writeFile(const QString &name, const QByteArray &content) const;
    void seedBootloaders(int count);

    QString m_tool;
    QString m_library;
    // Both are replaced by init(), which destroys the previous row's objects, so knobs, flash
    // content and output files do not carry over from one row to the next.
    std::unique_ptr<EmulatedDevice> m_state;
    std::unique_ptr<QTemporaryDir> m_files;
};

// Gives each test row a fresh state folder and a fresh folder for files. The two paths come from
// build definitions; when one of them is unusable the checks fail here and QtTest skips the test
// body.
void TestEmuDfu::init()
{
    m_tool = QStringLiteral(DFU_UTIL_EXECUTABLE);
    m_library = QStringLiteral(EMUDFU_LIBRARY);
    QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool));
    QVERIFY(QFileInfo::exists(m_library));
    m_state = std::make_unique<EmulatedDevice>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    QVERIFY(m_files->isValid());
}

// Preloads the library and points it at this test's state folder. extraEnv goes in last and so
// wins over inherited values; since a knob is looked up in the environment before the folder, it
// can also override a knob file.
QProcessEnvironment TestEmuDfu::toolEnvironment(const QProcessEnvironment &extraEnv) const
{
    QProcessEnvironment env = EmulatedDevice::preloaded(QProcessEnvironment::systemEnvironment(), m_state->path());
    env.insert(extraEnv);
    return env;
}

// Runs the tool to its end and collects its output. QProcess keeps reading both channels while it
// waits, so a long listing cannot block the tool on a full pipe.
ToolRun TestEmuDfu::run(const QStringList &args, const QProcessEnvironment &extraEnv) const
{
    QProcess p;
    p.setProcessEnvironment(toolEnvironment(extraEnv));
    p.start(m_tool, args);
    ToolRun r;
    if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
        // Waiting after the kill reaps the process before p goes out of scope. The result keeps
        // its defaults: exitCode -1 and no output.
        p.kill();
        p.waitForFinished();
        return r;
    }
    // Qt's exit code means nothing after a crash, so that case is mapped to -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Returns the listing lines of whatever device, one for each alternate setting: a single emulated
// bootloader gives four.
QStringList TestEmuDfu::foundLines(const QByteArray &out) const
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(out).split('\n')) {
        if (line.startsWith(QLatin1String("Found ")))
            lines << line;
    }
    return lines;
}

// Reads size bytes from address with the tool and returns them. A file that cannot be opened gives
// an empty array, so callers that need to tell a failed run from wrong content pass exitCode.
QByteArray TestEmuDfu::upload(const QString &address, int size, int *exitCode)
{
    const QString file = m_files->filePath(QStringLiteral("up-%1-%2.bin").arg(address).arg(size));
    // The name depends on address and size alone, so a repeated upload uses the same file. Without
    // the removal, a failed run could hand back the bytes of the earlier one.
    QFile::remove(file);
    // The OTP is recognised by the exact text of its address and read through alternate setting 2;
    // any other spelling or address goes to the flash, setting 0.
    const ToolRun r = run({"-d", "0483", "-a", address == "0x1FFF7800" ? "2" : "0", "-s",
                           QStringLiteral("%1:%2").arg(address).arg(size), "-U", file});
    if (exitCode)
        *exitCode = r.exitCode;
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the full path, or an empty string when the file cannot be opened or is written short.
// The file is closed on return, so the tool started next sees the whole content.
QString TestEmuDfu::writeFile(const QString &name, const QByteArray &content) const
{
    const QString file = m_files->filePath(name);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return QString();
    return file;
}

// count bootloaders on the bus, each with its own old flash content and identity block.
void TestEmuDfu::seedBootloaders(int count)
{
    // A QVERIFY that fails in this helper marks the test as failed but returns from the helper
    // alone; the calling test goes on.
    QVERIFY(m_state->setDeviceCount(count));
    // Numbers start at 1, as in the ports 1-1, 1-2 and so on. The identity block of device k is
    // 512 bytes of value k, which lets a later OTP read tell which device answered.
    for (int k = 1; k <= count; ++k)
        QVERIFY(m_state->seedDevice(k, QByteArray(512, char(k)), oldFlashOf(k)));
}

void TestEmuDfu::listShowsTheBootloader_data()
{
    QTest::addColumn<QByteArray>("seededSerial");
    QTest::addColumn<QString>("expectedSerial");
    QTest::newRow("default serial") << QByteArray() << QStringLiteral("3574364C3034");
    // The seed ends in a line feed and the expected serial does not: white space around a state
    // value must not reach the USB descriptor.
    QTest::newRow("serial from state") << QByteArray("0A1B2C3D4E5F\n") << QStringLiteral("0A1B2C3D4E5F");
}

void TestEmuDfu::listShowsTheBootloader()
{
    QFETCH(QByteArray, seededSerial);
    QFETCH(QString, expectedSerial);
    // An empty seed leaves the state folder without a serial file, which is how the built-in
    // serial is reached.
    if (!seededSerial.isEmpty()) {
        QVERIFY(QDir().mkpath(m_state->path()));
        QVERIFY(m_state->write("serial", seededSerial));
    }
    const ToolRun r = run(listArgs);
    QCOMPARE(r.exitCode, 0);
    // Checked before the line format, so that another version of the tool is reported as such and
    // not as a mismatch in some listing line.
    QVERIFY(r.out.startsWith("dfu-util 0.11\n\n"));
    const QStringList lines = foundLines(r.out);
    QCOMPARE(lines.size(), 4);
    // Stricter about the path than parseListing(), since a single device must sit on port 1-1, and
    // it captures the name to compare it with altNames.
    const QRegularExpression form(QStringLiteral(
        R"re(^Found DFU: \[0483:df11\] ver=2200, devnum=(\d+), cfg=1, intf=0, path="(1-1)", alt=(\d), name="(.*)", serial="([0-9A-F]{12})"$)re"));
    for (int i = 0; i < 4; ++i) {
        const auto m = form.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        const int alt = 3 - i; // highest alternate setting first, as the real tool prints
        QCOMPARE(m.captured(3).toInt(), alt);
        QCOMPARE(m.captured(4), altNames[alt]);
        QCOMPARE(m.captured(5), expectedSerial);
    }
}

void TestEmuDfu::listWithoutEnvironmentUsesDefaultFolder()
{
    // The tool is started by hand here because run() would name this test's state folder. With an
    // empty path the library has to fall back to its default below TMPDIR.
    QProcessEnvironment env = EmulatedDevice::preloaded(QProcessEnvironment::systemEnvironment(), QString());
    // Keeps the default folder inside this test's own directory, so the test neither reads nor
    // changes state left in the shared temporary directory.
    env.insert("TMPDIR", m_files->path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(m_tool, listArgs);
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(foundLines(p.readAllStandardOutput()).size(), 4);
    const QString folder = m_files->filePath("emudfu-default");
    // The library creates both files at full size on first use: 1 MiB of flash, and 512 OTP bytes
    // plus 16 lock bytes = 528.
    QCOMPARE(QFileInfo(folder + "/flash.bin").size(), qint64(1024 * 1024));
    QCOMPARE(QFileInfo(folder + "/otp.bin").size(), qint64(528));
}

void TestEmuDfu::uploadOtpReturnsSeededBytes()
{
    const QByteArray otp = fwimage::otpBlock(64, 0xFFFFFF8Cu, "ABCDEFGH");
    QVERIFY(m_state->write("otp.bin", withLockBytes(otp)));
    const QString file = m_files->filePath("otp.bin");
    const ToolRun r = run(QStringList(otpArgs) << file);
    QCOMPARE(r.exitCode, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared with the 512 seeded bytes without the lock bytes, which lie beyond the range in
    // otpArgs.
    QCOMPARE(f.readAll(), otp);
}

void TestEmuDfu::uploadFlashStart()
{
    const QByteArray image = fwimage::firmwareImage(fwimage::FirmwareImageSpec{});
    QVERIFY(m_state->write("flash.bin", image)); // a short seed reads as erased beyond its end
    int exitCode = -1;
    QCOMPARE(upload("0x08000000", 2048, &exitCode), image.left(2048));
    QCOMPARE(exitCode, 0);
}

void TestEmuDfu::downloadWithLeaveWritesFlashAndDetaches()
{
    QVERIFY(m_state->write("flash.bin", QByteArray(1024 * 1024, char(0x5A)))); // old content, erased by the tool
    QVERIFY(m_state->write("absence_lists", "1"));                             // gone for the next enumeration only
    const QByteArray image = fwimage::firmwareImage(fwimage::FirmwareImageSpec{});
    // The sector arithmetic below depends on this size, so a changed default image must fail here
    // first.
    QCOMPARE(image.size(), 625900);
    const QString file = m_files->filePath("firmware.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    const ToolRun before = run(listArgs);
    // Takes the text between "devnum=" and the next comma of the first line. It is read before the
    // download because the device gets a new address when it returns.
    const QString devnumBefore = foundLines(before.out).value(0).section("devnum=", 1).section(',', 0, 0);

    // The ":leave" modifier makes the tool send the device out of DFU mode once the data is
    // written; that is what starts the absence.
    const ToolRun r = run({"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("File downloaded successfully"));

    const QByteArray flash = m_state->read("flash.bin");
    QCOMPARE(flash.size(), 1024 * 1024);
    QVERIFY(flash.left(image.size()) == image);
    // The tool erases whole sectors: the rest of the last one written is blank, the
    // sectors beyond keep their old content.
    QVERIFY(flash.mid(image.size(), 0xA0000 - image.size()) == QByteArray(0xA0000 - image.size(), char(0xFF)));
    // The image ends at 625900, inside the sector 0x80000 to 0x9FFFF. That sector was erased up to
    // 0xA0000 (655360), which leaves 29460 blank bytes, and the last three sectors, 0x60000 bytes,
    // were not touched.
    QVERIFY(flash.mid(0xA0000) == QByteArray(0x60000, char(0x5A)));

    QCOMPARE(foundLines(run(listArgs).out).size(), 0); // left DFU mode
    // Each listing counts as one enumeration. With absence_lists at 1 the listing before this one
    // uses up the absence and this one finds the device, so the two calls cannot be merged or
    // reordered.
    const QStringList back = foundLines(run(listArgs).out);
    QCOMPARE(back.size(), 4);
    QVERIFY(!back[0].contains(QStringLiteral("devnum=%1,").arg(devnumBefore))); // enumerated anew

    int exitCode = -1;
    QVERIFY(upload("0x08000000", image.size(), &exitCode) == image);
    QCOMPARE(exitCode, 0);
}

void TestEmuDfu::absenceAfterLeaveIsTimed()
{
    QVERIFY(m_state->write("absence_ms", "5000"));
    const QString file = m_files->filePath("small.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    // Started before the tool, so elapsed() covers at least the time since the device left and can
    // serve as the lower bound below.
    QElapsedTimer timer;
    timer.start();
    const ToolRun r = run({"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file});
    QCOMPARE(r.exitCode, 0);
    // The device stays away until the deadline it wrote when it left (in ms since the epoch),
    // five seconds on: check the deadline, not how fast this machine runs the next listing.
    const qint64 absentUntil = m_state->read("absent_until").trimmed().toLongLong();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The rest of the absence is 5000 ms less the time since the device left, and that is at most
    // elapsed(). If it left 300 ms ago and the timer shows 900, the rest is 4700, between 4099 and
    // 5000. The extra 1 absorbs rounding to whole milliseconds.
    QVERIFY2(absentUntil - now >= 5000 - timer.elapsed() - 1 && absentUntil - now <= 5000,
             qPrintable(QString::number(absentUntil - now)));
    // The macro evaluates its expression again on each try, so every try is a new run of the tool.
    QTRY_COMPARE_WITH_TIMEOUT(foundLines(run(listArgs).out).size(), 4, 60000);
    QVERIFY(QDateTime::currentMSecsSinceEpoch() >= absentUntil);
}

void TestEmuDfu::otpWriteClearsBitsAndHonoursLocks()
{
    // Block 0 starts with some bits already cleared and the others are blank, so one 64-byte write
    // shows both cases: 0xF0 & 0x3C = 0x30 in block 0 and 0xFF & 0x3C = 0x3C in block 1.
    QByteArray otp = withLockBytes(QByteArray(32, char(0xF0)) + QByteArray(480, char(0xFF)));
    otp[512 + 2] = 0x00; // block 2 (0x1FFF7840..) locked
    QVERIFY(m_state->write("otp.bin", otp));
    const QString file = m_files->filePath("pattern.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64, char(0x3C)));
    }
    const ToolRun ok = run({"-d", "0483", "-a", "2", "-s", "0x1FFF7800", "-D", file});
    QCOMPARE(ok.exitCode, 0);
    QByteArray after = m_state->read("otp.bin");
    QVERIFY(after.left(32) == QByteArray(32, char(0x30))); // 0xF0 & 0x3C: bits only clear
    QVERIFY(after.mid(32, 32) == QByteArray(32, char(0x3C)));

    // 0x1FFF7840 is offset 64, the start of block 2 (2 * 32), whose lock byte is cleared. The
    // 64-byte pattern would also reach block 3, which is not locked; the check below expects both
    // to stay blank, so the request is refused as a whole.
    const ToolRun locked = run({"-d", "0483", "-a", "2", "-s", "0x1FFF7840", "-D", file});
    QVERIFY(locked.exitCode != 0);
    QVERIFY(locked.err.contains("status(3) = Device is unable to write memory"));
    QVERIFY(m_state->read("otp.bin").mid(64, 64) == QByteArray(64, char(0xFF)));
}

void TestEmuDfu::specialCommands_data()
{
    QTest::addColumn<QString>("modifier");
    QTest::addColumn<bool>("succeeds");
    // One byte that is repeated over the flash from 0x20000 on. A plain download of 3000 bytes
    // erases just the first 16 KiB sector, so 0xFF out there proves a mass erase.
    QTest::addColumn<QByteArray>("restOfFlash");
    QTest::newRow("read unprotect refused") << "unprotect:force" << false << QByteArray(1, char(0x5A));
    QTest::newRow("mass erase") << "mass-erase:force" << true << QByteArray(1, char(0xFF));
}

void TestEmuDfu::specialCommands()
{
    QFETCH(QString, modifier);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, restOfFlash);
    QVERIFY(m_state->write("flash.bin", QByteArray(1024 * 1024, char(0x5A))));
    const QString file = m_files->filePath("zeros.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, '\0'));
    }
    // dfu-util carries out these two commands only together with the "force" modifier; without it,
    // it would stop before the device is asked.
    const ToolRun r = run({"-d", "0483", "-a", "0", "-s", "0x08000000:" + modifier, "-D", file});
    QCOMPARE(r.exitCode == 0, succeeds);
    const QByteArray flash = m_state->read("flash.bin");
    QCOMPARE(flash.size(), 1024 * 1024);
    // When the command is refused the download must not happen either, so the start of the flash
    // keeps its old 0x5A.
    QVERIFY(flash.left(3000) == (succeeds ? QByteArray(3000, '\0') : QByteArray(3000, char(0x5A))));
    QVERIFY(flash.mid(0x20000) == restOfFlash.repeated(flash.size() - 0x20000));
}

void TestEmuDfu::otpReadFailure()
{
    QVERIFY(m_state->write("otp.bin", withLockBytes(fwimage::otpBlock(0, 0xFFFFFF8Cu))));
    // Written without ",once", so the fault stays on until the file is removed further down.
    QVERIFY(m_state->write("otp_fail", "1"));
    const QString file = m_files->filePath("otp.bin");
    const ToolRun failed = run(QStringList(otpArgs) << file);
    QVERIFY(failed.exitCode != 0);
    QVERIFY(failed.err.contains("LIBUSB_ERROR_PIPE"));

    // The stall leaves the device in dfuERROR; the next run clears it and reads.
    QFile::remove(m_state->filePath("otp_fail"));
    // Clears away whatever the failed run left, so that the bytes compared at the end come from
    // the second run.
    QFile::remove(file);
    const ToolRun ok = run(QStringList(otpArgs) << file);
    QCOMPARE(ok.exitCode, 0);
    // The tool prints the state it finds. Seeing dfuERROR here shows that the error outlived the
    // first process through the state folder and that the read then recovered from it.
    QVERIFY(ok.out.contains("dfuERROR"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), fwimage::otpBlock(0, 0xFFFFFF8Cu));
}

void TestEmuDfu::corruptedWriteShowsInReadBack()
{
    const QByteArray image = fwimage::firmwareImage(fwimage::FirmwareImageSpec{});
    const QString file = m_files->filePath("firmware.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    QVERIFY(m_state->write("absence_ms", "0"));
    // The value is a flash offset: 0x12345 is 74565, well inside the image. Because of ",once" the
    // library deletes the file after the first hit, which lets the second download succeed.
    QVERIFY(m_state->write("corrupt_write", "0x12345,once"));
    // The tool reports success although a byte was stored wrong, so the read-back below is what
    // reveals the damage.
    QCOMPARE(run({"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file}).exitCode, 0);
    QVERIFY(!QFile::exists(m_state->filePath("corrupt_write"))); // fired once
    QTRY_COMPARE_WITH_TIMEOUT(foundLines(run(listArgs).out).size(), 4, 60000);
    int exitCode = -1;
    QByteArray back = upload("0x08000000", image.size(), &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(back.size(), image.size());
    QVERIFY(back != image);
    // The fault flips the lowest bit: a byte of 0xA4 would come back as 0xA5. Restoring it and
    // comparing again proves that no other byte changed.
    QCOMPARE(back[0x12345], char(image[0x12345] ^ 0x01));
    back[0x12345] = image[0x12345];
    QVERIFY(back == image);

    // The next, healthy write puts the image right.
    QCOMPARE(run({"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(foundLines(run(listArgs).out).size(), 4, 60000);
    QVERIFY(upload("0x08000000", image.size()) == image);
}

void TestEmuDfu::vanishingMidDownload()
{
    const QByteArray image = fwimage::firmwareImage(fwimage::FirmwareImageSpec{});
    const QString file = m_files->filePath("firmware.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    // Counts download blocks of 2048 bytes, so 40 * 2048 = 81920 bytes arrive before the device
    // goes. The next 2048 bytes must still read 0xFF, as no part of block 41 was stored.
    QVERIFY(m_state->write("vanish_after", "40"));
    QVERIFY(m_state->write("absence_lists", "1"));
    const ToolRun r = run({"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file});
    QVERIFY(r.exitCode != 0);
    QVERIFY(r.err.contains("LIBUSB_ERROR_NO_DEVICE"));
    QVERIFY(!r.out.contains("File downloaded successfully"));

    const QByteArray flash = m_state->read("flash.bin");
    QVERIFY(flash.left(40 * 2048) == image.left(40 * 2048)); // written before it went
    QVERIFY(flash.mid(40 * 2048, 2048) == QByteArray(2048, char(0xFF)));

    // The device that vanished is absent for one enumeration, like one that left in the regular
    // way; the second listing finds it again.
    QCOMPARE(foundLines(run(listArgs).out).size(), 0);
    QCOMPARE(foundLines(run(listArgs).out).size(), 4);
}

void TestEmuDfu::stallDuringDownload()
{
    const QString file = m_files->filePath("firmware.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'y'));
    }
    QVERIFY(m_state->write("stall_dnload", "3,once"));
    const ToolRun r = run({"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file});
    QVERIFY(r.exitCode != 0);
    QVERIFY(r.err.contains("LIBUSB_ERROR_PIPE"));
    // Checked right after the failed run, because later runs of the tool can clear the stored
    // error.
    QVERIFY(m_state->read("dfu_state").startsWith("10 15 ")); // dfuERROR, errSTALLEDPKT
    QCOMPARE(foundLines(run(listArgs).out).size(), 4);        // still in DFU mode
    int exitCode = -1;
    // The stall hits the third block, so the first two, 2 * 2048 = 4096 bytes, are already in the
    // flash. That this read succeeds also shows that the device can be used again after the error.
    QCOMPARE(upload("0x08000000", 4096, &exitCode), QByteArray(4096, 'y'));
    QCOMPARE(exitCode, 0);
}

void TestEmuDfu::twoDevicesListTwoSerials()
{
    QVERIFY(m_state->write("devices", "2"));
    const ToolRun r = run(listArgs);
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = foundLines(r.out);
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.filter(QStringLiteral("serial=\"3574364C3034\"")).size(), 4);
    QCOMPARE(lines.filter(QStringLiteral("serial=\"3574364C3035\"")).size(), 4);
    QCOMPARE(lines.filter(QStringLiteral("[0483:df11] ver=2200")).size(), 8);

    // With two matching devices and neither -p nor -S, the tool must refuse rather than pick one.
    const ToolRun upload = run(QStringList(otpArgs) << m_files->filePath("otp.bin"));
    QVERIFY(upload.exitCode != 0);
    QVERIFY(upload.err.contains("More than one DFU capable USB device found"));
}

void TestEmuDfu::otherDevicesAreListed()
{
    // Adds three foreign devices with 2 + 1 + 2 alternate settings, which makes nine lines with
    // the bootloader's four. One shares the bootloader's vendor and product numbers, so the
    // version is what separates them. The listing is expected to show the other vendors in spite
    // of "-d 0483".
    QVERIFY(m_state->write("other_devices", "3"));
    const ToolRun r = run(listArgs);
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = foundLines(r.out);
    QCOMPARE(lines.filter(QStringLiteral("[0483:df11] ver=2200")).size(), 4);
    QCOMPARE(lines.filter(QStringLiteral("[0483:df11] ver=0200")).size(), 2);
    QCOMPARE(lines.filter(QStringLiteral("[1209:2003] ver=0100")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("[1d50:6089] ver=0112")).size(), 2);
    QCOMPARE(lines.size(), 9);

    // Instead of a count the knob also takes vendor:product:version, which gives one device with a
    // single line.
    QVERIFY(m_state->write("other_devices", "abcd:1234:0101"));
    const QStringList own = foundLines(run(listArgs).out);
    QCOMPARE(own.size(), 5);
    QCOMPARE(own.filter(QStringLiteral("[abcd:1234] ver=0101")).size(), 1);
}

void TestEmuDfu::noDevice_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("no_device") << "no_device" << QByteArray("1");
    QTest::newRow("unplugged") << "attached" << QByteArray("0");
}

void TestEmuDfu::noDevice()
{
    QFETCH(QString, knob);
    QFETCH(QByteArray, value);
    // Shows that the device is there to begin with, so the empty listing that follows is the
    // knob's doing.
    QCOMPARE(foundLines(run(listArgs).out).size(), 4);
    QVERIFY(m_state->write(knob, value));
    const ToolRun r = run(listArgs);
    // An empty listing is not an error for the tool, whereas the transfer below must fail for want
    // of a device.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(foundLines(r.out).size(), 0);
    const ToolRun upload = run(QStringList(otpArgs) << m_files->filePath("otp.bin"));
    QVERIFY(upload.exitCode != 0);
    QVERIFY(upload.err.contains("No DFU capable USB device available"));

    // With the file gone the default applies again: a device is present unless a knob says
    // otherwise.
    QFile::remove(m_state->filePath(knob));
    QCOMPARE(foundLines(run(listArgs).out).size(), 4);
}

void TestEmuDfu::severalDevicesListed_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("renamed"); // bootloader whose folder names its serial, 0: none
    QTest::addColumn<QString>("serial");
    QTest::newRow("three") << 3 << 0 << QString();
    QTest::newRow("eight, one with a serial of its own") << 8 << 5 << QStringLiteral("0A1B2C3D4E5F");
    QTest::newRow("sixteen") << 16 << 0 << QString();
}

void TestEmuDfu::severalDevicesListed()
{
    QFETCH(int, count);
    QFETCH(int, renamed);
    QFETCH(QString, serial);
    QVERIFY(m_state->setDeviceCount(count));
    if (renamed)
        QVERIFY(m_state->setDeviceKnob(renamed, QStringLiteral("serial"), serial.toLatin1()));
    const ToolRun r = run(listArgs);
    QCOMPARE(r.exitCode, 0);
    const QList<Listed> listed = parseListing(r.out);
    QCOMPARE(foundLines(r.out).size(), 4 * count);
    // Equal to the count of all "Found" lines above, so no line was dropped by parseListing() for
    // a wrong format.
    QCOMPARE(listed.size(), 4 * count);

    // Each path is one device: the same serial and address on all four alternate settings.
    QMap<QString, Listed> byPath;
    QMap<QString, QSet<int>> altsByPath;
    for (const Listed &l : listed) {
        if (byPath.contains(l.path)) {
            QCOMPARE(l.serial, byPath[l.path].serial);
            QCOMPARE(l.devnum, byPath[l.path].devnum);
        }
        // Overwriting the earlier entry loses nothing that matters: serial and address were just
        // found equal, and the alternate settings are gathered separately.
        byPath.insert(l.path, l);
        altsByPath[l.path].insert(l.alt);
    }
    QCOMPARE(byPath.size(), count);
    QSet<QString> serials;
    QSet<int> devnums;
    for (int k = 1; k <= count; ++k) {
        const QString path = QStringLiteral("1-%1").arg(k); // the library's port for device k
        QVERIFY2(byPath.contains(path), qPrintable(path));
        // The serial is checked twice, against the expected value and, in the next line, against
        // what the state object reports, so that the library and the test helper cannot drift
        // apart unnoticed.
        QCOMPARE(byPath[path].serial, k == renamed ? serial : EmulatedDevice::defaultSerial(k));
        QCOMPARE(byPath[path].serial, m_state->serialOf(k));
        QCOMPARE(byPath[path].devnum, m_state->deviceNumberOf(k));
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into several macro arguments.
        QCOMPARE(altsByPath[path], (QSet<int>{0, 1, 2, 3}));
        serials.insert(byPath[path].serial);
        devnums.insert(byPath[path].devnum);
    }
    // Sets drop duplicates, so a size equal to count proves that no two devices share a serial or
    // an address.
    QCOMPARE(serials.size(), count);
    QCOMPARE(devnums.size(), count);
    // The first two keep the serials they had when there could only be two.
    QCOMPARE(byPath["1-1"].serial, QStringLiteral("3574364C3034"));
    QCOMPARE(byPath["1-2"].serial, QStringLiteral("3574364C3035"));
    QCOMPARE(byPath["1-3"].serial, QStringLiteral("3574364C3036"));
}

void TestEmuDfu::downloadReachesOnlyTheSelectedDevice_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<bool>("bySerial");
    QTest::newRow("third by path and serial") << 3 << true << true;
    QTest::newRow("first by path and serial") << 1 << true << true;
    QTest::newRow("second by path alone") << 2 << true << false;
    QTest::newRow("fourth by serial alone") << 4 << false << true;
}

void TestEmuDfu::downloadReachesOnlyTheSelectedDevice()
{
    QFETCH(int, target);
    QFETCH(bool, byPath);
    QFETCH(bool, bySerial);
    const int count = 4;
    seedBootloaders(count);
    // Set on all four, not just the target: a device that wrongly left would then be missing from
    // the next listing too and make its count wrong.
    for (int k = 1; k <= count; ++k)
        QVERIFY(m_state->setDeviceKnob(k, QStringLiteral("absence_lists"), "1"));
    const QByteArray image = imageFor(target);
    const QString file = writeFile(QStringLiteral("firmware.bin"), image);
    QVERIFY(!file.isEmpty());
    // Must be read before the download, since the device returns with another number.
    const int devnumBefore = m_state->deviceNumberOf(target);

    QStringList args{"-d", "0483", "-a", "0"};
    if (byPath)
        args << "-p" << m_state->devicePath(target);
    if (bySerial)
        args << "-S" << m_state->serialOf(target);
    args << "-s"
         << "0x08000000:leave"
         << "-D" << file;
    const ToolRun r = run(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("File downloaded successfully"));

    for (int k = 1; k <= count; ++k) {
        const QByteArray flash = m_state->flashOf(k);
        QCOMPARE(flash.size(), 1024 * 1024);
        if (k == target) {
            QVERIFY(flash.left(image.size()) == image);
            // The bytes between the end of the image and 0x20000 are left unchecked, because they
            // lie partly in sectors the tool erased.
            QVERIFY(flash.mid(0x20000) == oldFlashOf(k).mid(0x20000)); // sectors beyond the image
        } else {
            QVERIFY2(flash == oldFlashOf(k), qPrintable(QStringLiteral("bootloader %1 changed").arg(k)));
        }
    }

    // Only the target left the bus, for one enumeration; it comes back on its own path with
    // a new address.
    QSet<QString> paths;
    for (const Listed &l : parseListing(run(listArgs).out))
        paths.insert(l.path);
    // The first listing uses up the target's single absence; the next one must show all four
    // again.
    QCOMPARE(paths.size(), count - 1);
    QVERIFY(!paths.contains(m_state->devicePath(target)));
    const QList<Listed> back = parseListing(run(listArgs).out);
    QCOMPARE(back.size(), 4 * count);
    for (const Listed &l : back) {
        if (l.serial == m_state->serialOf(target)) {
            QCOMPARE(l.path, QStringLiteral("1-%1").arg(target));
            QVERIFY(l.devnum != devnumBefore);
        }
    }
}

void TestEmuDfu::selectionMatchingNoDeviceFails_data()
{
    // Four bootloaders: paths 1-1 .. 1-4, serials 3574364C3034 .. 3574364C3037.
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<int>("unplugged"); // 0: all plugged in
    QTest::newRow("serial not on the bus") << QStringList{"-S", "3574364C30FF"} << 0;
    QTest::newRow("path not on the bus") << QStringList{"-p", "1-9"} << 0;
    // Path 1-2 belongs to the second device and the serial to the third. Both filters have to
    // match the same device, so nothing is selected.
    QTest::newRow("path of one, serial of another") << QStringList{"-p", "1-2", "-S", "3574364C3036"} << 0;
    QTest::newRow("serial of an unplugged one") << QStringList{"-S", "3574364C3036"} << 3;
    QTest::newRow("path of an unplugged one") << QStringList{"-p", "1-3"} << 3;
}

void TestEmuDfu::selectionMatchingNoDeviceFails()
{
    QFETCH(QStringList, selection);
    QFETCH(int, unplugged);
    const int count = 4;
    seedBootloaders(count);
    if (unplugged)
        QVERIFY(m_state->setDeviceAttached(unplugged, false));
    const QString file = writeFile(QStringLiteral("firmware.bin"), imageFor(1));
    QVERIFY(!file.isEmpty());
    const ToolRun r =
        run(QStringList{"-d", "0483", "-a", "0"} + selection + QStringList{"-s", "0x08000000:leave", "-D", file});
    // 74 is EX_IOERR from sysexits.h. The exact code rules out a crash or a timeout, which run()
    // reports as -1.
    QCOMPARE(r.exitCode, 74);
    QVERIFY(r.err.contains("No DFU capable USB device available"));
    // The flash is read from the state folder, not over the bus, so the unplugged device is
    // covered as well.
    for (int k = 1; k <= count; ++k)
        QVERIFY2(m_state->flashOf(k) == oldFlashOf(k), qPrintable(QStringLiteral("bootloader %1 changed").arg(k)));
}

void TestEmuDfu::concurrentDownloadsToDifferentDevices_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("targets");
    QTest::newRow("two of four") << 4 << QList<int>{2, 3};
    QTest::newRow("eight of eight") << 8 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("every second of sixteen") << 16 << QList<int>{2, 4, 6, 8, 10, 12, 14, 16};
}

void TestEmuDfu::concurrentDownloadsToDifferentDevices()
{
    QFETCH(int, count);
    QFETCH(QList<int>, targets);
    seedBootloaders(count);
    QMap<int, int> devnumsBefore;
    for (int t : targets) {
        // Each run stops in the middle of its write until the test lets it go: then all of
        // them are writing at once, however fast this machine starts them.
        QVERIFY(m_state->setDeviceKnob(t, QStringLiteral("hang_dnload"), "5"));
        QVERIFY(m_state->setDeviceKnob(t, QStringLiteral("absence_lists"), "1"));
        devnumsBefore.insert(t, m_state->deviceNumberOf(t));
    }

    // QProcess can be neither copied nor moved, hence the pointers. If a check below returns
    // early, their destructors kill the tools that are still hanging.
    std::vector<std::unique_ptr<QProcess>> tools;
    for (int t : targets) {
        // A separate file for each target, since all the tools read their input at the same time.
        const QString file = writeFile(QStringLiteral("firmware-%1.bin").arg(t), imageFor(t));
        QVERIFY(!file.isEmpty());
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(toolEnvironment());
        p->start(m_tool,
                 {"-d", "0483", "-a", "0", "-p", m_state->devicePath(t), "-S", m_state->serialOf(t), "-s",
                  "0x08000000:leave", "-D", file});
        QVERIFY(p->waitForStarted(30000));
        tools.push_back(std::move(p));
    }
    for (int t : targets) {
        // The first four blocks are written when the run stops at the fifth.
        QTRY_VERIFY_WITH_TIMEOUT(m_state->flashOf(t).left(4 * 2048) == imageFor(t).left(4 * 2048), 60000);
    }
    // None has finished, and each has stored its first blocks, so the downloads really do overlap.
    for (const auto &p : tools)
        QVERIFY(p->state() == QProcess::Running);
    // Removing the file releases the waiting run, so the library has to look at the knob again
    // while it hangs.
    for (int t : targets)
        QVERIFY(m_state->removeDeviceKnob(t, QStringLiteral("hang_dnload")));
    for (std::size_t i = 0; i < tools.size(); ++i) {
        QProcess &p = *tools[i];
        QVERIFY(p.waitForFinished(120000));
        // Read before the check so that the tool's own message appears when the run failed.
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err.constData());
        QVERIFY(p.readAllStandardOutput().contains("File downloaded successfully"));
    }

    for (int k = 1; k <= count; ++k) {
        const QByteArray flash = m_state->flashOf(k);
        QCOMPARE(flash.size(), 1024 * 1024);
        if (targets.contains(k)) {
            QVERIFY2(flash.left(imageFor(k).size()) == imageFor(k), qPrintable(QStringLiteral("bootloader %1").arg(k)));
            QVERIFY(flash.mid(0x20000) == oldFlashOf(k).mid(0x20000));
        } else {
            QVERIFY2(flash == oldFlashOf(k), qPrintable(QStringLiteral("bootloader %1 changed").arg(k)));
        }
        // The OTP still holds the device's own number, so no run wrote into another device's
        // folder by way of the OTP.
        QCOMPARE(m_state->otpOf(k).left(512), QByteArray(512, char(k)));
    }
    // One enumeration per run, none lost to another run's update.
    QCOMPARE(m_state->enumerations(), targets.size());

    // After two more enumerations every absence is over: each device is back on its own
    // path with its own serial, the ones that left with new addresses, no two alike.
    run(listArgs);
    const QList<Listed> back = parseListing(run(listArgs).out);
    QCOMPARE(back.size(), 4 * count);
    QMap<QString, Listed> byPath;
    QSet<int> devnums;
    for (const Listed &l : back) {
        byPath.insert(l.path, l);
        devnums.insert(l.devnum);
    }
    // The four lines of a device collapse into one entry in each container. Fewer paths or
    // addresses than devices would mean that two of them collided.
    QCOMPARE(byPath.size(), count);
    QCOMPARE(devnums.size(), count);
    for (int k = 1; k <= count; ++k) {
        // value() gives an empty Listed for a missing path, so the serial comparison fails
        // cleanly.
        const Listed l = byPath.value(QStringLiteral("1-%1").arg(k));
        QCOMPARE(l.serial, EmulatedDevice::defaultSerial(k));
        if (targets.contains(k))
            QVERIFY(l.devnum != devnumsBefore[k]);
    }
}

void TestEmuDfu::deviceComesBackOnItsPath_data()
{
    QTest::addColumn<QByteArray>("returnPath"); // knob value, empty: none
    QTest::addColumn<QString>("expectedPath");
    QTest::newRow("same port") << QByteArray() << QStringLiteral("1-3");
    // The first knob is used up by one return; the hub path in the next row has no ",once" and
    // stays in force.
    QTest::newRow("another port") << QByteArray("1-9,once") << QStringLiteral("1-9");
    QTest::newRow("behind a hub on another bus") << QByteArray("2-1.4") << QStringLiteral("2-1.4");
}

void TestEmuDfu::deviceComesBackOnItsPath()
{
    QFETCH(QByteArray, returnPath);
    QFETCH(QString, expectedPath);
    seedBootloaders(3);
    QVERIFY(m_state->setDeviceKnob(3, QStringLiteral("absence_lists"), "1"));
    if (!returnPath.isEmpty())
        QVERIFY(m_state->setDeviceKnob(3, QStringLiteral("return_path"), returnPath));
    const QString serial = m_state->serialOf(3);
    const QString file = writeFile(QStringLiteral("firmware.bin"), imageFor(3));
    QVERIFY(!file.isEmpty());
    QCOMPARE(run({"-d", "0483", "-a", "0", "-p", "1-3", "-S", serial, "-s", "0x08000000:leave", "-D", file}).exitCode,
             0);
    // The third device is away for this one listing, which leaves two devices of four lines each.
    QCOMPARE(parseListing(run(listArgs).out).size(), 4 * 2);

    const QList<Listed> back = parseListing(run(listArgs).out);
    QCOMPARE(back.size(), 4 * 3);
    QMap<QString, QString> serialByPath;
    for (const Listed &l : back)
        serialByPath.insert(l.path, l.serial);
    QCOMPARE(serialByPath.size(), 3);
    QCOMPARE(serialByPath.value(expectedPath), serial);
    QCOMPARE(serialByPath.value("1-1"), m_state->serialOf(1));
    QCOMPARE(serialByPath.value("1-2"), m_state->serialOf(2));
    QCOMPARE(m_state->devicePath(3), expectedPath);
    // Reads as an implication: if the knob was given with ",once", its file must be gone by now.
    // The other rows pass without a look at the folder.
    QVERIFY(!returnPath.endsWith(",once") || !m_state->hasDeviceKnob(3, QStringLiteral("return_path")));

    // Found again by its serial wherever it is; by its old path only if it is still there.
    const QStringList readOtp{"-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U"};
    const QString bySerial = m_files->filePath("otp-by-serial.bin");
    const ToolRun found = run(QStringList{"-S", serial} + readOtp + QStringList{bySerial});
    QCOMPARE(found.exitCode, 0);
    QFile f(bySerial);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The OTP was seeded with the value 3, so the content identifies the device whatever port it
    // came back on.
    QCOMPARE(f.readAll(), QByteArray(512, char(3)));
    const ToolRun oldPath =
        run(QStringList{"-p", "1-3"} + readOtp + QStringList{m_files->filePath("otp-old-path.bin")});
    // The old path works in the "same port" row alone; in the other two nothing sits on 1-3 any
    // more and the tool ends with 74.
    QCOMPARE(oldPath.exitCode, expectedPath == QLatin1String("1-3") ? 0 : 74);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEmuDfu)
#include "tst_emudfu.moc"
