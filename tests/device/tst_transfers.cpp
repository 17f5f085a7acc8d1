// Moving the firmware between files and the device, against fake tools.
#include "devicetestsupport.h"

#include "device/transfers.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A fake dfu-util that records its arguments, copies `source` (if it exists) to the file
// named after -U, and exits with `code`.
QByteArray recordingTool(const QString &argsFile, const QString &source, int code)
{
    // `>` truncates the file, so it holds the arguments of the latest run only, one per line. The
    // loop remembers the previous argument: for `-U out.bin -S x`, target becomes out.bin. Without
    // -U it stays empty and nothing is copied. The closing exit sets the status whatever the copy
    // did.
    return "printf '%s\\n' \"$@\" > " + shellQuoted(argsFile)
        + "\n"
          "target=; prev=\n"
          "for a in \"$@\"; do [ \"$prev\" = -U ] && target=$a; prev=$a; done\n"
          "[ -n \"$target\" ] && [ -f "
        + shellQuoted(source) + " ] && cp " + shellQuoted(source)
        + " \"$target\"\n"
          "exit "
        + QByteArray::number(code);
}

// The recording tool in a scratch folder, made the tool that runs for one test.
struct RecordingTool : FakeToolFolder
{
    // Built from the base's `dir`, which exists before these members do. The script creates this
    // file when it starts, so its presence tells a test whether the tool ran at all.
    QString args = dir.filePath("args");
    QString flash = dir.filePath("flash"); // what the fake device sends back, when it exists

    // The script looks for `flash` when it runs, so a test may write that file after installing
    // the tool.
    bool install(int code) { return write(recordingTool(args, flash, code)); }
};

// "-d\n0483\n" gives {"-d", "0483"}; without dropping the final newline, the split would add an
// empty third entry. An argument that itself contains a newline would come back as two.
QStringList recordedArguments(const QString &argsFile)
{
    QString text = QString::fromUtf8(readBytes(argsFile));
    if (text.endsWith('\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for its namesake. The body runs afresh per row, so no files carry over from one row to the next.
class TestTransfers : public QObject
{
    Q_OBJECT

private slots:
    void fileSizes();
    void equality_data();
    void equality();
    void download_data();
    void download();
    void downloadWithoutSerialIsRefused();
    void uploadArguments();
    void uploadAndCompare_data();
    void uploadAndCompare();
};

void TestTransfers::fileSizes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath("empty"), QByteArray()));
    QVERIFY(writeBytes(dir.filePath("five"), "12345"));
    // A missing file and an empty one must stay distinguishable: -1 against 0.
    QCOMPARE(fileSize(dir.filePath("missing")), -1);
    QCOMPARE(fileSize(dir.filePath("empty")), 0);
    QCOMPARE(fileSize(dir.filePath("five")), 5);
}

void TestTransfers::equality_data()
{
    QTest::addColumn<QByteArray>("first"); // "<missing>" for no file
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("equal");

    // 625903 bytes in all. The altered copy differs only at index 625902, so comparing sizes or
    // just the first block would wrongly report a match.
    const QByteArray image = QByteArray(625900, '\x5A') + "end";
    QByteArray lastByteDiffers = image;
    lastByteDiffers[lastByteDiffers.size() - 1] = 'E';

    // Two empty files count as unequal, so a comparison of nothing with nothing can't pass as a
    // match.
    QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    QTest::newRow("identical") << QByteArray("firmware") << QByteArray("firmware") << true;
    QTest::newRow("identical image size") << image << image << true;
    QTest::newRow("last byte differs") << image << lastByteDiffers << false;
    QTest::newRow("different sizes") << QByteArray("firmware") << QByteArray("firmware+") << false;
    QTest::newRow("first missing") << QByteArray("<missing>") << QByteArray("x") << false;
    QTest::newRow("second missing") << QByteArray("x") << QByteArray("<missing>") << false;
}

void TestTransfers::equality()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, equal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Skipping the write leaves the path without a file, which is how the "<missing>" rows get
    // their case.
    if (first != "<missing>")
        QVERIFY(writeBytes(dir.filePath("a"), first));
    if (second != "<missing>")
        QVERIFY(writeBytes(dir.filePath("b"), second));
    QCOMPARE(filesEqual(dir.filePath("a"), dir.filePath("b")), equal);
}

void TestTransfers::download_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("success") << 0;
    QTest::newRow("device gone") << 74;
}

