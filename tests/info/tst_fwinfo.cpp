/*
 * Checks how firmware information is found in a byte array, turned into a record and printed. Most
 * input is built in memory: block() makes one information block, and placed() sets it at a chosen
 * offset among zero bytes. The rows then move, cut or damage the markers and texts, and give the
 * expected record together with the exact log messages. Other tests read the same data from files,
 * from the embedded resource and from a working folder, where the resource must be extracted
 * before it can be read.
 */
#include "info/fw_info.h"
#include "support/messagecapture.h"

#include "base/workfiles.h"
#include "fwimage/firmwareimage.h"

#include <QTemporaryDir>
#include <QtTest>

using Details = FW_Info::DetailList;

namespace {

// Written in the order the bytes have in the data, so indexOf() can search for them directly.
const QByteArray beginMarker = QByteArray::fromHex("12472301");
const QByteArray endMarker = QByteArray::fromHex("13472301");

// `size` zero bytes with `part` written at `offset`, cut at the end.
QByteArray placed(int size, int offset, const QByteArray &part)
{
    // The replaced and the inserted part have equal length, so the result keeps exactly `size`
    // bytes. The offset must not exceed the size.
    QByteArray data(size, '\0');
    data.replace(offset, qMin(part.size(), size - offset), part.left(size - offset));
    return data;
}

// Without details the block is 76 bytes: the end marker starts 72 bytes after the begin marker and
// takes 4 more. Each detail pair adds 64 bytes between them, 32 for the key and 32 for the value.
// The default product word ends in 0x8C, which is code 140.
QByteArray block(const QByteArray &name = "N", const QByteArray &revision = "1.0",
                 const fwimage::DetailList &details = {}, quint32 productWord = 0xFFFFFF8Cu)
{
    return fwimage::fwInfoBlock(productWord, name, revision, details);
}

// Decodes as Latin-1, the encoding the parser is expected to use, so the lists compare equal also
// for bytes above 127.
Details toDetails(const fwimage::DetailList &list)
{
    Details details;
    for (const auto &pair : list)
        details.append(qMakePair(QString::fromLatin1(pair.first), QString::fromLatin1(pair.second)));
    return details;
}

// Keys and values print in columns 31 wide, the longest text a 32-byte field can hold with its
// closing zero. The text must not be longer than that.
QString padded(const QString &text)
{
    return text + QString(31 - text.size(), QLatin1Char(' '));
}

} // namespace

class TestFwInfo : public QObject
{
    Q_OBJECT

private slots:
    void carriedImage();
    void fromBytes_data();
    void fromBytes();
    void failedParseIsDefault();
    void textForm_data();
    void textForm();
    void debugStream();
    void fromFile();
    void carriedImageRecord();
};

