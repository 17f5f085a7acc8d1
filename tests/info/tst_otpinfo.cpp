/*
 * Checks how a one-time-programmable block is searched for its product record, and how the result
 * is judged, printed and read from a file. Records take 16 bytes at offsets that are multiples of
 * 16: the marker, the product word and 8 data bytes. The last marker in the first 512 bytes
 * decides, even if its record turns out to be unusable. Test blocks start as erased 0xFF bytes or
 * as generated blocks, and withRecord() writes further records into them before the parser sees
 * them.
 */
#include "info/otp_info.h"
#include "support/messagecapture.h"

#include "fwimage/firmwareimage.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray marker = QByteArray::fromHex("11472301");
// Expected for the codes 0x00 and 0xFF, which mean that no product was ever written; other
// unusable codes get a message with the product text.
const QString notUsed = QStringLiteral("Device not used, has invalid info in its OTP info.");

// The block with a complete record written at offset.
QByteArray withRecord(QByteArray block, int offset, quint32 productWord, const QByteArray &data8 = QByteArray(8, '\0'))
{
    // The generated block has its record at offset 0, so its first 16 bytes are exactly one
    // record. The target must reach at least to offset + 16 to keep its length.
    const QByteArray record = fwimage::otpBlock(0, productWord, data8).left(16);
    block.replace(offset, 16, record);
    return block;
}

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

} // namespace

class TestOtpInfo : public QObject
{
    Q_OBJECT

private slots:
    void fromBytes_data();
    void fromBytes();
    void recordData();
    void everyPrefixOfARecord();
    void textForm_data();
    void textForm();
    void fromFile();
    void debugStream();
};

