// udev's real event monitor, made by our code, in a fake device manager (umockdev): the
// bootloader's arrivals and departures are told, every other device's are not, and an event
// wakes the bus scanner.
#include "devicetestsupport.h"
#include "scanlog.h"
#include "udevtestbed.h"

#include "device/busscanner.h"
#include "device/hotplugsource.h"

#include <QtTest>

namespace {

constexpr int bound = 20000;
constexpr int hour = 3600 * 1000;

// A tool that prints the bus file of its folder.
const QByteArray busTool = R"SH(
echo 'dfu-util 0.11'
cat "$(dirname "$0")/bus" 2>/dev/null
exit 0
)SH";

} // namespace

class TestUdevHotplug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bootloaderEventIsTold_data();
    void bootloaderEventIsTold();
    void otherEventsAreNotTold_data();
    void otherEventsAreNotTold();
    void eventWakesTheScanner();

private:
    std::unique_ptr<UdevTestbed> m_bed;
    std::unique_ptr<HotplugSource> m_source;
};

void TestUdevHotplug::initTestCase()
{
    std::string whyNot;
    if (!UdevTestbed::available(&whyNot))
        QSKIP(whyNot.c_str());
}

void TestUdevHotplug::init()
{
    // The testbed first: the monitor made afterwards listens to its events.
    m_bed = std::make_unique<UdevTestbed>();
    QString monitorWhyNot;
    m_source = makeUdevHotplugSource(&monitorWhyNot);
    if (!m_source)
        QSKIP(qPrintable(monitorWhyNot));
}

void TestUdevHotplug::cleanup()
{
    m_source.reset();
    m_bed.reset();
}

void TestUdevHotplug::bootloaderEventIsTold_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("arrival");
    QTest::newRow("plugged in") << "add" << true;
    QTest::newRow("driver bound") << "bind" << true;
    QTest::newRow("pulled") << "remove" << false;
    QTest::newRow("driver unbound") << "unbind" << false;
}

void TestUdevHotplug::bootloaderEventIsTold()
{
    QFETCH(QString, action);
    QFETCH(bool, arrival);
    QSignalSpy arrived(m_source.get(), &HotplugSource::sig_Arrived);
    QSignalSpy left(m_source.get(), &HotplugSource::sig_Left);
    // The testbed announces a device it adds ("add").
    const std::string path = m_bed->addUsbDevice("1-3", "0483", "df11", "usb_device");
    QVERIFY(!path.empty());
    QVERIFY(arrived.wait(bound));
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(left.count(), 0);
    arrived.clear();

    m_bed->sendEvent(path, action.toStdString());
    QSignalSpy &told = arrival ? arrived : left;
    QVERIFY(told.wait(bound));
    QCOMPARE(arrived.count(), arrival ? 1 : 0);
    QCOMPARE(left.count(), arrival ? 0 : 1);
}

void TestUdevHotplug::otherEventsAreNotTold_data()
{
    // A device added with these ids and devtype (the testbed announces it: "add"), then, unless
    // the action is "add", that action sent about it; "bootloader" sends the action about the
    // bootloader itself instead.
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("devtype");
    QTest::addColumn<QString>("action");
    QTest::newRow("another maker's device plugged") << "1234"
                                                    << "5678"
                                                    << "usb_device"
                                                    << "add";
    QTest::newRow("another maker's device pulled") << "1234"
                                                   << "5678"
                                                   << "usb_device"
                                                   << "remove";
    QTest::newRow("the maker's other product") << "0483"
                                               << "5740"
                                               << "usb_device"
                                               << "add";
    QTest::newRow("another maker's bootloader id") << "0484"
                                                   << "df11"
                                                   << "usb_device"
                                                   << "add";
    QTest::newRow("the bootloader's interface plugged") << "0483"
                                                        << "df11"
                                                        << "usb_interface"
                                                        << "add";
    QTest::newRow("the bootloader's interface pulled") << "0483"
                                                       << "df11"
                                                       << "usb_interface"
                                                       << "remove";
    QTest::newRow("a change on the bootloader") << "bootloader"
                                                << ""
                                                << ""
                                                << "change";
}

// Events come in order: the bootloader's departure sent last is told only once every event
// before it was read, so the counts show whether any of those was told.
void TestUdevHotplug::otherEventsAreNotTold()
{
    QFETCH(QString, vendor);
    QFETCH(QString, product);
    QFETCH(QString, devtype);
    QFETCH(QString, action);
    QSignalSpy arrived(m_source.get(), &HotplugSource::sig_Arrived);
    QSignalSpy left(m_source.get(), &HotplugSource::sig_Left);
    const std::string bootloader = m_bed->addUsbDevice("1-3", "0483", "df11", "usb_device");
    QVERIFY(!bootloader.empty());
    QVERIFY(arrived.wait(bound));
    arrived.clear();

    if (vendor == QLatin1String("bootloader")) {
        m_bed->sendEvent(bootloader, action.toStdString());
    } else {
        const std::string other =
            m_bed->addUsbDevice("1-2", vendor.toStdString(), product.toStdString(), devtype.toStdString());
        QVERIFY(!other.empty());
        if (action != QLatin1String("add"))
            m_bed->sendEvent(other, action.toStdString());
    }
    m_bed->sendEvent(bootloader, "remove");
    QVERIFY(left.wait(bound));
    QCOMPARE(arrived.count(), 0);
    QCOMPARE(left.count(), 1);
}

// The monitor the program makes for itself (chosen by the environment, as no udev daemon runs
// here) wakes the real scanner: its period is an hour, so only the events can make it list
// the bus again.
void TestUdevHotplug::eventWakesTheScanner()
{
    FakeToolFolder tool;
    QVERIFY(tool.write(busTool));
    const QString busFile = tool.dir.filePath(QStringLiteral("bus"));
    QVERIFY(writeBytes(busFile, QByteArray()));
    BusScanner scanner(tool.tool, hour);
    qputenv(hotplugChoiceVariable, "udev");
    MessageCapture log;
    const bool told = followSystemHotplug(scanner, hotplugSafetyNetMs);
    qunsetenv(hotplugChoiceVariable);
    QVERIFY(told);
    QCOMPARE(log.count(QStringLiteral("Plugged devices are announced by udev")), 1);
    QCOMPARE(scanner.period(), hour);
    ScanLog scanned(scanner);
    scanner.start();
    QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 1, bound);
    QVERIFY(scanned.buses.first().bootloaders.isEmpty());

    // Plugged in: on the bus, then announced (the testbed's "add").
    QVERIFY(writeBytes(busFile, bootloaderLines(QStringLiteral("AAAA00000001"), QStringLiteral("1-3"), 7).toUtf8()));
    const std::string path = m_bed->addUsbDevice("1-3", "0483", "df11", "usb_device");
    QVERIFY(!path.empty());
    QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 2, bound);
    QCOMPARE(scanned.buses.last().bootloaders.size(), 1);
    QCOMPARE(scanned.buses.last().bootloaders.first().serial, QStringLiteral("AAAA00000001"));

    QVERIFY(writeBytes(busFile, QByteArray()));
    m_bed->sendEvent(path, "remove");
    QTRY_COMPARE_WITH_TIMEOUT(scanned.buses.size(), 3, bound);
    QVERIFY(scanned.buses.last().bootloaders.isEmpty());

    scanner.requestStop();
    QVERIFY(scanner.wait(bound));
}

QTEST_GUILESS_MAIN(TestUdevHotplug)
#include "tst_udevhotplug.moc"