void TestFwInfo::carriedImage()
{
    QFile file(QStringLiteral(":resources/firmware.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    // With four detail pairs the end marker lies at 428 + 72 + 4 * 64 = 756, well inside the
    // 2048-byte head parsed at the end of this test.
    QCOMPARE(image.indexOf(beginMarker), 428);

    MessageCapture capture;
    const FW_Info info = FW_Info::fromBytes(image);
    QVERIFY(info.valid);
    QCOMPARE(int(info.product.type), 140);
    QCOMPARE(info.product, ProductInfo::fromWord(0xFFFFFF8Cu));
    QCOMPARE(info.name, QStringLiteral("R20 main firmware"));
    QCOMPARE(info.revision, QStringLiteral("2.14.0"));
    QCOMPARE(info.details.size(), 4);
    QCOMPARE(info.details, toDetails(fwimage::FirmwareImageSpec::defaultDetails()));
    QVERIFY(capture.messages().isEmpty());

    // The first 2048 bytes, as uploaded from a device's flash, hold the same record.
    const FW_Info head = FW_Info::fromBytes(image.left(2048));
    QCOMPARE(head.toString(), info.toString());
}

void TestFwInfo::fromBytes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<Details>("details");
    QTest::addColumn<QStringList>("messages");

    const fwimage::DetailList four = fwimage::FirmwareImageSpec::defaultDetails();
    QTest::newRow("generated image") << fwimage::firmwareImage(fwimage::FirmwareImageSpec()) << true << 140
                                     << "R20 main firmware"
                                     << "2.14.0" << toDetails(four) << QStringList();
    // Keeping 60 of the block's 76 bytes drops the end marker, which starts at byte 72. The
    // message reports the missing marker as -1.
    QTest::newRow("begin marker, no end marker")
        << placed(600, 100, block().left(60)) << false << 0 << ""
        << "" << Details() << QStringList{QStringLiteral("index_beg =  100 index_end =  -1")};
    QTest::newRow("end marker, no begin marker")
        << placed(600, 200, endMarker) << false << 0 << ""
        << "" << Details() << QStringList{QStringLiteral("index_beg =  -1 index_end =  200")};
    QTest::newRow("no markers") << QByteArray(2048, '\0') << false << 0 << ""
                                << "" << Details() << QStringList{QStringLiteral("index_beg =  -1 index_end =  -1")};
    QTest::newRow("empty data") << QByteArray() << false << 0 << ""
                                << "" << Details() << QStringList{QStringLiteral("index_beg =  -1 index_end =  -1")};
    // Both markers are present here, yet the block is refused without a message, unlike the rows
    // above where a marker is missing.
    QTest::newRow("begin marker at 1949") << placed(2100, 1949, block()) << false << 0 << ""
                                          << "" << Details() << QStringList();
    // The end marker may start at 1948 at the latest. A block at 1877 puts it at 1877 + 72 = 1949
    // and fails; in the next row, 1876 + 72 = 1948 still passes.
    QTest::newRow("end marker at 1949") << placed(2048, 1877, block()) << false << 0 << ""
                                        << "" << Details() << QStringList();
    QTest::newRow("end marker at 1948") << placed(2048, 1876, block()) << true << 140 << "N"
                                        << "1.0" << Details() << QStringList();
    // The smallest complete block: no pairs, and no byte after the end marker. It shows that the
    // parser needs nothing behind the marker.
    QTest::newRow("72-byte gap, data ends with the marker") << block("Main", "3.0") << true << 140 << "Main"
                                                            << "3.0" << Details() << QStringList();
    // The fixed part takes 72 bytes, so 173 - 100 - 72 leaves 1 byte for pairs. That cannot hold a
    // 64-byte pair, and the whole block is refused.
    QTest::newRow("73-byte gap") << placed(300, 173, endMarker).replace(100, 4, beginMarker) << false << 0 << ""
                                 << "" << Details()
                                 << QStringList{
                                        QStringLiteral("index_beg =  100 index_end =  173 nr_of_pair_bytes = 1")};
    // The end marker written at 100 is found before the block's own one at 372, so the pair bytes
    // come to 100 - 300 - 72 = -272. The parser does not go on to look for a later end marker.
    QTest::newRow("end marker before begin marker")
        << placed(600, 300, block()).replace(100, 4, endMarker) << false << 0 << ""
        << "" << Details() << QStringList{QStringLiteral("index_beg =  300 index_end =  100 nr_of_pair_bytes = -272")};
    // An empty key or value stops the reading of pairs: k3 and k4 are complete but are dropped
    // with k2. The record itself stays valid.
    QTest::newRow("empty value ends the pairs")
        << placed(2048, 428, block("N", "1.0", {{"k1", "v1"}, {"k2", ""}, {"k3", "v3"}, {"k4", "v4"}})) << true << 140
        << "N"
        << "1.0" << Details{qMakePair(QStringLiteral("k1"), QStringLiteral("v1"))} << QStringList();
    QTest::newRow("empty key ends the pairs")
        << placed(2048, 0, block("N", "1.0", {{"", "v1"}, {"k2", "v2"}})) << true << 140 << "N"
        << "1.0" << Details() << QStringList();
    // A 32-byte key fills its field and leaves no room for a zero. Such a text reads as empty, and
    // an empty key ends the list, so only k1 remains.
    QTest::newRow("32-byte key ends the pairs")
        << placed(2048, 0, block("N", "1.0", {{"k1", "v1"}, {QByteArray(32, 'k'), "v2"}})) << true << 140 << "N"
        << "1.0" << Details{qMakePair(QStringLiteral("k1"), QStringLiteral("v1"))} << QStringList();
    // 31 characters plus the closing zero fill a field exactly, which makes this the longest text
    // that can be read.
    const QByteArray text31(31, 'n');
    QTest::newRow("31-byte texts read whole")
        << placed(2048, 0, block(text31, text31, {{text31, text31}})) << true << 140 << QString(text31)
        << QString(text31) << Details{qMakePair(QString(text31), QString(text31))} << QStringList();
    const QByteArray text32(32, 'r');
    QTest::newRow("32-byte texts without a zero are empty")
        << placed(2048, 0, block(text32, text32)) << true << 140 << ""
        << "" << Details() << QStringList();
    // The explicit lengths keep the bytes after the zero, where a plain C string would stop. The
    // second literal is split because "\02" would be read as one octal escape.
    QTest::newRow("bytes after the zero ignored") << placed(2048, 0,
                                                            block(QByteArray("abc\0xyz", 7),
                                                                  QByteArray("1\0"
                                                                             "2",
                                                                             3)))
                                                  << true << 140 << "abc"
                                                  << "1" << Details() << QStringList();
    // The literal is split after \xb5 because a hex escape takes in all hex digits that follow,
    // and the 1 would become part of it.
    QTest::newRow("Latin-1 text") << placed(2048, 0,
                                            block("Caf\xe9",
                                                  "\xb5"
                                                  "1"))
                                  << true << 140 << QStringLiteral("Caf\u00e9")
                                  << QStringLiteral("\u00b5"
                                                    "1")
                                  << Details() << QStringList();
    // A code that is not listed becomes type 254, but the firmware record stays valid and nothing
    // is logged.
    QTest::newRow("unlisted product code") << placed(2048, 0, block("N", "1.0", {}, 0x00000007u)) << true << 254 << "N"
                                           << "1.0" << Details() << QStringList();
    // The replacement covers 72 + 4 bytes, one whole block without details, so the second block
    // stays at 600 and both are complete.
    QTest::newRow("first of two blocks counts")
        << placed(2048, 600, block("second", "2")).replace(0, 72 + 4, block("first", "1")) << true << 140 << "first"
        << "1" << Details() << QStringList();
    QTest::newRow("short data, begin marker at its end")
        << placed(12, 8, beginMarker) << false << 0 << ""
        << "" << Details() << QStringList{QStringLiteral("index_beg =  8 index_end =  -1")};
    // The block starts at 428 and its end marker would be at 756, so an image of 500 bytes keeps
    // only the begin marker.
    fwimage::FirmwareImageSpec cut;
    cut.size = 500;
    QTest::newRow("block cut by the data's end")
        << fwimage::firmwareImage(cut) << false << 0 << ""
        << "" << Details() << QStringList{QStringLiteral("index_beg =  428 index_end =  -1")};
}

void TestFwInfo::fromBytes()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, revision);
    QFETCH(Details, details);
    QFETCH(QStringList, messages);

    MessageCapture capture;
    const FW_Info info = FW_Info::fromBytes(data);
    QCOMPARE(info.valid, valid);
    QCOMPARE(int(info.product.type), type);
    QCOMPARE(info.name, name);
    QCOMPARE(info.revision, revision);
    QCOMPARE(info.details, details);
    // Comparing the debug messages and then the messages of all types with the same list shows
    // that nothing was logged at another level.
    QCOMPARE(capture.messages(QtDebugMsg), messages);
    QCOMPARE(capture.messages(), messages);
}