void TestOtpInfo::fromBytes_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("blank");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("rawType");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("512 x 0xFF") << erased(512) << false << true << 0 << 0 << QStringList();
    // Blank means that no byte differs from 0xFF, which also holds for a block without bytes.
    QTest::newRow("empty") << QByteArray() << false << true << 0 << 0 << QStringList();
    QTest::newRow("one 0xFF byte") << erased(1) << false << true << 0 << 0 << QStringList();
    QTest::newRow("record at 0, code 140")
        << fwimage::otpBlock(0, 0xFFFFFF8Cu) << true << false << 140 << 140 << QStringList();
    // Records are superseded by writing another one further on: the one at 48 replaces the one at
    // 32, so 0x2B, code 43, is the result.
    QTest::newRow("later record wins") << withRecord(fwimage::otpBlock(32, 0xFFFFFF8Cu), 48, 0xFFFFFF2Bu) << true
                                       << false << 43 << 43 << QStringList();
    // The search does not fall back to the usable record at 0 once a later one is found.
    QTest::newRow("later record wins even when unusable")
        << withRecord(fwimage::otpBlock(0, 0xFFFFFF8Cu), 16, 0xFFFFFFFFu) << false << false << 255 << 255
        << QStringList{notUsed};
    // 100 is not a multiple of 16, so the last marker found does not start a record. It still
    // hides the good record at 0, and the block yields nothing.
    QByteArray misaligned = fwimage::otpBlock(0, 0xFFFFFF8Cu);
    misaligned.replace(100, 4, marker);
    QTest::newRow("misaligned last marker") << misaligned << false << false << 0 << 0 << QStringList();
    QTest::newRow("no marker, zero bytes") << QByteArray(512, '\0') << false << false << 0 << 0 << QStringList();
    QByteArray noise = erased(512);
    // 0x11 is also the first byte of the marker; alone it does not make a record, but it is enough
    // to make the block no longer blank.
    noise[200] = 0x11;
    QTest::newRow("no marker, one programmed byte") << noise << false << false << 0 << 0 << QStringList();
    // 0x23 is 35 in decimal, yet both the type and the raw type come out as 43, so the stored
    // value cannot be told from the result.
    QTest::newRow("code 0x23 read as 43")
        << fwimage::otpBlock(0, 0xFFFFFF23u) << true << false << 43 << 43 << QStringList();
    QTest::newRow("code 0xFF") << fwimage::otpBlock(0, 0xFFFFFFFFu) << false << false << 255 << 255
                               << QStringList{notUsed};
    QTest::newRow("code 0x00") << fwimage::otpBlock(0, 0xFFFFFF00u) << false << false << 0 << 0 << QStringList{notUsed};
    // The type is reset to 0 and only raw_type keeps the 7. The message still names code 254,
    // because it shows the product as it was before the reset.
    QTest::newRow("unlisted code 7")
        << fwimage::otpBlock(0, 0xFFFFFF07u) << false << false << 0 << 7
        << QStringList{
               QStringLiteral("Unknown device type according to OTP info,  product unknown (code 254) [07 ff ff ff]")};
    QTest::newRow("code 254")
        << fwimage::otpBlock(0, 0xFFFFFFFEu) << false << false << 0 << 254
        << QStringList{
               QStringLiteral("Unknown device type according to OTP info,  product unknown (code 254) [fe ff ff ff]")};
    // 496 + 16 = 512, so this is the last place where a whole record fits.
    QTest::newRow("last slot 496") << fwimage::otpBlock(496, 0x0102038Cu) << true << false << 140 << 140
                                   << QStringList();
    // The record is complete and aligned but starts after the first 512 bytes, so it is not seen.
    // The block is not blank either.
    QTest::newRow("record at 512 of a longer block")
        << withRecord(erased(528), 512, 0xFFFFFF8Cu) << false << false << 0 << 0 << QStringList();
    QTest::newRow("short block, whole record")
        << withRecord(erased(16), 0, 0xFFFFFF8Cu) << true << false << 140 << 140 << QStringList();
    // Marker and product word are present in these 8 bytes, but a record counts only if its 8 data
    // bytes are there as well.
    QTest::newRow("short block, record cut after the product word")
        << withRecord(erased(32), 0, 0xFFFFFF8Cu).left(8) << false << false << 0 << 0 << QStringList();
    QTest::newRow("short block, marker 4 bytes before the end")
        << withRecord(erased(48), 16, 0xFFFFFF8Cu).left(20) << false << false << 0 << 0 << QStringList();
    QTest::newRow("short block, marker only") << marker << false << false << 0 << 0 << QStringList();
    // The record at 32 would need 48 bytes and the block has 40. Its marker is still the last one,
    // so the whole record at 0 is not used.
    QTest::newRow("short block, cut last record hides a whole one")
        << withRecord(withRecord(erased(64), 0, 0xFFFFFF8Cu), 32, 0xFFFFFF2Bu).left(40) << false << false << 0 << 0
        << QStringList();
}

void TestOtpInfo::fromBytes()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, valid);
    QFETCH(bool, blank);
    QFETCH(int, type);
    QFETCH(int, rawType);
    QFETCH(QStringList, messages);

    MessageCapture capture;
    const OTP_Info info = OTP_Info::fromBytes(block);
    QCOMPARE(info.valid, valid);
    QCOMPARE(info.blank, blank);
    QCOMPARE(int(info.product.type), type);
    QCOMPARE(info.product.raw_type, rawType);
    // Parser messages are expected at info level; the second comparison shows that no other level
    // was used.
    QCOMPARE(capture.messages(QtInfoMsg), messages);
    QCOMPARE(capture.messages(), messages);
}

void TestOtpInfo::recordData()
{
    const QByteArray data8 = QByteArray::fromHex("0102030405060708");
    // The word is stored low byte first: 0x8C is the code, then 0x0C, 0x0B and 0x0A become byte1
    // to byte3.
    const OTP_Info info = OTP_Info::fromBytes(fwimage::otpBlock(64, 0x0A0B0C8Cu, data8));
    QVERIFY(info.valid);
    QCOMPARE(int(info.product.byte1), 0x0C);
    QCOMPARE(int(info.product.byte2), 0x0B);
    QCOMPARE(int(info.product.byte3), 0x0A);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(int(info.data[size_t(i)]), i + 1);

    // An unusable code still keeps its record's bytes.
    const OTP_Info unusable = OTP_Info::fromBytes(fwimage::otpBlock(0, 0xFFFFFFFFu, data8));
    QVERIFY(!unusable.valid);
    QCOMPARE(int(unusable.data[7]), 8);

    // Without a record the data stay zero and the product default.
    const OTP_Info none = OTP_Info::fromBytes(QByteArray(512, '\x22'));
    QCOMPARE(none.product, ProductInfo());
    for (quint8 byte : none.data)
        QCOMPARE(int(byte), 0);
}

