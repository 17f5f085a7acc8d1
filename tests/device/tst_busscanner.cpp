// The one look at the bus: listings handed to every follower, woken by hotplug events, an
// access error right after an arrival taken again, the periodic listing where nothing tells.
#include "devicetestsupport.h"
#include "scanlog.h"

#include "device/busscanner.h"
#include "device/hotplugsource.h"

#include <QtTest>

namespace {

constexpr int bound = 20000;
constexpr int hour = 3600 * 1000;

// A tool that prints the bus file of its folder; with a "no-access-first" file holding N,
// its first N listings show only dfu-util's access warning.
const QByteArray busTool = R"SH(
dir=$(dirname "$0")
echo 'dfu-util 0.11'
if [ -f "$dir/no-access-first" ]; then
  n=$(cat "$dir/no-access-first")
  if [ "$n" -gt 0 ]; then
    echo $((n - 1)) > "$dir/no-access-first"
    echo 'dfu-util: Cannot open DFU device 0483:df11 found on devnum 9 (LIBUSB_ERROR_ACCESS)' >&2
    exit 0
  fi
fi
cat "$dir/bus" 2>/dev/null
exit 0
)SH";

// The bus as "serial@path" rows, in listing order.
QStringList rowsOf(const DfuBus &bus)
{
    QStringList rows;
    for (const DfuBootloader &bootloader : bus.bootloaders)
        rows << bootloader.serial + QLatin1Char('@') + bootloader.path;
    return rows;
}

class FakeHotplug : public HotplugSource
{
public:
    void arrive() { emit sig_Arrived(); }
    void leave() { emit sig_Left(); }
};

} // namespace

class TestBusScanner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void viewFollowsTheBus_data();
    void viewFollowsTheBus();
    void everyFollowerGetsEveryListing();
    void hotplugEventWakesTheScannerAtOnce_data();
    void hotplugEventWakesTheScannerAtOnce();
    void accessErrorRightAfterArrivalIsTakenAgain();
    void withoutDeviceManagerTheBusIsListedPeriodically_data();
    void withoutDeviceManagerTheBusIsListedPeriodically();

private:
    // Writes the bus the tool will show.
    bool setBus(const QStringList &rows);
    // The next listing whose run started after the call; false when none came.
    bool nextListing(BusScanner &scanner, BusListing *listing);

    std::unique_ptr<FakeToolFolder> m_tool;
};

void TestBusScanner::init()
{
    m_tool = std::make_unique<FakeToolFolder>();
    QVERIFY(m_tool->write(busTool));
    QVERIFY(setBus({}));
}

bool TestBusScanner::setBus(const QStringList &rows)
{
    QString text;
    int devnum = 5;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('@'));
        text += bootloaderLines(parts.at(0), parts.at(1), devnum++);
    }
    return writeBytes(m_tool->dir.filePath(QStringLiteral("bus")), text.toUtf8());
}

bool TestBusScanner::nextListing(BusScanner &scanner, BusListing *listing)
{
    const quint64 before = scanner.runsStarted();
    QDeadlineTimer until(bound);
    while (!until.hasExpired()) {
        *listing = scanner.latest();
        if (listing->run > before)
            return true;
        QTest::qWait(10);
    }
    return false;
}

void TestBusScanner::viewFollowsTheBus_data()
{
    // Each step: the bus as the tool shows it; the scanner's view must be that, in order.
    QTest::addColumn<QList<QStringList>>("steps");
    QTest::newRow("devices appear one by one")
        << QList<QStringList>{{}, {"AAAA00000001@1-1"}, {"AAAA00000001@1-1", "BBBB00000002@1-2"}};
    QTest::newRow("one leaves, the other stays")
        << QList<QStringList>{{"AAAA00000001@1-1", "BBBB00000002@1-2"}, {"BBBB00000002@1-2"}};
    QTest::newRow("back on another port") << QList<QStringList>{{"AAAA00000001@1-1"}, {}, {"AAAA00000001@1-3.2"}};
    QTest::newRow("two with one serial on two ports")
        << QList<QStringList>{{"AAAA00000001@1-1"}, {"AAAA00000001@1-1", "AAAA00000001@1-2"}};
}

void TestBusScanner::viewFollowsTheBus()
{
    QFETCH(QList<QStringList>, steps);
    BusScanner scanner(m_tool->tool, 20);
    scanner.start();
    for (const QStringList &bus : steps) {
        QVERIFY(setBus(bus));
        BusListing listing;
        QVERIFY(nextListing(scanner, &listing));
        QVERIFY(listing.listed);
        QCOMPARE(rowsOf(listing.bus), bus);
    }
}

// Every follower sees the same listings, in order, and none after it has gone.
void TestBusScanner::everyFollowerGetsEveryListing()
{
    QVERIFY(setBus({"AAAA00000001@1-1"}));
    BusScanner scanner(m_tool->tool, 10);
    QMutex lock;
    QVector<quint64> first;
    QVector<quint64> second;
    const int a = scanner.subscribe([&](const BusListing &listing) {
        QMutexLocker locker(&lock);
        first << listing.sequence;
    });
    const int b = scanner.subscribe([&](const BusListing &listing) {
        QMutexLocker locker(&lock);
        second << listing.sequence;
    });
    scanner.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker locker(&lock);
            return first.size() >= 5;
        }(),
        bound);
    scanner.unsubscribe(a);
    {
        QMutexLocker locker(&lock);
        first.clear();
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker locker(&lock);
            return second.size() >= 10;
        }(),
        bound);
    scanner.unsubscribe(b);
    scanner.requestStop();
    QVERIFY(scanner.wait(bound));
    QVERIFY(first.isEmpty());
    for (int i = 0; i < second.size(); ++i)
        QCOMPARE(second.at(i), quint64(i + 1));
}

