// Evaluating a newly attached device: its OTP block and firmware header, against fake
// tools and against the simulator.
#include "devicetestsupport.h"

#include "base/workfiles.h"
#include "device/evaluation.h"
#include "device/simulator.h"
#include "device/transfers.h"
#include "fwimage/firmwareimage.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fake tool hands this text to printf as its format, so it must stay free of percent signs and
// backslashes. The tests expect it back at the head of result.output.
const QByteArray toolOutput = "dfu-util 0.9\nUpload done.\n";

// Cuts a built image to 2048 bytes, the length the header read asks for. The low byte of the
// product word is the type the rows expect: 0xFFFFFF8C ends in 0x8C, which is 140, and 0xFFFFFF2B
// ends in 0x2B, which is 43.
QByteArray header(quint32 productWord, const QByteArray &revision)
{
    fwimage::FirmwareImageSpec spec;
    spec.productWord = productWord;
    spec.revision = revision;
    return fwimage::firmwareImage(spec).left(2048);
}

// A fake dfu-util that answers the OTP read (alternate setting 2) and the flash reads
// (alternate setting 0) with the given files and exit codes.
QByteArray deviceTool(const QString &otpFile, int otpCode, const QString &flashFile, int flashCode)
{
    // The loop remembers the previous argument, so the word after -a becomes alt and the word
    // after -U becomes target: "-a 0 -s 0x08000000:2048 -U f" gives alt 0 and target f. The copy
    // comes before the exit, so a run can fail with 74 and still leave a complete file behind.
    return "alt=; target=; prev=\n"
           "for a in \"$@\"; do [ \"$prev\" = -a ] && alt=$a; [ \"$prev\" = -U ] && target=$a; prev=$a; done\n"
           "printf "
        + shellQuoted(QString::fromLatin1(toolOutput))
        + "\n"
          "if [ \"$alt\" = 2 ]; then\n"
          "  [ -f "
        + shellQuoted(otpFile) + " ] && cp " + shellQuoted(otpFile)
        + " \"$target\"\n"
          "  exit "
        + QByteArray::number(otpCode)
        + "\n"
          "fi\n"
          "[ -f "
        + shellQuoted(flashFile) + " ] && cp " + shellQuoted(flashFile)
        + " \"$target\"\n"
          "exit "
        + QByteArray::number(flashCode);
}

// A record with recognisable values, to see what the evaluation leaves alone.
DeviceInfo untouchedDevice()
{
    DeviceInfo device;
    device.FW_revision = QStringLiteral("untouched");
    // Type 77 belongs to no product used here, so finding it afterwards shows that the evaluation
    // did not set the type. The row "OTP read fails" relies on this.
    device.device_type = 77;
    return device;
}

} // namespace

// Both evaluation tests start from untouchedDevice(), run evaluateConnectedDevice() and compare
// the result and the device. evaluate() feeds it chosen bytes and exit codes through a fake tool
// and also checks the log, simulatedDevice() goes through the simulator script, and
// firmwareHeader() looks at the header read alone. The rows share workDir, so files of an earlier
// row can still lie there.
class TestEvaluation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void evaluate_data();
    void evaluate();
    void firmwareHeader_data();
    void firmwareHeader();
    void simulatedDevice_data();
    void simulatedDevice();

private:
    // Where the evaluation's reads land.
    WorkingDirectory workDir;
    DeviceWorkFiles files() const { return DeviceWorkFiles::in(workDir.path()); }
};

void TestEvaluation::initTestCase()
{
    // If this fails, QtTest runs none of the test functions, which need the folder for files().
    QVERIFY(workDir.create());
}

