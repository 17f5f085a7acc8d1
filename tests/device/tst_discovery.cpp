// Classifying the tool's device list.
#include "devicetestsupport.h"

#include "device/discovery.h"
#include "device/executiontest.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString serialA = QStringLiteral("3574364C3034");
const QString serialB = QStringLiteral("2068327A4D31");

const char *const altNames[] = {
    "@Device Feature/0xFFFF0000/01*004 e",
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
    "@Option Bytes  /0x1FFFC000/01*016 e",
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
};

QString line(const QString &serial, int index = 0, const QString &ids = QStringLiteral("0483:df11"),
             const QString &release = QStringLiteral("2200"))
{
    return QStringLiteral("Found DFU: [%1] ver=%2, devnum=6, cfg=1, intf=0, path=\"1-1\", alt=%3, "
                          "name=\"%4\", serial=\"%5\"")
        .arg(ids, release)
        .arg(3 - index % 4)
        .arg(QLatin1String(altNames[index % 4]), serial);
}

// The banner, then the given lines, each ended by a line feed.
QString listing(const QStringList &lines)
{
    QString text = expectedDfuUtilBanner;
    for (const QString &l : lines)
        text += l + '\n';
    return text;
}

QStringList device(const QString &serial, int lines = 4)
{
    QStringList result;
    for (int i = 0; i < lines; ++i)
        result << line(serial, i);
    return result;
}

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void listDevices_data();
    void listDevices();
    void busProblem_data();
    void busProblem();
    void onlyOneSerial_data();
    void onlyOneSerial();
};

void TestDiscovery::parse_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("debugLine"); // the line expected as the one debug message, if any

    const QString badSerial = line(QStringLiteral("3574364C30G4"), 2);
    const QString noSerial = QStringLiteral("Found DFU: [0483:df11] ver=2200, devnum=6, cfg=1, intf=0, "
                                            "path=\"1-1\", alt=0, name=\"@Internal Flash\"");

    QTest::newRow("nothing at all") << QString() << int(no_dfu_device) << QStringList() << 0 << QString();
    QTest::newRow("banner only") << listing({}) << int(no_dfu_device) << QStringList() << 0 << QString();
    QTest::newRow("one device") << listing(device(serialA)) << int(one_dfu_device) << QStringList{serialA} << 1
                                << QString();
    QTest::newRow("one device, no banner, no final line feed")
        << device(serialA).join('\n') << int(one_dfu_device) << QStringList{serialA} << 1 << QString();
    QTest::newRow("three lines") << listing(device(serialA, 3)) << int(invalid_dfu_device) << QStringList{serialA} << 1
                                 << QString();
    QTest::newRow("five lines") << listing(device(serialA, 5)) << int(invalid_dfu_device) << QStringList{serialA} << 1
                                << QString();
    QTest::newRow("two devices") << listing(device(serialA) + device(serialB)) << int(multiple_dfu_devices)
                                 << QStringList{serialA, serialB} << 2 << QString();
    QTest::newRow("interleaved A, B, A") << listing(
        {line(serialA, 0), line(serialA, 1), line(serialB, 0), line(serialA, 2)})
                                         << int(multiple_dfu_devices) << QStringList{serialA, serialB, serialA} << 3
                                         << QString();
    QTest::newRow("serials differing in case")
        << listing(device(QStringLiteral("3574364c3034")) + device(serialA)) << int(multiple_dfu_devices)
        << QStringList{QStringLiteral("3574364c3034"), serialA} << 2 << QString();

    QStringList foreign;
    for (int i = 0; i < 4; ++i)
        foreign << line(serialB, i, QStringLiteral("0483:df12"));
    QTest::newRow("other product") << listing(foreign) << int(no_dfu_device) << QStringList() << 0 << QString();
    QStringList oldRelease;
    for (int i = 0; i < 4; ++i)
        oldRelease << line(serialB, i, QStringLiteral("0483:df11"), QStringLiteral("2100"));
    QTest::newRow("other release") << listing(oldRelease) << int(no_dfu_device) << QStringList() << 0 << QString();
    QStringList indented;
    for (const QString &l : device(serialA))
        indented << "  " + l;
    QTest::newRow("leading spaces") << listing(indented) << int(no_dfu_device) << QStringList() << 0 << QString();
    QTest::newRow("foreign lines around one device")
        << listing(QStringList{foreign.first()} + device(serialA) + QStringList{oldRelease.first()})
        << int(one_dfu_device) << QStringList{serialA} << 1 << QString();

    QString crlf = expectedDfuUtilBanner;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    for (const QString &l : device(serialA))
        crlf += l + "\r\n";
    QTest::newRow("carriage returns") << crlf << int(one_dfu_device) << QStringList{serialA} << 1 << QString();

    QTest::newRow("serial with a non-hex digit")
        << listing({badSerial, line(serialA, 1)}) << int(no_dfu_device) << QStringList() << 0 << badSerial;
    QTest::newRow("bad serial after good lines")
        << listing({line(serialA, 0), line(serialA, 1), badSerial, line(serialA, 3)}) << int(no_dfu_device)
        << QStringList{serialA} << 0 << badSerial;
    QTest::newRow("no serial at all") << listing({noSerial}) << int(no_dfu_device) << QStringList() << 0 << noSerial;
}