void TestBusScanner::hotplugEventWakesTheScannerAtOnce_data()
{
    QTest::addColumn<bool>("arrival");
    QTest::newRow("a bootloader arrives") << true;
    QTest::newRow("a bootloader leaves") << false;
}

// Told of a change, the scanner lists at once, though its period is an hour.
void TestBusScanner::hotplugEventWakesTheScannerAtOnce()
{
    QFETCH(bool, arrival);
    BusScanner scanner(m_tool->tool, 10);
    FakeHotplug hotplug;
    followHotplug(scanner, hotplug, hour);
    QCOMPARE(scanner.period(), hour);
    ScanLog scanned(scanner);
    scanner.start();
    QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 1, bound);
    QCOMPARE(rowsOf(scanned.buses.first()), QStringList());

    QVERIFY(setBus({"AAAA00000001@1-1"}));
    if (arrival)
        hotplug.arrive();
    else
        hotplug.leave();
    QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 2, bound);
    QCOMPARE(rowsOf(scanned.buses.last()), QStringList{"AAAA00000001@1-1"});
}

// Right after an arrival the system may still be giving the user the device: a listing that
// shows only an access error is taken again, and the device is handed on once it can be
// opened. Without an arrival the same error is handed on as it is.
void TestBusScanner::accessErrorRightAfterArrivalIsTakenAgain()
{
    QVERIFY(setBus({"AAAA00000001@1-1"}));
    QVERIFY(writeBytes(m_tool->dir.filePath(QStringLiteral("no-access-first")), "2"));
    {
        BusScanner scanner(m_tool->tool, hour);
        scanner.noteArrival();
        ScanLog scanned(scanner);
        scanner.start();
        QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 1, bound);
        const DfuBus bus = scanned.buses.first();
        QCOMPARE(rowsOf(bus), QStringList{"AAAA00000001@1-1"});
        QVERIFY(bus.noAccess.isEmpty());
        QCOMPARE(scanner.runsStarted(), quint64(3));
    }
    QVERIFY(writeBytes(m_tool->dir.filePath(QStringLiteral("no-access-first")), "1"));
    BusScanner scanner(m_tool->tool, hour);
    ScanLog scanned(scanner);
    scanner.start();
    QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 1, bound);
    QCOMPARE(scanned.buses.first().noAccess, QVector<int>{9});
}

void TestBusScanner::withoutDeviceManagerTheBusIsListedPeriodically_data()
{
    // The hotplug choice in the environment; unset, the machine decides.
    QTest::addColumn<QByteArray>("choice");
    QTest::addColumn<QString>("why");
    QTest::newRow("as the machine is") << QByteArray() << QString();
    QTest::newRow("switched off") << QByteArray("off") << QStringLiteral(": VANTORO_FW_UPGRADE_HOTPLUG=off");
    QTest::newRow("a value it does not know")
        << QByteArray("always")
        << QStringLiteral(": VANTORO_FW_UPGRADE_HOTPLUG=always is neither \"udev\" nor \"off\"");
    QTest::newRow("a value with a line break")
        << QByteArray("on\nWarning: forged")
        << QStringLiteral(": VANTORO_FW_UPGRADE_HOTPLUG=on%0AWarning: forged is neither \"udev\" nor \"off\"");
}

// Where no device manager runs (containers, CI machines) or the environment switches it off,
// the scanner keeps its period and the log says once why; where one runs, the period becomes
// the safety net.
void TestBusScanner::withoutDeviceManagerTheBusIsListedPeriodically()
{
    QFETCH(QByteArray, choice);
    QFETCH(QString, why);
    const QByteArray before = qgetenv(hotplugChoiceVariable);
    const bool wasSet = qEnvironmentVariableIsSet(hotplugChoiceVariable);
    if (choice.isNull())
        qunsetenv(hotplugChoiceVariable);
    else
        qputenv(hotplugChoiceVariable, choice);
    BusScanner scanner(m_tool->tool, 500);
    MessageCapture log;
    const bool told = followSystemHotplug(scanner, hotplugSafetyNetMs);
    if (wasSet)
        qputenv(hotplugChoiceVariable, before);
    else
        qunsetenv(hotplugChoiceVariable);
    if (told) {
        QVERIFY(choice.isNull());
        QCOMPARE(scanner.period(), hotplugSafetyNetMs);
        QCOMPARE(log.count(QStringLiteral("announced by udev")), 1);
    } else {
        QCOMPARE(scanner.period(), 500);
        QCOMPARE(log.count(QStringLiteral("Plugged devices are found by listing the bus every 0.5 s") + why), 1);
    }
}

QTEST_GUILESS_MAIN(TestBusScanner)
#include "tst_busscanner.moc"
