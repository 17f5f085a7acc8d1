/*
 * Checks how a device record starts, clears, prints and is judged against a wanted product code
 * and revision. The helper device() builds records without parsing, and the data functions pair
 * them with expected results for the test function of the same name. Log output is compared
 * through a message capture, while the judgements also run with standard output redirected to a
 * file to show that they print nothing. That redirection must end before the results are compared.
 */
#include "info/deviceinfo.h"
#include "support/messagecapture.h"

#include "fwimage/firmwareimage.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Sends the process's standard output to a temporary file while it lives.
class StdoutCapture
{
public:
    // Flushing first sends text already buffered to the real output, so it is not counted as
    // captured. If the file cannot be opened or dup() fails, m_saved stays -1 and nothing is
    // redirected.
    StdoutCapture()
    {
        if (!m_file.open())
            return;
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_saved >= 0)
            ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    bool isActive() const { return m_saved >= 0; }

    // What reached the file so far, without flushing stdout first: text still in the
    // buffer does not count.
    QByteArray finish()
    {
        // A second handle opened by name reads from position 0. The redirected descriptor shares
        // its position with m_file, which the writes have moved to the end.
        QFile reader(m_file.fileName());
        const QByteArray text = reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
        restore();
        return text;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        // The flush must come before dup2(), or text still buffered would come out later on the
        // real output.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        // Resetting to -1 turns a second call into a no-op, as when the destructor runs after
        // finish().
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// The product code and revision that judgements() asks for; rows count as matching or differing
// relative to these two.
const quint8 T = 140;
const QString R = QStringLiteral("2.14.0");

// The same code goes into device_type and the OTP product, so the two agree in these records. The
// fw part stays at its default.
DeviceInfo device(bool valid, int type, const QString &revision, bool blank = false)
{
    DeviceInfo d;
    d.valid = valid;
    d.device_type = quint8(type);
    d.otp.product = ProductInfo(quint8(type));
    d.otp.blank = blank;
    d.FW_revision = revision;
    return d;
}

} // namespace

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void textForm_data();
    void textForm();
    void debugStream();
    void judgements_data();
    void judgements();
};

void TestDeviceInfo::defaults()
{
    DeviceInfo d;
    QVERIFY(!d.valid);
    QVERIFY(d.FW_revision.isEmpty());
    QCOMPARE(d.otp.product, ProductInfo());
    QVERIFY(!d.otp.valid);
    QVERIFY(!d.otp.blank);
    for (quint8 byte : d.otp.data)
        QCOMPARE(int(byte), 0);
    QVERIFY(!d.fw.valid);
    QCOMPARE(int(d.device_type), 0);

    {
        MessageCapture quiet;
        d = device(true, 140, R);
        // The low byte of the product word is the code: 0x8C is 140. Filling the parts first makes
        // the checks after clear() meaningful, since a clear() that did nothing would fail them.
        d.otp = OTP_Info::fromBytes(fwimage::otpBlock(0, 0xFFFFFF8Cu));
        d.fw = FW_Info::fromBytes(fwimage::fwInfoBlock(0xFFFFFF8Cu, "N", "2.14.0", {}));
    }
    QVERIFY(d.fw.valid);
    d.clear();
    QVERIFY(!d.valid);
    QVERIFY(d.FW_revision.isEmpty());
    QVERIFY(!d.otp.valid);
    QCOMPARE(d.otp.product, ProductInfo());
    QVERIFY(!d.fw.valid);
    QCOMPARE(d.fw.product, ProductInfo());
    QCOMPARE(int(d.device_type), 0);
}

void TestDeviceInfo::textForm_data()
{
    QTest::addColumn<DeviceInfo>("record");
    QTest::addColumn<QString>("text");

    QTest::newRow("default") << DeviceInfo() << "Device identity:\nnot valid";
    // The valid flag alone decides: set fields do not show, and this short form has no closing
    // newline, unlike the valid one.
    QTest::newRow("not valid, fields set") << device(false, 140, R) << "Device identity:\nnot valid";
    QTest::newRow("valid 140") << device(true, 140, R)
                               << "Device identity:\n\tProduct code:\t140\n\tFirmware version:\t2.14.0\n";
    QTest::newRow("valid blank") << device(true, 0, QString(), true)
                                 << "Device identity:\n\tProduct code:\t0\n\tFirmware version:\t\n";
}

