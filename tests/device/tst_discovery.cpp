// Classifying the tool's device list.
#include "devicetestsupport.h"

#include "base/tooltext.h"
#include "device/discovery.h"
#include "device/executiontest.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Both serials are purely hexadecimal, which the rows below need for a bootloader to count as
// usable.
const QString serialA = QStringLiteral("3574364C3034");
const QString serialB = QStringLiteral("2068327A4D31");

// Listed from alternate setting 3 down to 0, the order of the lines made below: the first name
// goes with alt=3, the last with alt=0.
const char *const altNames[] = {
    "@Device Feature/0xFFFF0000/01*004 e",
    "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
    "@Option Bytes  /0x1FFFC000/01*016 e",
    "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
};

// Makes one line of the tool's list, at port 1-1 and devnum 6 whatever the serial. The index picks
// the name and the alternate setting together: 0 gives alt=3 and 3 gives alt=0, while 4 wraps
// round to alt=3 again. Lines that should belong to different ports have to come from bootloader()
// instead.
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
    // With no lines given, this is the banner alone: a run that worked and found nothing.
    QString text = expectedDfuUtilBanner;
    for (const QString &l : lines)
        text += l + '\n';
    return text;
}

// One bootloader's lines as dfu-util 0.11 prints them, at its own port and bus address.
QStringList bootloader(const QString &serial, const QString &path, int devnum, const QString &name = QString())
{
    // A given name replaces all four standard ones, which lets a row put odd text into the name
    // field. Name and serial are filled in by one arg() call at the end, so a percent sign in
    // either is not taken for a placeholder.
    QStringList result;
    for (int i = 0; i < 4; ++i)
        result << QStringLiteral("Found DFU: [0483:df11] ver=2200, devnum=%1, cfg=1, intf=0, path=\"%2\", alt=%3, "
                                 "name=\"%4\", serial=\"%5\"")
                      .arg(devnum)
                      .arg(path)
                      .arg(3 - i)
                      .arg(name.isEmpty() ? QLatin1String(altNames[i]) : name, serial);
    return result;
}

QStringList device(const QString &serial, int lines = 4)
{
    // A count other than four makes a faulty device on a single port: 3 leaves out alt=0, and 5
    // repeats alt=3.
    QStringList result;
    for (int i = 0; i < lines; ++i)
        result << line(serial, i);
    return result;
}

} // namespace

// Follows the tool's list from text to verdict. parseBus() checks parseDfuBus(), which sorts the
// lines into bootloaders by port; judge() checks what judgeListing() concludes from a finished run
// after toBusListing(); listDevices() goes the whole way with a fake tool. The last test looks at
// the opposite direction, how a chosen serial and port get into the tool's arguments.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void judgeFailedRuns();
    void listDevices_data();
    void listDevices();
    void parseBus_data();
    void parseBus();
    void parseBusKeepsItsBounds();
    void commandLineNamesThePort_data();
    void commandLineNamesThePort();
};

