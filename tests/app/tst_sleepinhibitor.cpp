#include "app/sleepinhibitor.h"
#include "device/dfuutil.h"
#include "flow/sm_b.h"
#include "support/messagecapture.h"
#include "worker/sm_a.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int bound = 20000;

} // namespace

// Stands in for logind on a private bus: each Inhibit gives out the write end of a fresh
// pipe and keeps its read end, which sees its end once every copy of the write end is
// closed: that is how logind learns that an inhibitor is released.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        if (m_readEnd >= 0)
            ::close(m_readEnd);
    }

    int calls = 0;
    QStringList lastArguments;

    // The inhibitor given out last is no longer held by anyone.
    bool released() const
    {
        if (m_readEnd < 0)
            return false;
        pollfd watch{m_readEnd, POLLIN, 0};
        if (::poll(&watch, 1, 0) != 1)
            return false;
        char byte = 0;
        return ::read(m_readEnd, &byte, 1) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        ++calls;
        lastArguments = QStringList{what, who, why, mode};
        int ends[2];
        if (::pipe(ends) != 0)
            return QDBusUnixFileDescriptor();
        if (m_readEnd >= 0)
            ::close(m_readEnd);
        m_readEnd = ends[0];
        const QDBusUnixFileDescriptor given(ends[1]); // a copy of its own
        ::close(ends[1]);
        return given;
    }

private:
    int m_readEnd = -1;
};

class TestSleepInhibitor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void takenUntilReleased();
    void workerLetsGoAtTheVerdict();
    void verdictBeforeTheAnswerHoldsNothing();
    void withoutLogindOneLineAndTheUpgradeGoesOn();
    void withoutBusOneLine();

private:
    // Connects to the private bus under a name of its own.
    QDBusConnection connect(const QString &name);
    // Puts logind on the private bus, served by the given fake.
    bool serveLogind(FakeLogind &logind);

    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

void TestSleepInhibitor::init()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed: no private bus can be made");
    m_daemon.start(daemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(bound))
        QSKIP("dbus-daemon does not start: no private bus can be made");
    QElapsedTimer waited;
    waited.start();
    while (!m_daemon.canReadLine() && waited.elapsed() < bound)
        m_daemon.waitForReadyRead(500);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        QSKIP("dbus-daemon gave no address: no private bus can be made");
}

void TestSleepInhibitor::cleanup()
{
    for (const QString &name : qAsConst(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_connections.clear();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(bound))
            m_daemon.kill();
        m_daemon.waitForFinished(bound);
    }
}

QDBusConnection TestSleepInhibitor::connect(const QString &name)
{
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

bool TestSleepInhibitor::serveLogind(FakeLogind &logind)
{
    QDBusConnection bus = connect(QStringLiteral("logind"));
    return bus.isConnected()
        && bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots)
        && bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

// Taken with logind's arguments for a block of sleep and shutdown, held, then let go.
void TestSleepInhibitor::takenUntilReleased()
{
    FakeLogind logind;
    QVERIFY(serveLogind(logind));

    SleepInhibitor inhibitor(connect(QStringLiteral("program")));
    QSignalSpy taken(&inhibitor, &SleepInhibitor::taken);
    QSignalSpy released(&inhibitor, &SleepInhibitor::released);
    inhibitor.take();
    QVERIFY(taken.wait(bound));
    QVERIFY(inhibitor.isHeld());
    QCOMPARE(logind.calls, 1);
    QCOMPARE(logind.lastArguments.at(0), QStringLiteral("sleep:shutdown"));
    QCOMPARE(logind.lastArguments.at(3), QStringLiteral("block"));
    QVERIFY(!logind.lastArguments.at(1).isEmpty());
    QVERIFY(!logind.lastArguments.at(2).isEmpty());
    // Held while the upgrade runs: asked again, nothing more is taken.
    inhibitor.take();
    QTest::qWait(200);
    QCOMPARE(logind.calls, 1);
    QVERIFY(!logind.released());

    inhibitor.release();
    QCOMPARE(released.count(), 1);
    QVERIFY(!inhibitor.isHeld());
    QTRY_VERIFY_WITH_TIMEOUT(logind.released(), bound);
}

// Followed, the inhibitor goes to the flow's worker too (for its writes' tool); at the
// verdict every copy is let go, so logind sees it released.
void TestSleepInhibitor::workerLetsGoAtTheVerdict()
{
    FakeLogind logind;
    QVERIFY(serveLogind(logind));
    DfuUtil tool;
    SM_A worker(tool, QStringLiteral("/nonexistent/firmware.bin"), QDir::tempPath());
    SM_B flow(&worker, 140, QStringLiteral("2.14.0"));

    SleepInhibitor inhibitor(connect(QStringLiteral("program")));
    inhibitor.follow(&flow);
    QSignalSpy taken(&inhibitor, &SleepInhibitor::taken);
    emit flow.sig_UpgradeStarted();
    QVERIFY(taken.wait(bound));
    QVERIFY(inhibitor.descriptor() >= 0);
    QVERIFY(worker.keepsAwake());
    QVERIFY(!logind.released());
    emit flow.sig_Verdict(UpgradeEnding::upgraded);
    QCOMPARE(inhibitor.descriptor(), -1);
    QVERIFY(!worker.keepsAwake());
    QTRY_VERIFY_WITH_TIMEOUT(logind.released(), bound);
}

// The verdict comes before logind's answer: the answer's descriptor is dropped at once.
void TestSleepInhibitor::verdictBeforeTheAnswerHoldsNothing()
{
    FakeLogind logind;
    QVERIFY(serveLogind(logind));

    SleepInhibitor inhibitor(connect(QStringLiteral("program")));
    QSignalSpy taken(&inhibitor, &SleepInhibitor::taken);
    inhibitor.take();
    inhibitor.release();
    QTRY_COMPARE_WITH_TIMEOUT(logind.calls, 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(logind.released(), bound);
    QVERIFY(!inhibitor.isHeld());
    QCOMPARE(taken.count(), 0);
}

// A bus without logind: one log line says so, however often an upgrade starts.
void TestSleepInhibitor::withoutLogindOneLineAndTheUpgradeGoesOn()
{
    MessageCapture log;
    SleepInhibitor inhibitor(connect(QStringLiteral("program")));
    QSignalSpy unavailable(&inhibitor, &SleepInhibitor::unavailable);
    inhibitor.take();
    QVERIFY(unavailable.wait(bound));
    inhibitor.release();
    inhibitor.take();
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 2, bound);
    QVERIFY(!inhibitor.isHeld());
    QCOMPARE(log.messages().filter(QStringLiteral("not kept awake")).size(), 1);
}

void TestSleepInhibitor::withoutBusOneLine()
{
    MessageCapture log;
    SleepInhibitor inhibitor(QDBusConnection(QStringLiteral("never connected")));
    QSignalSpy unavailable(&inhibitor, &SleepInhibitor::unavailable);
    inhibitor.take();
    QCOMPARE(unavailable.count(), 1);
    QCOMPARE(log.messages().filter(QStringLiteral("not kept awake")).size(), 1);
}

QTEST_GUILESS_MAIN(TestSleepInhibitor)
#include "tst_sleepinhibitor.moc"