void TestDeviceInfo::textForm()
{
    QFETCH(DeviceInfo, record);
    QFETCH(QString, text);
    QCOMPARE(record.toString(), text);
}

void TestDeviceInfo::debugStream()
{
    MessageCapture capture;
    // The record's text ends in a newline, then the stream adds its usual space and quotes the
    // string, giving "\n \"x\"". With nospace() below, nothing is added around the text.
    qDebug() << device(true, 43, QStringLiteral("1.0")) << QStringLiteral("x");
    qDebug().nospace() << "<" << DeviceInfo() << ">";
    QCOMPARE(capture.messages(),
             QStringList({QStringLiteral("Device identity:\n\tProduct code:\t43\n\tFirmware version:\t1.0\n \"x\""),
                          QStringLiteral("<Device identity:\nnot valid>")}));
}

void TestDeviceInfo::judgements_data()
{
    QTest::addColumn<DeviceInfo>("record");
    QTest::addColumn<bool>("hasValidType");
    QTest::addColumn<bool>("productMismatch");
    QTest::addColumn<bool>("revisionDiffers");
    QTest::addColumn<bool>("revisionMatches");
    QTest::addColumn<bool>("otpBlank");

    QTest::newRow("140, desired revision") << device(true, 140, R) << true << false << false << true << false;
    QTest::newRow("140, other revision") << device(true, 140, QStringLiteral("2.13.9")) << true << false << true
                                         << false << false;
    // An empty revision counts as different, not as unknown. The comparison is also exact, so the
    // trailing blank in the next row makes a difference too.
    QTest::newRow("140, empty revision") << device(true, 140, QString()) << true << false << true << false << false;
    QTest::newRow("140, revision with a trailing blank")
        << device(true, 140, QStringLiteral("2.14.0 ")) << true << false << true << false << false;
    // With the wrong product both revision answers are false, even if the revision is the desired
    // one, as in the next row. They are therefore not opposites of each other.
    QTest::newRow("type 0") << device(true, 0, QString()) << false << true << false << false << false;
    QTest::newRow("type 43, desired revision") << device(true, 43, R) << false << true << false << false << false;
    QTest::newRow("blank OTP") << device(true, 0, QString(), true) << false << true << false << false << true;
    QTest::newRow("not valid, 140, desired revision")
        << device(false, 140, R) << false << false << false << false << false;
    QTest::newRow("default") << DeviceInfo() << false << false << false << false << false;
    // Only the blank answer ignores the valid flag; the other four are false for a record that is
    // not valid.
    QTest::newRow("not valid, blank flag")
        << device(false, 0, QString(), true) << false << false << false << false << true;
}

void TestDeviceInfo::judgements()
{
    QFETCH(DeviceInfo, record);
    QFETCH(bool, hasValidType);
    QFETCH(bool, productMismatch);
    QFETCH(bool, revisionDiffers);
    QFETCH(bool, revisionMatches);
    QFETCH(bool, otpBlank);

    StdoutCapture out;
    QVERIFY(out.isActive());
    const bool has = device_has_valid_type(record, T);
    const bool mismatch = device_product_mismatch(record, T);
    const bool differs = device_revision_differs(record, T, R);
    const bool matches = device_revision_matches(record, T, R);
    const bool blank = device_otp_blank(record);
    // finish() does not flush, so without this call printed text would still sit in the buffer and
    // the final check could pass wrongly.
    std::fflush(stdout);
    const QByteArray written = out.finish();

    // Comparisons start only after finish() has restored the output, because a failed check
    // reports to standard output by default and would otherwise land in the temporary file.
    QCOMPARE(has, hasValidType);
    QCOMPARE(mismatch, productMismatch);
    QCOMPARE(differs, revisionDiffers);
    QCOMPARE(matches, revisionMatches);
    QCOMPARE(blank, otpBlank);
    // Pure judgements: nothing on standard output, where no log reader sees it.
    QCOMPARE(written, QByteArray());
}

QTEST_APPLESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
