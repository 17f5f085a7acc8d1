#include "support/fakedfutool.h"
#include "support/signalrecorder.h"

#include "app/workdir.h"
#include "worker/sm_a.h"
#include "worker/workertracing.h"

#include <QtTest>

namespace {

const quint32 product140 = 0xFFFFFF8Cu;
const int bound = 20000; // generous: each poll runs a small script

QStringList workerDebugLines;
QMutex workerDebugMutex;

void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&workerDebugMutex);
    workerDebugLines << message;
}

QStringList capturedLines()
{
    QMutexLocker locker(&workerDebugMutex);
    return workerDebugLines;
}

} // namespace

class TestSmA : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstScanRunsWithoutPause();
    void idleCyclesEmitInOrder();
    void attachedDeviceIsEvaluatedOnce();
    void swappedDeviceIsEvaluatedWithoutRestart();
    void failedEvaluationParksUntilRemoval();
    void downloadRestartsCycleAndDeviceIsEvaluatedAfresh();
    void requestSetWithoutDevice_data();
    void requestSetWithoutDevice();
    void verify_data();
    void verify();
    void twoDevicesAreNoDevice();
    void stopWhileIdleWakesThePause();
    void stopWhileParkedInA7();
    void requestAndDeviceInfoAccessors();
    void tracingWritesPollingSignalsOncePerRun();

private:
    std::unique_ptr<SM_A> makeWorker(quint32 noDeviceMs = 20, quint32 connectedMs = 20);

    std::unique_ptr<FakeDfuTool> tool;
    QString imagePath;
};

void TestSmA::initTestCase()
{
    QVERIFY(tempDir.isValid());
    QVERIFY(extractResources({firmware_bin}, true));
    imagePath = workPath(firmwareBinName);
}

void TestSmA::init()
{
    tool = std::make_unique<FakeDfuTool>();
    SM_A::resetFirstPass();
}

void TestSmA::cleanup()
{
    qInstallMessageHandler(nullptr); // a failed check may have left a capture installed
    tool.reset();
}

std::unique_ptr<SM_A> TestSmA::makeWorker(quint32 noDeviceMs, quint32 connectedMs)
{
    auto worker = std::make_unique<SM_A>(imagePath, workPath(uploadedFwBinName));
    worker->noDevicePollMs = noDeviceMs;
    worker->connectedPollMs = connectedMs;
    return worker;
}

void TestSmA::firstScanRunsWithoutPause()
{
    // With an hour's pause, only an immediate first scan can be seen at all.
    auto worker = makeWorker(3600 * 1000, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("NoDevConn"), 2, bound);
    QCOMPARE(recorder.all(), QStringList({"A0", "A1", "NoDevConn", "A2", "scanning", "A0", "A1", "NoDevConn"}));
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("scanning"), 1);
}

void TestSmA::idleCyclesEmitInOrder()
{
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("scanning") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    const QStringList cycle{"A0", "A1", "NoDevConn", "A2", "scanning"};
    const QStringList names = recorder.all();
    for (int i = 0; i + cycle.size() <= names.size(); i += cycle.size())
        QCOMPARE(names.mid(i, cycle.size()), cycle);
    QVERIFY(tool->listCalls() >= 3);
    QCOMPARE(recorder.count("readingInfo"), 0);
}

void TestSmA::attachedDeviceIsEvaluatedOnce()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("A4") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    QCOMPARE(recorder.from("A2").mid(0, 7),
             QStringList({"A2", "scanning", "readingInfo", "NoDevConn", "DevConn", "A4", "A2"}));
    QCOMPARE(recorder.count("readingInfo"), 1);
    QCOMPARE(recorder.count("A0"), 1);
    const DeviceInfo info = worker->deviceInfo();
    QVERIFY(info.valid);
    QCOMPARE(int(info.device_type), 140);
    QCOMPARE(info.FW_revision, QStringLiteral("2.13.1"));
}

void TestSmA::swappedDeviceIsEvaluatedWithoutRestart()
{
    tool->attach("AAAA00000001", product140, "2.13.1");
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    // Install is clicked for the first device just as the worker notices the swap (the
    // direct connection runs inside the worker's emission): it must not reach the new device.
    connect(worker.get(), &SM_A::sig_readingInfo, worker.get(), [&worker] {
        worker->setRequest(WorkerRequest::download);
    }, Qt::DirectConnection);
    tool->attach("BBBB00000002", 0xFFFFFF2Bu, "1.0.0");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("DevConn").mid(1).count("A4") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading"), 0);

    // No pass through A0 or A1 between the two evaluations.
    const QStringList after = recorder.from("DevConn").mid(1);
    const QStringList between = after.mid(0, after.indexOf("DevConn"));
    QVERIFY(!between.contains("A0"));
    QVERIFY(!between.contains("A1"));
    QCOMPARE(int(worker->deviceInfo().device_type), 43);
}

void TestSmA::failedEvaluationParksUntilRemoval()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    tool->setFlag("otp_fails", true);
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A7"), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("A7").contains("scanning"), bound);
    QVERIFY(recorder.error().contains("Error during upload"));
    QCOMPARE(recorder.from("DeviceError").mid(0, 3), QStringList({"DeviceError", "A7", "scanning"}));

    // Several listings later the parked device is still not evaluated again.
    const int listsAtPark = tool->listCalls();
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= listsAtPark + 3, bound);
    QCOMPARE(recorder.count("readingInfo"), 1);
    QCOMPARE(recorder.count("scanning"), 2);

    // Pulled out and plugged in healthy: the loop starts again and evaluates it.
    tool->setFlag("otp_fails", false);
    tool->detach();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("A7").contains("A0"), bound);
    tool->attach("3574364C3034", product140, "2.13.1");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
}

