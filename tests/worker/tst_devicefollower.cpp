// Following a written device on the bus by the ports its serial is listed on.
#include "worker/devicefollower.h"

#include <QtTest>

namespace {

// One listing: the time it was taken (ms after the write began) and the ports where the
// followed serial was listed, joined by '+'; "" for none, "end" marks the write's end.
struct Step
{
    qint64 atMs;
    QString ports;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

class TestDeviceFollower : public QObject
{
    Q_OBJECT

private slots:
    void follow_data();
    void follow();
    void ambiguousStaysAmbiguous();
    void stopForgetsTheDevice();
};

void TestDeviceFollower::follow_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("backPath");
    QTest::addColumn<bool>("elsewhereAllowed"); // may the device come back on another port

    const int back = int(DeviceFollower::Where::back);
    const int notBack = int(DeviceFollower::Where::notBack);
    const int ambiguous = int(DeviceFollower::Where::ambiguous);
    // The write takes 0 to 5000 ms; the part restarts within about 2 s.
    QTest::newRow("back on its port") << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5100, ""}, {7000, "1-1"}} << back
                                      << "1-1" << true;
    QTest::newRow("still listed on its port right after the write")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5050, "1-1"}} << back << "1-1" << true;
    QTest::newRow("away") << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5100, ""}, {6000, ""}} << notBack << "" << true;
    QTest::newRow("moved to another port after a plausible restart")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5100, ""}, {7000, "1-4"}} << back << "1-4" << true;
    QTest::newRow("a namesake elsewhere during the write")
        << QVector<Step>{{0, "1-1"}, {2000, "1-1+1-2"}, {5000, "end"}, {7000, "1-1"}} << ambiguous << "" << true;
    QTest::newRow("a namesake alone elsewhere during the write")
        << QVector<Step>{{0, "1-1"}, {2000, "1-2"}, {5000, "end"}, {7000, "1-1"}} << ambiguous << "" << true;
    QTest::newRow("elsewhere sooner than the part can restart")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5056, "1-2"}} << ambiguous << "" << true;
    QTest::newRow("back, then a namesake appears")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {7000, "1-1"}, {7500, "1-1+1-2"}} << ambiguous << "" << true;
    QTest::newRow("taken as moved, then its own port shows the serial again")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {6500, "1-2"}, {7000, "1-1+1-2"}} << ambiguous << "" << true;
    // Where ports do not change on re-enumeration (a station's default), any other port is
    // another device, however late it appears; its own port still takes it back.
    QTest::newRow("fixed ports: another port after a plausible restart")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5100, ""}, {7000, "1-4"}} << ambiguous << "" << false;
    QTest::newRow("fixed ports: another port long after, while it is away")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5100, ""}, {11000, "1-2"}, {12000, "1-1+1-2"}} << ambiguous << ""
        << false;
    QTest::newRow("fixed ports: back on its own port")
        << QVector<Step>{{0, "1-1"}, {5000, "end"}, {5100, ""}, {7000, "1-1"}} << back << "1-1" << false;
    QTest::newRow("fixed ports: away") << QVector<Step>{{0, "1-1"}, {5000, "end"}, {6000, ""}} << notBack << ""
                                       << false;
    QTest::newRow("back, then pulled") << QVector<Step>{{0, "1-1"}, {5000, "end"}, {7000, "1-1"}, {9000, ""}} << notBack
                                       << "" << true;
}

void TestDeviceFollower::follow()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(int, where);
    QFETCH(QString, backPath);
    QFETCH(bool, elsewhereAllowed);

    DeviceFollower follower;
    follower.setReturnElsewhereAllowed(elsewhereAllowed);
    follower.writeBegan(QStringLiteral("3574364C3034"), QStringLiteral("1-1"));
    QVERIFY(follower.isFollowing());
    for (const Step &step : steps) {
        if (step.ports == QLatin1String("end"))
            follower.writeEnded(step.atMs);
        else
            follower.observe(step.ports.isEmpty() ? QStringList() : step.ports.split('+'), step.atMs);
    }
    QCOMPARE(int(follower.where()), where);
    QCOMPARE(follower.backPath(), backPath);
    QCOMPARE(follower.writtenPath(), QStringLiteral("1-1"));
}

// Once two could not be told apart, nothing that follows makes the device certain again.
void TestDeviceFollower::ambiguousStaysAmbiguous()
{
    DeviceFollower follower;
    follower.writeBegan(QStringLiteral("3574364C3034"), QStringLiteral("1-1"));
    follower.observe({"1-1", "1-2"}, 100);
    follower.writeEnded(5000);
    follower.observe({}, 5100);
    follower.observe({"1-1"}, 7000);
    QCOMPARE(follower.where(), DeviceFollower::Where::ambiguous);
}

void TestDeviceFollower::stopForgetsTheDevice()
{
    DeviceFollower follower;
    follower.writeBegan(QStringLiteral("3574364C3034"), QStringLiteral("1-1"));
    follower.writeEnded(10);
    follower.observe({"1-2"}, 20);
    QCOMPARE(follower.where(), DeviceFollower::Where::ambiguous);
    follower.stop();
    QVERIFY(!follower.isFollowing());
    QCOMPARE(follower.where(), DeviceFollower::Where::notBack);
    follower.observe({"1-1", "1-2"}, 30); // not followed: no judgement
    QCOMPARE(follower.where(), DeviceFollower::Where::notBack);
}

QTEST_GUILESS_MAIN(TestDeviceFollower)
#include "tst_devicefollower.moc"