// The one judgement of a listing, for the window's worker (unbound) and a station's
// (bound to its device's serial).
void TestDiscovery::judge_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<QString>("onlySerial");
    // Status and problem travel as int, so their enums need no metatype; judge() casts the results
    // in the same way.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QString>("path");

    const QString none;
    const QStringList noSerials;
    const auto noProblem = int(DfuBusProblem::none);
    const QString noAccess =
        QStringLiteral("dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_ACCESS)\n");

    QTest::newRow("nothing") << QString() << none << none << int(no_dfu_device) << noProblem << noSerials << none;
    // A run that worked and lists nothing means no device, and that is not a problem to report.
    QTest::newRow("banner only") << listing({}) << none << none << int(no_dfu_device) << noProblem << noSerials << none;
    QTest::newRow("one device") << listing(device(serialA)) << none << none << int(one_dfu_device) << noProblem
                                << QStringList{serialA} << "1-1";
    // join() puts line feeds only between the lines, so the last one ends with the text and still
    // has to count; otherwise three lines would be left and the device would be invalid.
    QTest::newRow("one device, no banner, no final line feed")
        << device(serialA).join('\n') << none << none << int(one_dfu_device) << noProblem << QStringList{serialA}
        << "1-1";
    // The serial is still given for an invalid device, but the path stays empty, so no port is
    // offered for a transfer.
    QTest::newRow("three lines") << listing(device(serialA, 3)) << none << none << int(invalid_dfu_device) << noProblem
                                 << QStringList{serialA} << none;
    QTest::newRow("five lines") << listing(device(serialA, 5)) << none << none << int(invalid_dfu_device) << noProblem
                                << QStringList{serialA} << none;
    // Two good bootloaders give both serials in the order listed, and no path, since neither can
    // be chosen for the caller.
    QTest::newRow("two devices") << listing(bootloader(serialA, "1-1", 6) + bootloader(serialB, "1-2", 7)) << none
                                 << none << int(multiple_dfu_devices) << int(DfuBusProblem::multipleDevices)
                                 << QStringList{serialA, serialB} << none;
    // The hyphen makes the serial unusable. The device then counts as none and its serial is not
    // passed on; the problem value alone tells this from an empty bus.
    QTest::newRow("serial not hexadecimal")
        << listing(bootloader("3574-364C", "1-1", 6)) << none << none << int(no_dfu_device)
        << int(DfuBusProblem::unusableSerial) << noSerials << none;
    // Cut at the quote, the serial would read 3574, which is hexadecimal and would pass for a
    // device that does not exist.
    QTest::newRow("serial with a quote is refused, not cut at the quote")
        << listing(bootloader("3574\"364C", "1-1", 6)) << none << none << int(no_dfu_device)
        << int(DfuBusProblem::unusableSerial) << noSerials << none;
    // In a regular expression, $ also matches just before a final line feed, so a check that
    // relied on it would let this serial through.
    QTest::newRow("serial ending in a line feed is refused")
        << listing(bootloader("3574364C\n", "1-1", 6)) << none << none << int(no_dfu_device)
        << int(DfuBusProblem::unusableSerial) << noSerials << none;
    // AB alone would be a good hexadecimal serial; only the byte after it spoils this one, so
    // dropping that byte while decoding would turn the refusal into a match.
    QTest::newRow("serial with a byte that is not UTF-8 is refused")
        << listing(bootloader(decodeLossless("AB\xff"), "1-1", 6)) << none << none << int(no_dfu_device)
        << int(DfuBusProblem::unusableSerial) << noSerials << none;
    // The pattern removes everything from the serial field to the end of the line, which leaves
    // the name as the last field.
    QTest::newRow("no serial") << listing({line(serialA).replace(QRegularExpression(", serial=.*$"), QString())})
                               << none << none << int(no_dfu_device) << int(DfuBusProblem::unusableSerial) << noSerials
                               << none;
    // The refusal appears on standard error only, while the list itself is empty, so both outputs
    // are needed to tell this from a bus without a device.
    QTest::newRow("may not be opened") << listing({}) << noAccess << none << int(no_dfu_device)
                                       << int(DfuBusProblem::noAccess) << noSerials << none;
    QTest::newRow("left the bus while listed: no refusal")
        << listing({})
        << QStringLiteral("dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_NO_DEVICE)\n")
        << none << int(no_dfu_device) << noProblem << noSerials << none;

    // Eight lines that must not count: four have another product number, four another release.
    // They share port 1-1 and devnum 6 with the real device, so a single one let through would
    // upset its four lines or its serial.
    QStringList foreign;
    for (int i = 0; i < 4; ++i)
        foreign << line(serialB, i, QStringLiteral("0483:df12")) << line(serialB, i, "0483:df11", "2100");
    QTest::newRow("other products and releases left out")
        << listing(foreign + device(serialA)) << none << none << int(one_dfu_device) << noProblem
        << QStringList{serialA} << "1-1";
    // Two spaces before "Found DFU:" are enough for a line not to be taken as an entry; the text
    // has to stand at the line's start.
    QStringList indented;
    for (const QString &l : device(serialA))
        indented << "  " + l;
    QTest::newRow("leading spaces") << listing(indented) << none << none << int(no_dfu_device) << noProblem << noSerials
                                    << none;

    // Bound to a serial, only that device counts.
    const QString two = listing(bootloader(serialB, "1-1", 6) + bootloader(serialA, "1-2", 7));
    // The wanted device is listed second, so the path 1-2 shows that it was chosen by its serial
    // and not by its place in the list.
    QTest::newRow("bound: among others") << two << none << serialA << int(one_dfu_device) << noProblem
                                         << QStringList{serialA} << "1-2";
    // Another device on the bus is neither counted nor reported as a problem to a caller bound to
    // a serial.
    QTest::newRow("bound: absent") << listing(bootloader(serialB, "1-1", 6)) << none << serialA << int(no_dfu_device)
                                   << noProblem << noSerials << none;
    // Being bound does not settle a serial found on two ports. It is listed once for each port,
    // and the path stays empty because either port could be meant.
    QTest::newRow("bound: twice, on two ports")
        << listing(bootloader(serialA, "1-1", 6) + bootloader(serialA, "1-2", 7)) << none << serialA
        << int(multiple_dfu_devices) << int(DfuBusProblem::multipleDevices) << QStringList{serialA, serialA} << none;
}

