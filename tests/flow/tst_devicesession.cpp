// A device's worker and flow, made alike for the window and each device of the station: the
// settings reach both machines, and the worker's thread starts with the flow unless held.
#include "device/devicetestsupport.h"

#include "device/busscanner.h"
#include "flow/devicesession.h"
#include "flow/sm_b.h"
#include "worker/sm_a.h"

#include <QtTest>

namespace {

constexpr int bound = 20000;

// A tool that lists an empty bus.
const QByteArray emptyBusTool = "echo 'dfu-util 0.11'\nexit 0\n";

} // namespace

class TestDeviceSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void settingsReachBothMachines_data();
    void settingsReachBothMachines();
    void workerStartsWithTheFlow();
    void heldSessionLeavesTheWorkerAlone();

private:
    std::unique_ptr<FakeToolFolder> m_tool;
    QTemporaryDir m_work;
};

void TestDeviceSession::init()
{
    m_tool = std::make_unique<FakeToolFolder>();
    QVERIFY(m_tool->write(emptyBusTool));
    QVERIFY(m_work.isValid());
}

void TestDeviceSession::settingsReachBothMachines_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("noDevicePollMs");
    QTest::addColumn<int>("returnTimeoutMs");

    QTest::newRow("the window: whichever device the bus shows") << QString() << 500 << 30000;
    QTest::newRow("a station's device: bound to its serial") << QStringLiteral("3574364C3034") << 1000 << 12000;
}

void TestDeviceSession::settingsReachBothMachines()
{
    QFETCH(QString, serial);
    QFETCH(int, noDevicePollMs);
    QFETCH(int, returnTimeoutMs);

    DeviceSessionSettings settings;
    settings.imagePath = m_work.filePath(QStringLiteral("firmware.bin"));
    settings.desiredType = 140;
    settings.desiredRevision = QStringLiteral("2.14.0");
    settings.boundSerial = serial;
    settings.noDevicePollMs = quint32(noDevicePollMs);
    settings.connectedPollMs = 700;
    settings.returnPollMs = 50;
    settings.returnTimeoutMs = returnTimeoutMs;
    BusScanner scanner(m_tool->tool, 3600 * 1000);
    DeviceSession session(m_tool->tool, scanner, m_work.path(), settings);

    QCOMPARE(session.worker()->boundSerial(), serial);
    QCOMPARE(int(session.worker()->noDevicePollMs), noDevicePollMs);
    QCOMPARE(int(session.worker()->connectedPollMs), 700);
    QCOMPARE(int(session.worker()->returnPollMs), 50);
    QCOMPARE(session.flow()->returnTimeoutMs, returnTimeoutMs);
    // Nothing runs before the session is started.
    QVERIFY(!session.worker()->isRunning());
    QVERIFY(!session.flow()->isRunning());
}

void TestDeviceSession::workerStartsWithTheFlow()
{
    BusScanner scanner(m_tool->tool, 50);
    DeviceSession session(m_tool->tool, scanner, m_work.path(), DeviceSessionSettings());
    QSignalSpy started(session.worker(), &QThread::started);
    session.start();
    QVERIFY(started.count() == 1 || started.wait(bound));
    QVERIFY(session.flow()->isRunning());
    // Ending the session ends the worker's thread.
    session.worker()->requestStop();
    QVERIFY(session.worker()->wait(bound));
}

void TestDeviceSession::heldSessionLeavesTheWorkerAlone()
{
    BusScanner scanner(m_tool->tool, 50);
    DeviceSession session(m_tool->tool, scanner, m_work.path(), DeviceSessionSettings());
    QSignalSpy flowStarted(session.flow(), &QStateMachine::started);
    // The flow's start is queued: the device's handling ends before it comes.
    session.start();
    session.hold();
    QVERIFY(flowStarted.wait(bound));
    QVERIFY(!session.worker()->isRunning());
    QVERIFY(!session.worker()->isFinished());
}

QTEST_GUILESS_MAIN(TestDeviceSession)
#include "tst_devicesession.moc"