void TestSmA::downloadRestartsCycleAndDeviceIsEvaluatedAfresh()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->setRequest(WorkerRequest::download);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    QCOMPARE(recorder.from("A5").mid(0, 5), QStringList({"A5", "FwDownloading", "FwDownloaded", "A0", "A1"}));
    QCOMPARE(recorder.count("readingInfo"), 2);
    QCOMPARE(worker->request(), WorkerRequest::none);
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(tool->flash(), image.readAll());
    QCOMPARE(worker->deviceInfo().FW_revision, QStringLiteral("2.14.0"));
}

void TestSmA::requestSetWithoutDevice_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("runsOnNextDevice");
    // Install was clicked for a device that is gone: the next device must not be written.
    QTest::newRow("download is dropped") << int(WorkerRequest::download) << QString();
    // A verification only reads, and the flow waits for its answer: it stays pending.
    QTest::newRow("verify stays pending") << int(WorkerRequest::verify) << QStringLiteral("FwUploading");
}

void TestSmA::requestSetWithoutDevice()
{
    QFETCH(int, request);
    QFETCH(QString, runsOnNextDevice);
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->setRequest(WorkerRequest(request));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("scanning") >= 2, bound);
    QCOMPARE(worker->request(), runsOnNextDevice.isEmpty() ? WorkerRequest::none : WorkerRequest(request));

    tool->attach("3574364C3034", product140, "2.13.1");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("DevConn").count("A4") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading"), 0);
    QVERIFY(!tool->calls().join('\n').contains("-D"));
    if (!runsOnNextDevice.isEmpty())
        QCOMPARE(recorder.count(runsOnNextDevice), 1);
    else
        QCOMPARE(recorder.count("FwUploading"), 0);
}

void TestSmA::verify_data()
{
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("read-back equal") << false << "FwUploadedMatches";
    QTest::newRow("read-back differs") << true << "FwUploadedDiffers";
}

void TestSmA::verify()
{
    QFETCH(bool, corrupt);
    QFETCH(QString, outcome);
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    tool->attachRaw("3574364C3034", fwimage::otpBlock(0, product140), image.readAll());
    tool->setFlag("corrupt", corrupt);

    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->setRequest(WorkerRequest::verify);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(outcome), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from(outcome).contains("A4"), bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    QCOMPARE(recorder.from("A6").mid(0, 6), QStringList({"A6", "FwUploading", outcome, "A2", "scanning", "A4"}));
    QCOMPARE(recorder.count("FwUploadedMatches") + recorder.count("FwUploadedDiffers"), 1);
    QCOMPARE(recorder.count("readingInfo"), 1);
}

void TestSmA::twoDevicesAreNoDevice()
{
    tool->attach("AAAA00000001", product140, "2.13.1");
    tool->addSecondDevice("BBBB00000002");
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("scanning") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("readingInfo"), 0);
}

void TestSmA::stopWhileIdleWakesThePause()
{
    // A pause of an hour: the thread can only end in time if the stop wakes it.
    auto worker = makeWorker(3600 * 1000, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("NoDevConn"), 2, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QVERIFY(worker->stopRequested());
}

void TestSmA::stopWhileParkedInA7()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    tool->setFlag("otp_fails", true);
    auto worker = makeWorker(3600 * 1000, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A7"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
}

void TestSmA::requestAndDeviceInfoAccessors()
{
    auto worker = makeWorker();
    QCOMPARE(worker->request(), WorkerRequest::none);
    QVERIFY(!worker->stopRequested());
    QVERIFY(!worker->deviceInfo().valid);
    worker->setRequest(WorkerRequest::verify);
    QCOMPARE(worker->request(), WorkerRequest::verify);
    worker->requestStop();
    QVERIFY(worker->stopRequested());
    // A worker that never ran is destroyed without waiting on anything.
}

void TestSmA::tracingWritesPollingSignalsOncePerRun()
{
    auto worker = makeWorker();
    resetWorkerTracing();
    {
        QMutexLocker locker(&workerDebugMutex);
        workerDebugLines.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
    addWorkerTracing(worker.get());
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= 10, bound);
    tool->attach("3574364C3034", product140, "2.13.1");
    SignalRecorder recorder(worker.get());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("A4") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    qInstallMessageHandler(previous);

    QStringList traced;
    for (const QString &line : capturedLines())
        if (line.startsWith("\"SM_A: /sig_"))
            traced << line;
    QCOMPARE(traced, QStringList({"\"SM_A: /sig_NoDevConn\"", "\"SM_A: /sig_readingInfo\"",
                                  "\"SM_A: /sig_NoDevConn\"", "\"SM_A: /sig_DevConn\"",
                                  "\"SM_A: /sig_scanning\""}));
    QVERIFY(capturedLines().contains("SM_A: Adding connections to show debug output (state transitions)"));
}

QTEST_GUILESS_MAIN(TestSmA)
#include "tst_sm_a.moc"