void TestDiscovery::judge()
{
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    QFETCH(QString, onlySerial);
    QFETCH(int, status);
    QFETCH(int, problem);
    QFETCH(QStringList, serials);
    QFETCH(QString, path);

    DfuResult result;
    // Both fields mark a run that worked; without them the listing would be judged as a failed
    // run, as judgeFailedRuns() shows, and the text would not count.
    result.started = true;
    result.exitCode = 0;
    result.output = output;
    result.errorOutput = errorOutput;
    const DfuDeviceList list = judgeListing(toBusListing(result), onlySerial);
    QCOMPARE(int(list.status), status);
    QCOMPARE(int(list.problem), problem);
    QCOMPARE(list.serials, serials);
    QCOMPARE(list.path, path);
    // The error follows from the status: exactly one sound device gives 0, and every other row
    // gives 1, including an empty bus with no problem reported.
    QCOMPARE(list.error, status == int(one_dfu_device) ? 0 : 1);
}

// A list run that did not list tells nothing of the bus; one that could not start names the tool.
void TestDiscovery::judgeFailedRuns()
{
    // The text lists a complete device, yet exit code 74 outweighs it. The error is set with no
    // problem named, because nothing certain is known about the bus.
    DfuResult failed;
    failed.started = true;
    failed.exitCode = 74;
    failed.output = listing(device(serialA));
    QCOMPARE(judgeListing(toBusListing(failed)).error, 1);
    QCOMPARE(int(judgeListing(toBusListing(failed)).problem), int(DfuBusProblem::none));

    // No exit code is needed here: a tool that did not start is told apart by the started flag and
    // gets a problem value of its own.
    DfuResult notStarted;
    notStarted.started = false;
    QCOMPARE(int(judgeListing(toBusListing(notStarted)).problem), int(DfuBusProblem::toolUnavailable));
}

void TestDiscovery::listDevices_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: no tool at all
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QString>("path");

    // The lines contain spaces, quotes and asterisks, so each is quoted for the shell and reaches
    // the output unchanged. The script ends with the last echo, whose exit code 0 becomes the
    // tool's.
    QByteArray oneDevice;
    for (const QString &l : device(serialA))
        oneDevice += "echo " + shellQuoted(l) + '\n';

    QTest::newRow("one device") << oneDevice << 0 << QStringList{serialA} << "1-1";
    QTest::newRow("no device") << QByteArray("echo 'dfu-util 0.9'") << 1 << QStringList() << "";
    // The device is printed in full before the exit, so this goes through a real run to the same
    // rule as judgeFailedRuns(): no serial is taken from a run that failed.
    QTest::newRow("tool fails after listing") << oneDevice + "exit 74" << 1 << QStringList() << "";
    QTest::newRow("tool missing") << QByteArray() << 1 << QStringList() << "";
}

void TestDiscovery::listDevices()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QStringList, serials);
    QFETCH(QString, path);

    DfuUtil tool;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty body leaves the folder without a tool, which makes the missing-tool row a failed
    // start and not a script that prints nothing.
    if (!body.isEmpty())
        QVERIFY(writeFakeTool(dir.filePath("dfu-util"), body));
    // Set for every row, also the one without a tool: an empty tool directory would mean the
    // search path, and a dfu-util installed on the machine could then be run.
    tool.setToolDirectory(dir.path());

    MessageCapture log;
    const DfuDeviceList list = listDfuDevices(tool);
    QCOMPARE(list.error, error);
    QCOMPARE(list.serials, serials);
    QCOMPARE(list.path, path);
}