void TestFwInfo::failedParseIsDefault()
{
    MessageCapture quiet;
    // The same 73-byte gap as in fromBytes_data(). Both markers are found before the block is
    // refused, so this shows that a late failure leaves no half-filled record.
    const FW_Info failed = FW_Info::fromBytes(placed(300, 173, endMarker).replace(100, 4, beginMarker));
    QVERIFY(!failed.valid);
    QCOMPARE(failed.product, ProductInfo());
    QVERIFY(failed.name.isNull() || failed.name.isEmpty());
    QVERIFY(failed.revision.isEmpty());
    QVERIFY(failed.details.isEmpty());
    QCOMPARE(failed.toString(), FW_Info().toString());
}

void TestFwInfo::textForm_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    QTest::newRow("invalid") << QByteArray(100, '\0') << QStringLiteral("FW info:\n\tInvalid");
    // The default word has 0xFF in its three upper bytes, and then no byte list follows the code.
    // With no pairs, the text ends right after "Details:".
    QTest::newRow("no details") << block("R20 main firmware", "2.14.0")
                                << QStringLiteral(
                                       "FW info:\n  Type: product R20 or R20X (code 140)\n  Name: R20 main firmware\n"
                                       "  Rev.: 2.14.0\n  Details:");
    // The word 0x0102032B is stored low byte first, so it prints as 2b 03 02 01, and 0x2B is code
    // 43. The blanks fill each text to 31: "Build date" has 10 characters and needs 21, "1187" has
    // 4 and needs 27.
    QTest::newRow("two details, product bytes")
        << block("N", "1.0", {{"Build date", "2026-11-24 14:02"}, {"Build number", "1187"}}, 0x0102032Bu)
        << QStringLiteral("FW info:\n  Type: product Q4 (code 43) [2b 03 02 01]\n  Name: N\n  Rev.: 1.0\n  Details:")
            + QStringLiteral("\n    Build date") + QString(21, QLatin1Char(' ')) + QStringLiteral(": 2026-11-24 14:02")
            + QString(15, QLatin1Char(' ')) + QStringLiteral("\n    Build number") + QString(19, QLatin1Char(' '))
            + QStringLiteral(": 1187") + QString(27, QLatin1Char(' '));
    // At the full width of 31 no blanks are added, so the colon follows the key directly.
    const QString key31(31, QLatin1Char('k'));
    const QString value31(31, QLatin1Char('v'));
    QTest::newRow("31-character pair, no padding")
        << block("", "", {{key31.toLatin1(), value31.toLatin1()}})
        << QStringLiteral("FW info:\n  Type: product R20 or R20X (code 140)\n  Name: \n  Rev.: \n  Details:\n    ")
            + key31 + QStringLiteral(": ") + value31;
}