void TestEvaluation::evaluate_data()
{
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<int>("otpCode");
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<int>("flashCode");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("fwValid");
    QTest::addColumn<QString>("revision"); // FW_revision afterwards
    QTest::addColumn<bool>("blank");

    const QByteArray otp140 = fwimage::otpBlock(0, 0xFFFFFF8Cu);
    const QByteArray otp43 = fwimage::otpBlock(0, 0xFFFFFF2Bu);
    const QByteArray blankOtp(512, '\xff');
    const QByteArray header140 = header(0xFFFFFF8Cu, "2.13.1");

    QTest::newRow("matching products") << otp140 << 0 << header140 << 0 << 140 << true << "2.13.1" << false;
    QTest::newRow("blank OTP, header of 140") << blankOtp << 0 << header140 << 0 << 0 << false << "untouched" << true;
    QTest::newRow("OTP of 43, header of 140") << otp43 << 0 << header140 << 0 << 43 << false << "untouched" << false;
    // The fake copies a whole header of 140 here as well. The exit code 74 alone has to make the
    // firmware invalid.
    QTest::newRow("header read fails") << otp140 << 0 << header140 << 74 << 140 << false << "untouched" << false;
    // The read itself succeeds, but 2048 bytes of 0xFF hold no info block, so the firmware is
    // invalid without any tool failure.
    QTest::newRow("header without info block")
        << otp140 << 0 << QByteArray(2048, '\xff') << 0 << 140 << false << "untouched" << false;
    // Both products are then type 0: the same type, so the empty revision is taken over.
    QTest::newRow("blank OTP, header read fails") << blankOtp << 0 << QByteArray() << 74 << 0 << false << "" << true;
}

void TestEvaluation::evaluate()
{
    QFETCH(QByteArray, otp);
    QFETCH(int, otpCode);
    QFETCH(QByteArray, flash);
    QFETCH(int, flashCode);
    QFETCH(int, deviceType);
    QFETCH(bool, fwValid);
    QFETCH(QString, revision);
    QFETCH(bool, blank);

    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath("otp"), otp));
    QVERIFY(writeBytes(dir.filePath("flash"), flash));
    QVERIFY(writeFakeTool(dir.filePath("dfu-util"),
                          deviceTool(dir.filePath("otp"), otpCode, dir.filePath("flash"), flashCode)));
    tool.setToolDirectory(dir.path());
    // A stale header from an earlier device must not be taken for this one's.
    QVERIFY(writeBytes(files().fwInfo, header(0xFFFFFF8Cu, "9.9.9")));

    MessageCapture log;
    DeviceInfo device = untouchedDevice();
    const DfuResult result = evaluateConnectedDevice(tool, files(), device);
    // Zero is expected in the rows with flashCode 74 too: a failed header read makes the firmware
    // invalid but does not fail the evaluation.
    QCOMPARE(result.exitCode, 0);

    const OTP_Info expectedOtp = OTP_Info::fromBytes(otp);
    // The expectation follows the exit code, not the file: after a failed read it is an empty
    // FW_Info, although the fake may have copied a valid header.
    const FW_Info readFw = flashCode == 0 ? FW_Info::fromBytes(flash) : FW_Info();
    QVERIFY(device.valid);
    QCOMPARE(int(device.device_type), deviceType);
    QCOMPARE(device.otp.toString(), expectedOtp.toString());
    QCOMPARE(device.otp.blank, blank);
    QCOMPARE(device.fw.valid, fwValid);
    // device.fw keeps what was read even on a mismatch, while FW_revision is taken over only when
    // the types agree. With an OTP of 43 and a header of 140, fw.revision is that of the header
    // and FW_revision stays "untouched".
    QCOMPARE(device.fw.revision, readFw.revision);
    QCOMPARE(device.FW_revision, revision);

    const QStringList messages = log.messages();
    QCOMPARE(log.count("OTP is blank."), blank ? 1 : 0);
    if (blank)
        QVERIFY(log.containing("OTP is blank.").first() == QString::fromLatin1(toolOutput) + " OTP is blank.\n");
    // The identity block as lines of its own, not one quoted string with escaped line feeds.
    QVERIFY(messages.contains(expectedOtp.toString()));

    // The branch is worked out from the parsed blocks, so a new row needs no column for it.
    const bool mismatch = !same_type(readFw.product, expectedOtp.product);
    if (mismatch) {
        const QString explanation = QStringLiteral("FW assumed invalid because of product type mismatch.")
            + "\nOTP contains" + expectedOtp.product.toString() + "\nwhereas FW contains\n" + readFw.toString();
        // The whole text is compared, so a change of spacing or line feeds in the explanation
        // breaks this test.
        QCOMPARE(result.output, QString::fromLatin1(toolOutput) + explanation);
        QVERIFY(messages.contains(result.output));
    } else {
        QCOMPARE(result.output, QString::fromLatin1(toolOutput));
        QVERIFY(messages.contains(device.toString()));
        QVERIFY(messages.contains(readFw.toString()));
        QCOMPARE(log.count("product type mismatch"), 0);
    }
}