void TestTransfers::download()
{
    QFETCH(int, code);
    RecordingTool tool;
    QVERIFY(tool.install(code));

    MessageCapture log;
    const QString image = tool.dir.filePath("firmware.bin");
    // The image is never created here: the fake tool records its path without opening it. The
    // tool's exit code must come back unchanged, 74 as well as 0.
    QCOMPARE(downloadFirmware(tool.tool, image, "3574364C3034").exitCode, code);
    QCOMPARE(recordedArguments(tool.args),
             (QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", image, "-S", "3574364C3034"}));
}

// Without a serial the tool would write whatever single device it finds: no run at all.
void TestTransfers::downloadWithoutSerialIsRefused()
{
    RecordingTool tool;
    QVERIFY(tool.install(0));

    MessageCapture log;
    const DfuResult result = downloadFirmware(tool.tool, tool.dir.filePath("firmware.bin"), QString());
    // The installed tool would exit with 0, so a nonzero code can only come from the refusal.
    // Callers that look at exitCode alone thus see a failure too.
    QVERIFY(!result.started);
    QVERIFY(result.exitCode != 0);
    QVERIFY(!QFile::exists(tool.args));
    QCOMPARE(log.count("Download refused"), 1);
}

void TestTransfers::uploadArguments()
{
    RecordingTool tool;
    QVERIFY(tool.install(0));

    MessageCapture log;
    const QString target = tool.dir.filePath("uploaded_FW.bin");
    // Unlike a download, an upload without a serial does run, just without -S. The length follows
    // the address after a colon, so 5 gives "0x08000000:5".
    QCOMPARE(uploadFirmware(tool.tool, target, 5), 0);
    QCOMPARE(recordedArguments(tool.args), (QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:5", "-U", target}));
    QCOMPARE(uploadFirmware(tool.tool, target, 625900, "3574364C3034"), 0);
    QCOMPARE(recordedArguments(tool.args),
             (QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:625900", "-U", target, "-S", "3574364C3034"}));
}

void TestTransfers::uploadAndCompare_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("device"); // what the fake device sends back; "<none>": writes nothing
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("staleReadBack"); // a read-back identical to the image is left from before
    QTest::addColumn<bool>("toolRuns");
    QTest::addColumn<bool>("matches");

    // The zero bytes make the comparison cover binary data; text handling that stops at a zero
    // would miss the changed last byte.
    const QByteArray image =
        QByteArray::fromHex("0000022001040008") + "image with an info block" + QByteArray::fromHex("00ff01");
    QByteArray corrupted = image;
    corrupted[corrupted.size() - 1] = '\x02';

    QTest::newRow("device holds the image") << image << image << 0 << false << true << true;
    QTest::newRow("last byte differs") << image << corrupted << 0 << false << true << false;
    QTest::newRow("read-back shorter") << image << image.left(image.size() - 1) << 0 << false << true << false;
    // The read-back is identical here, yet the failing exit code alone must make the result false.
    QTest::newRow("tool fails") << image << image << 74 << false << true << false;
    QTest::newRow("empty image runs no tool") << QByteArray() << QByteArray("x") << 0 << false << false << false;
    // The tool succeeds but writes nothing, so a leftover file that wasn't removed first would
    // compare as equal.
    QTest::newRow("stale read-back is not compared") << image << QByteArray("<none>") << 0 << true << true << false;
}

void TestTransfers::uploadAndCompare()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, device);
    QFETCH(int, code);
    QFETCH(bool, staleReadBack);
    QFETCH(bool, toolRuns);
    QFETCH(bool, matches);

    RecordingTool tool;
    QVERIFY(tool.install(code));
    if (device != "<none>")
        QVERIFY(writeBytes(tool.flash, device));

    const QString imagePath = tool.dir.filePath("firmware.bin");
    const QString target = tool.dir.filePath("uploaded_FW.bin");
    QVERIFY(writeBytes(imagePath, image));
    if (staleReadBack)
        QVERIFY(writeBytes(target, image));

    MessageCapture log;
    // The `::` is needed because the test slot of the same name hides the free function inside
    // this class.
    QCOMPARE(::uploadAndCompare(tool.tool, imagePath, target), matches);
    QCOMPARE(QFile::exists(tool.args), toolRuns);
    if (toolRuns) {
        // Index 5 is the value after -s. The 35-byte image must give "0x08000000:35", so the
        // length read back comes from the image file.
        QCOMPARE(recordedArguments(tool.args).at(5), QStringLiteral("0x08000000:%1").arg(image.size()));
        // Only a failing tool logs this text; a mere mismatch in content does not.
        QCOMPARE(log.count("Exit with"), code == 0 ? 0 : 1);
    } else {
        QCOMPARE(log.messages(), QStringList());
    }
    // The fake wrote no file in this row, so the target is gone only if the old read-back was
    // deleted.
    if (staleReadBack)
        QVERIFY(!QFile::exists(target));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
