// Bytes read from a device or a file can be anything: the parsers must give one of their
// outcomes for every input, never read past the end, and keep their invariants. Seeded
// random inputs with the markers planted at awkward places; the same seed every run.

#include "info/fw_info.h"
#include "info/otp_info.h"
#include "info/productinfo.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

namespace {

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) { }

void plant(QByteArray &data, int position, quint32 marker)
{
    if (position < 0 || position + 4 > data.size())
        return;
    qToLittleEndian<quint32>(marker, reinterpret_cast<uchar *>(data.data()) + position);
}

// Random bytes of a random length, with OTP and FW markers planted near aligned slots,
// near each other and near the end of the data.
QByteArray randomInput(QRandomGenerator &random)
{
    const int size = random.bounded(0, 2200);
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(random.bounded(0, 256));
    const int markers = random.bounded(0, 4);
    for (int m = 0; m < markers && size > 0; ++m) {
        const int where = random.bounded(0, 3) == 0 ? size - random.bounded(1, 20) : random.bounded(0, size);
        const int aligned = random.bounded(0, 2) ? where - where % 16 : where;
        switch (random.bounded(0, 3)) {
        case 0:
            plant(data, aligned, 0x01234711u);
            break;
        case 1:
            plant(data, where, 0x01234712u);
            plant(data, where + 72 + 64 * random.bounded(-1, 5) + random.bounded(-1, 2), 0x01234713u);
            break;
        default:
            plant(data, where, 0x01234713u);
            break;
        }
    }
    return data;
}

} // namespace

class TestParserRobustness : public QObject
{
    Q_OBJECT

private slots:
    void randomInputsKeepInvariants();
};

void TestParserRobustness::randomInputsKeepInvariants()
{
    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    QRandomGenerator random(20261217u);
    int validOtp = 0;
    int validFw = 0;
    for (int round = 0; round < 20000; ++round) {
        const QByteArray data = randomInput(random);

        const OTP_Info otp = OTP_Info::fromBytes(data);
        QVERIFY(!(otp.valid && otp.blank));
        if (otp.valid) {
            ++validOtp;
            QVERIFY(product_code_is_known(otp.product.type));
            QVERIFY(data.contains(QByteArray::fromHex("11472301")));
        }
        if (otp.blank)
            QVERIFY(data.count(char(0xFF)) == data.size());

        const FW_Info fw = FW_Info::fromBytes(data);
        if (fw.valid) {
            ++validFw;
            const int begin = data.indexOf(QByteArray::fromHex("12472301"));
            const int end = data.indexOf(QByteArray::fromHex("13472301"));
            QVERIFY(begin >= 0 && begin <= 1948);
            QVERIFY(end >= begin + 72 && end <= 1948);
            QCOMPARE((end - begin - 72) % 64, 0);
            QVERIFY(fw.name.size() <= 31 && fw.revision.size() <= 31);
            QVERIFY(fw.details.size() <= (end - begin - 72) / 64);
        } else {
            QVERIFY(fw.details.isEmpty() && fw.name.isEmpty() && fw.revision.isEmpty());
        }
        // The text forms are total too.
        QVERIFY(!otp.toString().isEmpty());
        QVERIFY(!fw.toString().isEmpty());
    }
    qInstallMessageHandler(previous);
    // The planted markers must have reached both parsers' accepting paths.
    QVERIFY(validOtp > 0);
    QVERIFY(validFw > 0);
}

QTEST_GUILESS_MAIN(TestParserRobustness)
#include "tst_parserrobustness.moc"