void TestEvaluation::firmwareHeader_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("valid");
    QTest::newRow("read") << 0 << true;
    QTest::newRow("tool fails") << 74 << false;
}

void TestEvaluation::firmwareHeader()
{
    QFETCH(int, code);
    QFETCH(bool, valid);

    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray flash = header(0xFFFFFF2Bu, "3.2.0");
    QVERIFY(writeBytes(dir.filePath("flash"), flash));
    // The first line of the script stores its arguments, one per line, before the fake answers.
    // The OTP file name is empty because this test expects no OTP read.
    QVERIFY(writeFakeTool(dir.filePath("dfu-util"),
                          "printf '%s\\n' \"$@\" > " + shellQuoted(dir.filePath("args")) + "\n"
                              + deviceTool(QString(), 0, dir.filePath("flash"), code)));
    tool.setToolDirectory(dir.path());
    QVERIFY(writeBytes(files().fwInfo, header(0xFFFFFF8Cu, "9.9.9")));

    MessageCapture log;
    const FW_Info info = readDeviceFwInfo(tool, files().fwInfo);
    QCOMPARE(info.valid, valid);
    // With code 74 the flash file was copied all the same, so an empty FW_Info proves that neither
    // this file nor the stale one was parsed.
    QCOMPARE(info.toString(), (valid ? FW_Info::fromBytes(flash) : FW_Info()).toString());
    // The inner parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(QString::fromUtf8(readBytes(dir.filePath("args"))).split('\n', Qt::SkipEmptyParts),
             (QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U", files().fwInfo}));
}

void TestEvaluation::simulatedDevice_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("fwValid");
    QTest::addColumn<QString>("revision");

    QTest::newRow("older revision") << QByteArray("readback-differs") << 0 << 140 << true << "2.13.1";
    QTest::newRow("blank OTP") << QByteArray("blank-otp") << 0 << 0 << false << "untouched";
    QTest::newRow("other product") << QByteArray("other-product") << 0 << 43 << true << "3.2.0";
    QTest::newRow("unlisted product") << QByteArray("unlisted-product") << 0 << 0 << false << "untouched";
    // The evaluation stops at the OTP: the type is still 77 and the device does not become valid.
    QTest::newRow("OTP read fails") << QByteArray("otp-read-fails") << 74 << 77 << false << "untouched";
}

void TestEvaluation::simulatedDevice()
{
    QFETCH(QByteArray, scenario);
    QFETCH(int, exitCode);
    QFETCH(int, deviceType);
    QFETCH(bool, fwValid);
    QFETCH(QString, revision);

    DfuUtil tool;
    QTemporaryDir state;
    QVERIFY(state.isValid());
    // The script inherits these variables from the test process, so they must be set before the
    // evaluation starts it.
    qputenv("DFU_SIM_STATE_DIR", QFile::encodeName(state.filePath("state")));
    qputenv("DFU_SIM_SCENARIO", scenario);
    setupSimulator(tool, true);

    MessageCapture log;
    DeviceInfo device = untouchedDevice();
    const DfuResult result = evaluateConnectedDevice(tool, files(), device);
    // Cleared before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the variables set for the next row.
    qunsetenv("DFU_SIM_STATE_DIR");
    qunsetenv("DFU_SIM_SCENARIO");

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(device.valid, exitCode == 0);
    QCOMPARE(int(device.device_type), deviceType);
    QCOMPARE(device.fw.valid, fwValid);
    QCOMPARE(device.FW_revision, revision);
    if (exitCode != 0)
        QVERIFY(result.errorOutput.contains("Error during upload"));
}

QTEST_GUILESS_MAIN(TestEvaluation)
#include "tst_evaluation.moc"