void TestFwInfo::textForm()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);

    MessageCapture quiet;
    QCOMPARE(FW_Info::fromBytes(data).toString(), text);
}

void TestFwInfo::debugStream()
{
    FW_Info info;
    {
        // The inner scope ends this capture before the next one starts, so the two never overlap.
        MessageCapture quiet;
        info = FW_Info::fromBytes(block("N", "1.0", {{"k", "v"}}));
    }
    QVERIFY(info.valid);
    MessageCapture capture;
    // A debug stream delivers its message when the temporary is destroyed at the end of the
    // statement, so each of these statements yields one entry.
    qDebug() << info << QStringLiteral("x");
    qDebug().nospace() << "<" << FW_Info() << ">";
    QCOMPARE(
        capture.messages(),
        QStringList({QStringLiteral(
                         "FW info:\n  Type: product R20 or R20X (code 140)\n  Name: N\n  Rev.: 1.0\n  Details:\n    ")
                         + padded(QStringLiteral("k")) + QStringLiteral(": ") + padded(QStringLiteral("v"))
                         + QStringLiteral(" \"x\""),
                     QStringLiteral("<FW info:\n\tInvalid>")}));
}

void TestFwInfo::fromFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    MessageCapture capture;
    // A file that cannot be opened gives an invalid record and no message, whereas empty data
    // passed to fromBytes() is logged.
    const FW_Info missing = FW_Info::fromFile(dir.filePath(QStringLiteral("absent.bin")));
    QVERIFY(!missing.valid);
    QVERIFY(capture.messages().isEmpty());

    const QString path = dir.filePath(QStringLiteral("uploaded_FW_info.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fwimage::firmwareImage(fwimage::FirmwareImageSpec()).left(2048));
    // Closing writes out the buffered bytes, so fromFile() sees the whole content when it opens
    // the path itself.
    file.close();
    const FW_Info read = FW_Info::fromFile(path);
    QVERIFY(read.valid);
    QCOMPARE(read.revision, QStringLiteral("2.14.0"));
    QCOMPARE(read.details.size(), 4);
}

// The image the program carries, as start-up reads it from the working folder.
void TestFwInfo::carriedImageRecord()
{
    WorkingDirectory workDir;
    QVERIFY(workDir.create());
    // The folder must exist before extraction, and the extraction must succeed before the file is
    // read below; QVERIFY leaves the test at the first step that fails.
    QVERIFY(extractResources(workDir, {firmware_bin}, true));

    const FW_Info carried = FW_Info::fromFile(workFilePath(workDir.path(), firmwareBinName));
    QVERIFY(carried.valid);
    QCOMPARE(int(carried.product.type), 140);
    QCOMPARE(carried.revision, QStringLiteral("2.14.0"));
    QCOMPARE(carried.details.size(), 4);
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestFwInfo)
#include "tst_fwinfo.moc"