// One bootloader of a parsed bus, in a form QCOMPARE shows: serial|path|devnum|lines|usable.
using BusRows = QStringList;

void TestDiscovery::parseBus_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<BusRows>("bootloaders");
    QTest::addColumn<QList<int>>("noAccess");

    const QString serialC = QStringLiteral("3574364C3036");
    QTest::newRow("nothing") << QString() << QString() << BusRows() << QList<int>();
    QTest::newRow("banner only") << listing({}) << QString() << BusRows() << QList<int>();
    QTest::newRow("one bootloader") << listing(bootloader(serialA, "1-1", 6)) << QString()
                                    << BusRows{serialA + "|1-1|6|4|1"} << QList<int>();
    // The paths have one, two and three numbers after the bus. Each has to be kept whole, because
    // 1-1 is also the beginning of 1-1.2.
    QTest::newRow("three on their ports, hub paths")
        << listing(bootloader(serialA, "1-1", 6) + bootloader(serialB, "1-1.2", 7) + bootloader(serialC, "2-3.4.1", 12))
        << QString() << BusRows{serialA + "|1-1|6|4|1", serialB + "|1-1.2|7|4|1", serialC + "|2-3.4.1|12|4|1"}
        << QList<int>();
    // Bootloaders are told apart by their port, so a shared serial does not merge these eight
    // lines into one entry; both stay usable here, and the ambiguity is left to judgeListing().
    QTest::newRow("one serial on two ports: two bootloaders")
        << listing(bootloader(serialA, "1-1", 6) + bootloader(serialA, "1-4", 9)) << QString()
        << BusRows{serialA + "|1-1|6|4|1", serialA + "|1-4|9|4|1"} << QList<int>();

    // The carriage return stands after the serial's closing quote and must not become part of the
    // serial or keep the line from matching.
    QString crlf;
    for (const QString &l : bootloader(serialA, "1-2", 7))
        crlf += l + "\r\n";
    QTest::newRow("carriage returns") << crlf << QString() << BusRows{serialA + "|1-2|7|4|1"} << QList<int>();

    // These lines have the wrong vendor and product or the wrong release, and the same port and
    // devnum as the real bootloader. Counted by mistake, they would raise its 4 lines or bring in
    // a second serial.
    QStringList others;
    for (int i = 0; i < 4; ++i)
        others << line(serialB, i, QStringLiteral("1209:2003")) << line(serialB, i, "0483:df11", "0200");
    QTest::newRow("other devices and releases left out") << listing(others + bootloader(serialA, "1-1", 6)) << QString()
                                                         << BusRows{serialA + "|1-1|6|4|1"} << QList<int>();

    // A to F are hexadecimal digits, G to J are not. Unlike judgeListing(), which leaves such a
    // serial out, the parsed bus keeps the entry and marks it with 0 in the last field.
    QTest::newRow("serial that is not hexadecimal: unusable, kept as sent")
        << listing(bootloader("ABCDEFGHIJ", "1-3", 8)) << QString() << BusRows{"ABCDEFGHIJ|1-3|8|4|0"} << QList<int>();
    QTest::newRow("serial with a quote: unusable, kept as sent")
        << listing(bootloader("35\"74", "1-3", 8)) << QString() << BusRows{"35\"74|1-3|8|4|0"} << QList<int>();
    // The line feed inside the serial splits each entry over two lines of text. All four must
    // still be put together, so the output cannot simply be cut at every line feed.
    QTest::newRow("serial with a line feed: unusable, kept as sent")
        << listing(bootloader("3574\n364C", "1-3", 8)) << QString() << BusRows{"3574\n364C|1-3|8|4|0"} << QList<int>();
    QTest::newRow("serial the tool could not read")
        << listing(bootloader("UNKNOWN", "1-5", 10)) << QString() << BusRows{"UNKNOWN|1-5|10|4|0"} << QList<int>();
    // The tool's output is decoded without losing a byte: a serial that is not UTF-8 holds
    // characters that stand for its bytes, and its lines are still read as lines.
    const QString notUtf8 = decodeLossless("AB\xff");
    // Used for the input and the expected row alike, so the comparison needs no knowledge of which
    // characters stand for the two bytes.
    const QString twoBadBytes = decodeLossless("@x\xff\xfe");
    // The text is turned into bytes first, so that the raw byte can be added and everything
    // decoded together, as a tool's output would be. The second bootloader has one line only,
    // hence 1 for its interfaces and 0 for usable.
    QTest::newRow("serial with a byte that is not UTF-8: listed, unusable")
        << decodeLossless(listing(bootloader(serialA, "1-1", 6)).toUtf8()
                          + "Found DFU: [0483:df11] ver=2200, devnum=7, "
                            "cfg=1, intf=0, path=\"1-2\", alt=0, name=\"@Internal Flash\", serial=\"AB\xff\"\n")
        << QString() << BusRows{serialA + "|1-1|6|4|1", notUtf8 + "|1-2|7|1|0"} << QList<int>();
    QTest::newRow("serial with two such bytes, between two good bootloaders")
        << listing(bootloader(serialA, "1-1", 6) + bootloader(twoBadBytes, "1-2", 7) + bootloader(serialB, "1-3", 8))
        << QString() << BusRows{serialA + "|1-1|6|4|1", twoBadBytes + "|1-2|7|4|0", serialB + "|1-3|8|4|1"}
        << QList<int>();
    // In UTF-8, 0xC3 opens a two-byte character and 0x28 cannot continue it, so the name is
    // malformed; the serial is sound, and the entry stays usable.
    QTest::newRow("a name that is not UTF-8 does not hide its bootloader")
        << listing(bootloader(serialA, "1-1", 6, decodeLossless("@Flash \xc3\x28"))) << QString()
        << BusRows{serialA + "|1-1|6|4|1"} << QList<int>();
    QTest::newRow("an access warning after a line that is not UTF-8")
        << listing({})
        << decodeLossless("dfu-util: odd \xff\n"
                          "dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_ACCESS)\n")
        << BusRows() << QList<int>{9};
    // The name closes its own quote and adds a serial field with serialB, so each line holds two
    // such fields. The one at the end of the line is the real one, and taking the first would name
    // the wrong device.
    QTest::newRow("a name that imitates a serial field does not name the serial")
        << listing(bootloader(serialA, "1-1", 6, QStringLiteral("x\", serial=\"%1").arg(serialB))) << QString()
        << BusRows{serialA + "|1-1|6|4|1"} << QList<int>();
    // Two lines carry serialA and two serialB, all on port 1-1. They stay one entry with 4 lines
    // and the serial seen first, marked unusable because the port cannot be tied to one serial.
    QTest::newRow("lines of one port disagreeing about the serial: unusable")
        << listing(bootloader(serialA, "1-1", 6).mid(0, 2) + bootloader(serialB, "1-1", 6).mid(2)) << QString()
        << BusRows{serialA + "|1-1|6|4|0"} << QList<int>();
    // The warnings give only bus addresses, so these devices are kept as devnums beside the
    // bootloaders and do not become entries without a serial.
    QTest::newRow("a bootloader that may not be opened")
        << listing(bootloader(serialA, "1-1", 6))
        << QStringLiteral("dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_ACCESS)\n"
                          "dfu-util: Cannot open DFU device 0483:df11 found on devnum 11 (LIBUSB_ERROR_ACCESS)\n")
        << BusRows{serialA + "|1-1|6|4|1"} << QList<int>{9, 11};
    QTest::newRow("a bootloader that left the bus while it was listed is no refusal")
        << listing(bootloader(serialA, "1-1", 6))
        << QStringLiteral("dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_NO_DEVICE)\n")
        << BusRows{serialA + "|1-1|6|4|1"} << QList<int>();
}