void TestOtpInfo::everyPrefixOfARecord()
{
    const QByteArray block = withRecord(erased(32), 0, 0xFFFFFF8Cu);
    MessageCapture capture;
    // Tries each length from 0 to 32. A record needs all of its 16 bytes, so 15 must fail and 16
    // must pass. Only length 0 is blank, since the first byte is already the marker's 0x11.
    for (int length = 0; length <= block.size(); ++length) {
        const OTP_Info info = OTP_Info::fromBytes(block.left(length));
        const bool whole = length >= 16;
        // The length goes into the failure text, because the loop would otherwise not tell which
        // prefix failed.
        QVERIFY2(info.valid == whole, qPrintable(QString::number(length)));
        QCOMPARE(info.blank, length == 0);
        QCOMPARE(int(info.product.type), whole ? 140 : 0);
    }
    QVERIFY(capture.messages().isEmpty());
}

void TestOtpInfo::textForm_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("text");

    QTest::newRow("valid 140") << fwimage::otpBlock(0, 0xFFFFFF8Cu)
                               << "OTP info:\nMarker valid\nProduct: product R20 or R20X (code 140)\n";
    QTest::newRow("valid with bytes") << fwimage::otpBlock(16, 0x0102032Bu)
                                      << "OTP info:\nMarker valid\nProduct: product Q4 (code 43) [2b 03 02 01]\n";
    QTest::newRow("blank") << erased(512) << "OTP info:\nMarker invalid\nProduct: product invalid (code 0)\n";
    // The marker line follows the valid flag, not the mere presence of a marker: this block has
    // one and still prints "Marker invalid". The product shows code 0 because the type was reset.
    QTest::newRow("unlisted 7") << fwimage::otpBlock(0, 0xFFFFFF07u)
                                << "OTP info:\nMarker invalid\nProduct: product invalid (code 0)\n";
    QTest::newRow("code 0xFF") << fwimage::otpBlock(0, 0xFFFFFFFFu)
                               << "OTP info:\nMarker invalid\nProduct: product undefined (code 255)\n";
}

void TestOtpInfo::textForm()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, text);

    MessageCapture quiet;
    QCOMPARE(OTP_Info::fromBytes(block).toString(), text);
}

void TestOtpInfo::fromFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    MessageCapture capture;
    const OTP_Info missing = OTP_Info::fromFile(dir.filePath(QStringLiteral("absent.bin")));
    QVERIFY(!missing.valid);
    // A file that cannot be opened is not reported as blank, so a failed read cannot be mistaken
    // for an unused device. The existing but empty file at the end of this test is blank.
    QVERIFY(!missing.blank);
    QCOMPARE(missing.product, ProductInfo());
    QVERIFY(capture.messages().isEmpty());

    const QString path = dir.filePath(QStringLiteral("uploaded_OTP.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fwimage::otpBlock(48, 0xFFFFFF8Cu));
    file.close();
    const OTP_Info read = OTP_Info::fromFile(path);
    QVERIFY(read.valid);
    QCOMPARE(int(read.product.type), 140);

    // Truncating leaves an existing file of 0 bytes, which opens normally and is parsed as an
    // empty block.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    QVERIFY(OTP_Info::fromFile(path).blank);
}

void TestOtpInfo::debugStream()
{
    MessageCapture capture;
    // A default record prints like a parsed one without a usable product. Its text ends in a
    // newline, so the stream's space comes at the start of the next line.
    qDebug() << OTP_Info() << QStringLiteral("x");
    QCOMPARE(capture.messages(),
             QStringList{QStringLiteral("OTP info:\nMarker invalid\nProduct: product invalid (code 0)\n \"x\"")});
}

QTEST_APPLESS_MAIN(TestOtpInfo)
#include "tst_otpinfo.moc"