void TestDiscovery::parse()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(QStringList, serials);
    QFETCH(int, count);
    QFETCH(QString, debugLine);

    MessageCapture log;
    const DfuListing parsed = parseDfuListing(output);
    QCOMPARE(int(parsed.status), status);
    QCOMPARE(parsed.serials, serials);
    QCOMPARE(parsed.count, count);
    // Exactly the listings with a bootloader that cannot be addressed say so.
    QCOMPARE(parsed.unusableSerial, !debugLine.isEmpty());

    const QStringList messages = log.messages();
    if (debugLine.isEmpty()) {
        QCOMPARE(messages, QStringList());
    } else {
        QCOMPARE(messages.size(), 1);
        // Logged as a quoted string.
        QString quoted = debugLine;
        quoted.replace(QLatin1String("\""), QLatin1String("\\\""));
        QCOMPARE(messages.first(), '"' + quoted + '"');
    }

    const DfuDeviceList list = toDfuDeviceList(output);
    QCOMPARE(list.error, status == one_dfu_device ? 0 : 1);
    QCOMPARE(list.serials, serials);
}

void TestDiscovery::listDevices_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: no tool at all
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("serials");

    QByteArray oneDevice;
    for (const QString &l : device(serialA))
        oneDevice += "echo " + shellQuoted(l) + '\n';

    QTest::newRow("one device") << oneDevice << 0 << QStringList{serialA};
    QTest::newRow("no device") << QByteArray("echo 'dfu-util 0.9'") << 1 << QStringList();
    QTest::newRow("tool fails after listing") << oneDevice + "exit 74" << 1 << QStringList();
    QTest::newRow("tool missing") << QByteArray() << 1 << QStringList();
}

void TestDiscovery::listDevices()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QStringList, serials);

    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!body.isEmpty())
        QVERIFY(writeFakeTool(dir.filePath("dfu-util"), body));
    tool.setToolDirectory(dir.path());

    MessageCapture log;
    const DfuDeviceList list = listDfuDevices(tool);
    QCOMPARE(list.error, error);
    QCOMPARE(list.serials, serials);
}

void TestDiscovery::busProblem_data()
{
    const QString serialA = QStringLiteral("3574364C3034");
    const QString serialB = QStringLiteral("3574364C3035");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("problem");
    QTest::newRow("one device") << listing(device(serialA)) << int(DfuBusProblem::none);
    QTest::newRow("two devices") << listing(device(serialA) + device(serialB)) << int(DfuBusProblem::multipleDevices);
    QTest::newRow("serial not hexadecimal")
        << listing({line("3574-364C", 0), line("3574-364C", 1), line("3574-364C", 2), line("3574-364C", 3)})
        << int(DfuBusProblem::unusableSerial);
    QTest::newRow("no serial") << listing({line(serialA).replace(QRegularExpression(", serial=.*$"), QString())})
                               << int(DfuBusProblem::unusableSerial);
    QTest::newRow("nothing") << listing({}) << int(DfuBusProblem::none);
}

// A bootloader the program cannot address is named as such, not taken for an empty bus.
void TestDiscovery::busProblem()
{
    QFETCH(QString, output);
    QFETCH(int, problem);
    MessageCapture log;
    DfuResult result;
    result.exitCode = 0;
    result.output = output;
    QCOMPARE(int(dfuBusProblem(result)), problem);
}

void TestDiscovery::onlyOneSerial_data()
{
    const QString serialA = QStringLiteral("3574364C3034");
    const QString serialB = QStringLiteral("3574364C3035");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::newRow("among others") << listing(device(serialB) + device(serialA)) << int(one_dfu_device);
    QTest::newRow("absent") << listing(device(serialB)) << int(no_dfu_device);
    // Two devices with one serial cannot be told apart: neither is used.
    QTest::newRow("twice") << listing(device(serialA) + device(serialA)) << int(invalid_dfu_device);
}

// A worker bound to one serial sees that device only.
void TestDiscovery::onlyOneSerial()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    const DfuListing parsed = parseDfuListing(output, QStringLiteral("3574364C3034"));
    QCOMPARE(int(parsed.status), status);
    QCOMPARE(parsed.serials, status == int(no_dfu_device) ? QStringList() : QStringList{"3574364C3034"});
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