void TestDiscovery::parseBus()
{
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    QFETCH(BusRows, bootloaders);
    QFETCH(QList<int>, noAccess);

    const DfuBus bus = parseDfuBus(output, errorOutput);
    BusRows rows;
    // Each entry becomes one string, so a failed comparison prints readable text, and the order of
    // the bootloaders is checked as well.
    for (const DfuBootloader &b : bus.bootloaders)
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(b.serial, b.path)
                    .arg(b.devnum)
                    .arg(b.interfaces)
                    .arg(int(b.usable));
    QCOMPARE(rows, bootloaders);
    QCOMPARE(QList<int>(bus.noAccess.begin(), bus.noAccess.end()), noAccess);
    // No row comes near the limit, so a truncation reported here would be a false one.
    QVERIFY(!bus.truncated);
    // Holds for unusable entries too: every listed serial can be counted and leads to some port.
    // That includes a serial on two ports, for which judgeListing() gives no path.
    for (const DfuBootloader &b : bus.bootloaders) {
        QVERIFY(bus.countOf(b.serial) >= 1);
        QCOMPARE(pathOfSerial(bus, b.serial).isEmpty(), false);
    }
}

// What a listing can hold is bounded whatever the tool prints.
void TestDiscovery::parseBusKeepsItsBounds()
{
    // Twenty bootloaders more than the limit, each with its own hexadecimal serial and port: the
    // first is 100000 on 3-1, the second 100001 on 3-2. The devnum runs from 2 to 121 and then
    // repeats, which does not merge entries because their ports differ.
    QStringList lines;
    for (int i = 0; i < maxListedBootloaders + 20; ++i)
        lines << bootloader(QString::number(0x100000 + i, 16), QStringLiteral("3-%1").arg(i + 1), 2 + i % 120);
    const DfuBus many = parseDfuBus(listing(lines));
    // The list stops exactly at the limit, and the flag tells the caller that there was more.
    QCOMPARE(many.bootloaders.size(), maxListedBootloaders);
    QVERIFY(many.truncated);

    // The letter A is a hexadecimal digit, so length alone makes this serial unusable. It is kept
    // cut to the limit, and must not pass as usable in that form, since it is no longer what the
    // device sent.
    const QString overlong(maxListedSerialLength + 50, QLatin1Char('A'));
    const DfuBus longSerial = parseDfuBus(listing(bootloader(overlong, "1-1", 6)));
    QCOMPARE(longSerial.bootloaders.size(), 1);
    QCOMPARE(longSerial.bootloaders.first().serial.size(), maxListedSerialLength);
    QVERIFY(!longSerial.bootloaders.first().usable);
}

// A transfer names the port after its other arguments; a listing never does.
void TestDiscovery::commandLineNamesThePort_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("tail");

    // The device's address is added in one place, after the transfer's own arguments.
    QTest::newRow("read with a port") << int(DfuCommand::upload_OTP) << serialA << "1-3"
                                      << QStringList{"out.bin", "-S", serialA, "-p", "1-3"};
    QTest::newRow("write with a port") << int(DfuCommand::download_FW) << serialA << "2-1.4"
                                       << QStringList{"out.bin", "-S", serialA, "-p", "2-1.4"};
    // An empty path leaves out -p together with its value; an empty argument after it would be
    // passed on as a port.
    QTest::newRow("read without a port") << int(DfuCommand::upload_OTP) << serialA << ""
                                         << QStringList{"out.bin", "-S", serialA};
    // The serial and the port are added independently, so a device can be named by its port alone.
    QTest::newRow("read without a serial") << int(DfuCommand::upload_OTP) << ""
                                           << "1-3" << QStringList{"out.bin", "-p", "1-3"};
    // The tail starts with -l, the last of the fixed arguments, so the row shows that the caller's
    // argument follows it directly and nothing comes after, although serial and port are both set.
    QTest::newRow("a listing names no device")
        << int(DfuCommand::list) << serialA << "1-3" << QStringList{"-l", "out.bin"};
}

void TestDiscovery::commandLineNamesThePort()
{
    QFETCH(int, command);
    QFETCH(QString, serial);
    QFETCH(QString, path);
    QFETCH(QStringList, tail);

    // commandLine() only puts the arguments together and nothing is started, so no fake tool or
    // folder is needed.
    DfuUtil tool;
    DfuRunOptions options;
    options.deviceSerial = serial;
    options.devicePath = path;
    const QStringList line = tool.commandLine(DfuCommand(command), {"out.bin"}, options);
    QCOMPARE(line.first(), tool.programFor(DfuCommand(command)));
    // Compares the end of the line only. A read with a port has the program, 7 fixed arguments and
    // a tail of 5, 13 in all, so the comparison starts at index 8.
    QCOMPARE(line.mid(line.size() - tail.size()), tail);
    // The comparison is case-sensitive, so the fixed -s with the address range is not counted. A
    // second -S further forward, which the tail would not show, is caught here.
    QCOMPARE(line.count(QStringLiteral("-S")), serial.isEmpty() || command == int(DfuCommand::list) ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
