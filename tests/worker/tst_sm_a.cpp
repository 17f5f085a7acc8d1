#include "support/fakedfutool.h"
#include "support/signalrecorder.h"

#include "base/filedigest.h"
#include "base/workfiles.h"
#include "device/busscanner.h"
#include "device/discovery.h"
#include "support/messagecapture.h"
#include "worker/sm_a.h"
#include "worker/workertracing.h"

#include <QtTest>

namespace {

// Changes a byte of the image file after it was checked.
bool changeOneByte(const QString &path)
{
    QFile image(path);
    return image.open(QIODevice::ReadWrite) && image.seek(100) && image.write("X") == 1;
}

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
    void listingTakenBeforeTheWorkerStartsIsUsed();
    void idleCyclesEmitInOrder();
    void attachedDeviceIsEvaluatedOnce();
    void swappedDeviceIsEvaluatedWithoutRestart();
    void cloneWithOtherIdentityBytesIsNotWritten();
    void noWriteStartsOnceForbidden();
    void failedEvaluationParksUntilRemoval();
    void downloadRestartsCycleAndDeviceIsEvaluatedAfresh();
    void changedImageIsRefusedBeforeAnyWrite();
    void readBackIsComparedWithTheVerifiedBytes();
    void requestSetWithoutDevice_data();
    void requestSetWithoutDevice();
    void requestForAnotherSerialIsDropped_data();
    void requestForAnotherSerialIsDropped();
    void swapDuringThePauseWritesNothing_data();
    void swapDuringThePauseWritesNothing();
    void requestWakesThePause();
    void silentDownloadIsEndedAndDeviceParked();
    void failedDownloadIsToldByWhatWasWritten_data();
    void failedDownloadIsToldByWhatWasWritten();
    void stopDuringDownloadLetsItFinish();
    void stopBeforeTheWriteStartsIt();
    void busProblemIsReportedOnChange();
    void readBackOfAVanishedDeviceIsNoVerdict();
    void verify_data();
    void verify();
    void deviceHeldByAnotherProgramIsLeftAlone();
    void lockThatCannotBeTakenIsNotBusy();
    void lockGivenUpAtAMatchingVerdict();
    void twoDevicesAreNoDevice();
    void stopWhileIdleWakesThePause();
    void stopWhileParkedInA7();
    void requestAndDeviceInfoAccessors();
    void tracingWritesPollingSignalsOncePerRun();

private:
    std::unique_ptr<SM_A> makeWorker(quint32 noDeviceMs = 20, quint32 connectedMs = 20);
    void replugHealthy(SignalRecorder &recorder, const QString &fault, int evaluations);

    std::unique_ptr<FakeDfuTool> tool;
    WorkingDirectory workDir;
    QString imagePath;
};

void TestSmA::initTestCase()
{
    QVERIFY(workDir.create());
    QVERIFY(extractResources(workDir, {firmware_bin}, true));
    imagePath = workFilePath(workDir.path(), firmwareBinName);
}

void TestSmA::init()
{
    tool = std::make_unique<FakeDfuTool>();
}

void TestSmA::cleanup()
{
    qInstallMessageHandler(nullptr); // a failed check may have left a capture installed
    tool.reset();
}

std::unique_ptr<SM_A> TestSmA::makeWorker(quint32 noDeviceMs, quint32 connectedMs)
{
    auto worker = std::make_unique<SM_A>(tool->tool, imagePath, workDir.path());
    worker->noDevicePollMs = noDeviceMs;
    worker->connectedPollMs = connectedMs;
    return worker;
}

// The parked device pulled out, its fault cleared and plugged in again: the loop starts
// again from A0 and evaluates it, the given number of evaluations in all.
void TestSmA::replugHealthy(SignalRecorder &recorder, const QString &fault, int evaluations)
{
    tool->setFlag(fault, false);
    tool->detach();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("A7").contains("A0"), bound);
    tool->attach("3574364C3034", product140, "2.13.1");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), evaluations, bound);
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

void TestSmA::listingTakenBeforeTheWorkerStartsIsUsed()
{
    // The program's scanner has listed the device before the worker starts, and lists
    // again only in an hour: the worker must judge the listing it finds.
    tool->attach("3574364C3034", product140, "2.13.1");
    BusScanner scanner(tool->tool, 3600 * 1000);
    QSignalSpy scanned(&scanner, &BusScanner::sig_Scanned);
    scanner.start();
    QVERIFY(scanned.wait(bound));
    auto worker = makeWorker(3600 * 1000, 3600 * 1000);
    worker->setBusScanner(&scanner);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    QCOMPARE(scanned.count(), 1);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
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
    connect(
        worker.get(), &SM_A::sig_readingInfo, worker.get(),
        [&worker] { worker->setRequest(WorkerRequest::download, QStringLiteral("AAAA00000001")); },
        Qt::DirectConnection);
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

    replugHealthy(recorder, "otp_fails", 1);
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
    worker->setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    // The tool's progress updates are passed on as they come: erase, then write.
    QCOMPARE(recorder.from("A5").mid(0, 7),
             QStringList(
                 {"A5", "FwDownloading", "Progress:0:50", "Progress:0:100", "Progress:1:100", "FwDownloaded", "A0"}));
    QVERIFY(tool->calls().join('\n').contains("-D " + imagePath + " -S 3574364C3034"));
    QCOMPARE(recorder.count("readingInfo"), 2);
    QCOMPARE(worker->request(), WorkerRequest::none);
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(tool->flash(), image.readAll());
    QCOMPARE(worker->deviceInfo().FW_revision, QStringLiteral("2.14.0"));
}

// The image in the working folder changed after start: the write is refused before the tool
// runs, with its own reason, and the device keeps its flash.
void TestSmA::changedImageIsRefusedBeforeAnyWrite()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString changedPath = folder.filePath(QStringLiteral("firmware.bin"));
    QVERIFY(QFile::copy(imagePath, changedPath));
    const QString fingerprint = fileSha256(imagePath, 1 << 26);
    QVERIFY(!fingerprint.isEmpty());
    tool->attach("3574364C3034", product140, "2.13.1");
    const QByteArray flash = tool->flash();

    SM_A worker(tool->tool, changedPath, workDir.path());
    worker.noDevicePollMs = 20;
    worker.connectedPollMs = 20;
    worker.setImageFingerprint(fingerprint);
    SignalRecorder recorder(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    QVERIFY(changeOneByte(changedPath));
    worker.setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    const QString refused = QStringLiteral("FwDownloadFailed:%1").arg(int(DownloadFailure::imageChanged));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(refused), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from(refused).contains("A7"), bound);
    worker.requestStop();
    QVERIFY(worker.wait(bound));

    QCOMPARE(recorder.count("FwDownloading"), 0);
    QCOMPARE(recorder.count("A5"), 0);
    QCOMPARE(recorder.from(refused).mid(0, 2), QStringList({refused, "FwDownloaded"}));
    QCOMPARE(tool->callsWith(QStringLiteral("-D")), 0);
    QCOMPARE(tool->flash(), flash);
    QVERIFY(worker.readBackSha256().isEmpty());
}

// Written with the bytes checked against the fingerprint; the file changed afterwards does
// not move the read-back's verdict, and the read-back's SHA-256 is that of the image.
void TestSmA::readBackIsComparedWithTheVerifiedBytes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("firmware.bin"));
    QVERIFY(QFile::copy(imagePath, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString fingerprint = fileSha256(imagePath, 1 << 26);
    tool->attach("3574364C3034", product140, "2.13.1");

    SM_A worker(tool->tool, path, workDir.path());
    worker.noDevicePollMs = 20;
    worker.connectedPollMs = 20;
    worker.setImageFingerprint(fingerprint);
    SignalRecorder recorder(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker.setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound);
    QVERIFY(changeOneByte(path));
    worker.setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("FwUploadedMatches"), 1, bound);
    QCOMPARE(worker.readBackSha256(), fingerprint);
    worker.requestStop();
    QVERIFY(worker.wait(bound));
    QCOMPARE(recorder.count("FwUploadedDiffers"), 0);
}

void TestSmA::requestSetWithoutDevice_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("serial");
    // Install was clicked for a device that is gone: the next device must not be written,
    // even one with the same serial, which has to be judged afresh.
    QTest::newRow("download") << int(WorkerRequest::download) << QStringLiteral("3574364C3034");
    // Nor may it be verified without the flow having judged it.
    QTest::newRow("verify") << int(WorkerRequest::verify) << QStringLiteral("3574364C3034");
    QTest::newRow("download for no device") << int(WorkerRequest::download) << QString();
}

void TestSmA::requestSetWithoutDevice()
{
    QFETCH(int, request);
    QFETCH(QString, serial);
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->setRequest(WorkerRequest(request), serial);
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("scanning") >= 2, bound);
    QCOMPARE(worker->request(), WorkerRequest::none);
    QCOMPARE(worker->requestSerial(), QString());

    tool->attach("3574364C3034", product140, "2.13.1");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("DevConn").count("A4") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading"), 0);
    QVERIFY(!tool->calls().join('\n').contains("-D"));
    QCOMPARE(recorder.count("FwUploading"), 0);
}

// A request made for one device is never carried out on another one attached in its place.
void TestSmA::requestForAnotherSerialIsDropped_data()
{
    QTest::addColumn<int>("request");
    QTest::newRow("download") << int(WorkerRequest::download);
    QTest::newRow("verify") << int(WorkerRequest::verify);
}

void TestSmA::requestForAnotherSerialIsDropped()
{
    QFETCH(int, request);
    tool->attach("BBBB00000002", product140, "2.13.1");
    const QByteArray flash = tool->flash();
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    MessageCapture log;
    worker->setRequest(WorkerRequest(request), QStringLiteral("AAAA00000001"));
    QTRY_COMPARE_WITH_TIMEOUT(worker->request(), WorkerRequest::none, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("DevConn").count("A4") >= 3, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading") + recorder.count("FwUploading"), 0);
    QCOMPARE(tool->flash(), flash);
    QCOMPARE(log.count(QStringLiteral("dropped; attached: \"BBBB00000002\"")), 1);
}

void TestSmA::swapDuringThePauseWritesNothing_data()
{
    QTest::addColumn<QString>("newSerial");
    QTest::addColumn<int>("failure");
    QTest::newRow("another serial") << "BBBB00000002" << int(DownloadFailure::deviceAbsent);
    // The serial cannot tell them apart (bootloaders of clones and of some parts report fixed
    // serials); the identity read can.
    QTest::newRow("the same serial") << "AAAA00000001" << int(DownloadFailure::identityChanged);
}

// The device is swapped while the worker pauses between its checks, and Install is clicked
// for the first one before the worker has looked again: the identity read right before the
// write finds it out, so the new one receives nothing and is judged afresh.
void TestSmA::swapDuringThePauseWritesNothing()
{
    QFETCH(QString, newSerial);
    QFETCH(int, failure);
    tool->attach("AAAA00000001", product140, "2.13.1");
    // An hour between checks: the worker cannot notice the swap by itself.
    auto worker = makeWorker(20, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A4"), 1, bound);

    tool->attach(newSerial, 0xFFFFFF2Bu, "1.0.0"); // another product
    const QByteArray otherFlash = tool->flash();
    worker->setRequest(WorkerRequest::download, QStringLiteral("AAAA00000001"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    // No write even starts.
    QCOMPARE(recorder.count("FwDownloading"), 0);
    QCOMPARE(recorder.count(QStringLiteral("FwDownloadFailed:%1").arg(failure)), 1);
    QCOMPARE(tool->callsWith(QStringLiteral("-D")), 0);
    QCOMPARE(tool->flash(), otherFlash);
    // The new device's record is its own: nothing of the first one's.
    const DeviceInfo info = worker->deviceInfo();
    QCOMPARE(info.serial, newSerial);
    QCOMPARE(int(info.device_type), 43);
    // Its flash holds another product's firmware: no revision, not the first device's 2.13.1.
    QCOMPARE(info.FW_revision, QString());
}

// A clone swapped in during the pause: same serial, same product and revision, only the
// identity block's own bytes differ. The identity read right before the write tells them
// apart: nothing is written.
void TestSmA::cloneWithOtherIdentityBytesIsNotWritten()
{
    tool->attach("AAAA00000001", product140, "2.13.1");
    const QByteArray flash = tool->flash();
    auto worker = makeWorker(20, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A4"), 1, bound);

    tool->attachRaw("AAAA00000001", fwimage::otpBlock(0, product140, QByteArray(8, '\x5a')), flash);
    worker->setRequest(WorkerRequest::download, QStringLiteral("AAAA00000001"));
    QTRY_COMPARE_WITH_TIMEOUT(
        recorder.count(QStringLiteral("FwDownloadFailed:%1").arg(int(DownloadFailure::identityChanged))), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading"), 0);
    QCOMPARE(tool->callsWith(QStringLiteral("-D")), 0);
}

// The program is ending: a download asked for but not yet begun is dropped before its
// write; once a write has begun, forbidding says so (it runs to its end and is checked).
void TestSmA::noWriteStartsOnceForbidden()
{
    tool->attach("AAAA00000001", product140, "2.13.1");
    const QByteArray flash = tool->flash();
    auto worker = makeWorker(20, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A4"), 1, bound);
    QVERIFY(worker->forbidNewWrites()); // nothing had begun
    worker->setRequest(WorkerRequest::download, QStringLiteral("AAAA00000001"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A7"), 1, bound);
    QVERIFY(worker->forbidNewWrites());
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading"), 0);
    QCOMPARE(tool->callsWith(QStringLiteral("-D")), 0);
    QCOMPARE(tool->flash(), flash);

    // A write under way: not forbidden after the fact.
    auto writer = makeWorker(20, 3600 * 1000);
    SignalRecorder written(writer.get());
    writer->start();
    QTRY_COMPARE_WITH_TIMEOUT(written.count("A4"), 1, bound);
    writer->setRequest(WorkerRequest::download, QStringLiteral("AAAA00000001"));
    QTRY_COMPARE_WITH_TIMEOUT(written.count("FwDownloaded"), 1, bound);
    QVERIFY(!writer->forbidNewWrites());
    writer->requestStop();
    QVERIFY(writer->wait(bound));
    QCOMPARE(written.count("FwDownloading"), 1);
}

// Setting a request ends the pause between checks at once.
void TestSmA::requestWakesThePause()
{
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    tool->attachRaw("3574364C3034", fwimage::otpBlock(0, product140), image.readAll());
    auto worker = makeWorker(20, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A4"), 1, bound);
    worker->setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("FwUploadedMatches"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
}

// A device that stops answering during the write: the run is ended after the silence
// limit, reported, and the device left alone until it is replugged.
void TestSmA::silentDownloadIsEndedAndDeviceParked()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    tool->setFlag("hang_download", true);
    auto worker = makeWorker();
    worker->downloadSilenceMs = 300;
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A7"), 1, bound);
    QCOMPARE(
        recorder.from("FwDownloading").mid(0, 6),
        QStringList({"FwDownloading", "Progress:0:50", "Progress:0:100",
                     QStringLiteral("FwDownloadFailed:%1").arg(int(DownloadFailure::noAnswer)), "FwDownloaded", "A7"}));
    QVERIFY(!worker->isWriting());

    // Left alone while it stays; evaluated afresh once replugged.
    const int lists = tool->listCalls();
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= lists + 3, bound);
    QCOMPARE(recorder.count("readingInfo"), 1);
    replugHealthy(recorder, "hang_download", 2);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
}

void TestSmA::failedDownloadIsToldByWhatWasWritten_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("afterWrite");
    // dfu-util 0.11 after the last block with :leave: every byte was reported written, so
    // the read-back decides, as after any complete write.
    QTest::newRow("error after a complete write")
        << "error_after_write" << QStringList({"Progress:1:100", "FwDownloaded", "A0"});
    // A block that stalls half-way: the write failed, whatever the exit status says.
    QTest::newRow("error half-way") << "fail_download"
                                    << QStringList(
                                           {"Progress:1:48",
                                            QStringLiteral("FwDownloadFailed:%1").arg(int(DownloadFailure::toolError)),
                                            "FwDownloaded", "A0"});
}

void TestSmA::failedDownloadIsToldByWhatWasWritten()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, afterWrite);
    tool->attach("3574364C3034", product140, "2.13.1");
    tool->setFlag(fault, true);
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    MessageCapture log;
    worker->setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    // Both exit with 74; the device is judged afresh either way.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.from("Progress:0:100").mid(1, afterWrite.size()), afterWrite);
    QCOMPARE(log.count("Exit with 74"), 1);
    QCOMPARE(log.count("after reporting the whole image written: the read-back decides"),
             fault == "error_after_write" ? 1 : 0);
}

// A stop never cuts a write: the worker ends once the write is complete.
void TestSmA::stopDuringDownloadLetsItFinish()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    tool->setFlag("hold_download", true);
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    QTRY_VERIFY_WITH_TIMEOUT(worker->isWriting(), bound);

    MessageCapture log;
    worker->requestStop();
    // The write is held by the device; the worker waits for it however long it takes.
    QTRY_VERIFY_WITH_TIMEOUT(tool->calls().join('\n').contains("-D"), bound);
    QVERIFY(!worker->wait(200));
    QVERIFY(worker->isRunning());
    tool->setFlag("hold_download", false);
    QVERIFY(worker->wait(bound));

    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(tool->flash(), image.readAll());
    QCOMPARE(recorder.count("FwDownloaded"), 1);
    QCOMPARE(recorder.count("FwDownloadFailed:0") + recorder.count("FwDownloadFailed:1"), 0);
    QCOMPARE(log.count(QStringLiteral("Ended")), 0);
    QVERIFY(!worker->isWriting());
}

// A stop that comes before the write has started keeps it from starting.
void TestSmA::stopBeforeTheWriteStartsIt()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    const QByteArray flash = tool->flash();
    auto worker = makeWorker(20, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A4"), 1, bound);
    // Both under the worker's lock: the request is there, but the stop is seen first.
    worker->requestStop();
    worker->setRequest(WorkerRequest::download, QStringLiteral("3574364C3034"));
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwDownloading"), 0);
    QCOMPARE(tool->flash(), flash);
}

// Problems on the bus are reported when they change, not on every poll.
void TestSmA::busProblemIsReportedOnChange()
{
    tool->attach("AAAA00000001", product140, "2.13.1");
    tool->addSecondDevice("BBBB00000002");
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("scanning") >= 5, bound);
    const QString multiple = QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::multipleDevices));
    QCOMPARE(recorder.count(multiple), 1);

    QFile::remove(tool->statePath() + QStringLiteral("/serial2"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count(QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::none))), 1);
    QVERIFY(recorder.all().indexOf("BusProblem:0") < recorder.all().indexOf("DevConn"));
}

// The device goes away during its read-back: that is no verdict on its firmware.
void TestSmA::readBackOfAVanishedDeviceIsNoVerdict()
{
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    tool->attachRaw("3574364C3034", fwimage::otpBlock(0, product140), image.readAll());
    auto worker = makeWorker(20, 3600 * 1000);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("A4"), 1, bound);
    tool->detach();
    worker->setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from("A6").contains("NoDevConn"), bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QCOMPARE(recorder.count("FwUploadedDiffers") + recorder.count("FwUploadedMatches"), 0);
    QCOMPARE(recorder.from("A6").mid(0, 3), QStringList({"A6", "FwUploading", "A0"}));
}

void TestSmA::verify_data()
{
    QTest::addColumn<QString>("knob"); // a state file of the fake device; empty: none
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("reads");
    QTest::newRow("read-back equal") << QString() << QByteArray() << "FwUploadedMatches" << 1;
    QTest::newRow("read-back differs") << "corrupt" << QByteArray() << "FwUploadedDiffers" << 1;
    // A read-back that could not be done is no verdict on the firmware: it is read once more,
    // never written again, and when it still cannot be done that is what is reported.
    QTest::newRow("no room once") << "readback_no_room" << QByteArray("1") << "FwUploadedMatches" << 2;
    QTest::newRow("no room every time") << "readback_no_room" << QByteArray("always")
                                        << QStringLiteral("FwCheckFailed:%1").arg(int(CheckFailure::noRoom)) << 2;
}

void TestSmA::verify()
{
    QFETCH(QString, knob);
    QFETCH(QByteArray, value);
    QFETCH(QString, outcome);
    QFETCH(int, reads);
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    tool->attachRaw("3574364C3034", fwimage::otpBlock(0, product140), image.readAll());
    if (!knob.isEmpty())
        tool->setValue(knob, value);

    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(outcome), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.from(outcome).contains("A4"), bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));

    // One ending, and only after the read-back; the device is then watched again.
    QCOMPARE(recorder.from("A6").mid(0, 2), QStringList({"A6", "FwUploading"}));
    QCOMPARE(recorder.from(outcome).mid(0, 4), QStringList({outcome, "A2", "scanning", "A4"}));
    const int notChecked = recorder.count(QStringLiteral("FwCheckFailed:%1").arg(int(CheckFailure::noRoom)));
    QCOMPARE(recorder.count("FwUploadedMatches") + recorder.count("FwUploadedDiffers") + notChecked, 1);
    QCOMPARE(recorder.count("readingInfo"), 1);
    QCOMPARE(tool->callsWith(QStringLiteral("0x08000000:%1").arg(image.size())), reads);
    QCOMPARE(tool->callsWith(QStringLiteral("-D")), 0);
}

// Another program holds the device's lock: it is not even read; once the lock is free, it
// is judged as if just plugged in.
void TestSmA::deviceHeldByAnotherProgramIsLeftAlone()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    auto other = std::make_unique<DeviceLock>(QStringLiteral("3574364C3034"));
    QVERIFY(other->tryLock());

    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::busy))), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= 5, bound);
    QCOMPARE(recorder.count("DevConn"), 0);
    QCOMPARE(tool->callsWith(QStringLiteral("-a 2")), 0); // its identity block was never read
    // Reported once, not on every poll.
    QCOMPARE(recorder.count(QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::busy))), 1);

    other.reset();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    // Now this worker holds it.
    DeviceLock third(QStringLiteral("3574364C3034"));
    QVERIFY(!third.tryLock());
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QVERIFY(third.tryLock()); // released when the worker ends
}

// A lock that cannot be taken (a file in the lock file's place) is reported as such, never
// as busy, with what is wrong and where; the device is not read; once the lock can be
// taken, the device is judged.
void TestSmA::lockThatCannotBeTakenIsNotBusy()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    const QString folder = DeviceLock::sharedFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString path = DeviceLock::lockFilePath(folder, QStringLiteral("3574364C3034"));
    QVERIFY(QDir().mkpath(path)); // a folder in the lock file's place

    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    const QString lockFailed = QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::lockFailed));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(lockFailed), 1, bound);
    QVERIFY2(worker->lockError().contains(path), qPrintable(worker->lockError()));
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= 5, bound);
    QCOMPARE(recorder.count(QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::busy))), 0);
    QCOMPARE(recorder.count(lockFailed), 1); // reported once, not on every poll
    QCOMPARE(tool->callsWith(QStringLiteral("-a 2")), 0);

    QVERIFY(QDir(path).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
}

// Once a device's check matches, its verdict is reached and its lock is given up: another
// program waiting for it judges it then. A request taken later locks it again first.
void TestSmA::lockGivenUpAtAMatchingVerdict()
{
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    tool->attachRaw("3574364C3034", fwimage::otpBlock(0, product140), image.readAll());
    auto worker = makeWorker();
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("A4") >= 1, bound);
    DeviceLock other(QStringLiteral("3574364C3034"));
    QVERIFY(!other.tryLock()); // held while it is judged

    worker->setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("FwUploadedMatches"), 1, bound);
    QTRY_VERIFY_WITH_TIMEOUT(other.tryLock(), bound);

    // Another program holds it now: a later request is not carried out.
    const int reads = tool->callsWith(QStringLiteral("uploaded_FW.bin"));
    worker->setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("BusProblem:%1").arg(int(DfuBusProblem::busy))), 1, bound);
    QCOMPARE(tool->callsWith(QStringLiteral("uploaded_FW.bin")), reads);
    other.unlock();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 2, bound); // judged afresh
    worker->requestStop();
    QVERIFY(worker->wait(bound));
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
    worker->setRequest(WorkerRequest::verify, QStringLiteral("3574364C3034"));
    QCOMPARE(worker->request(), WorkerRequest::verify);
    QCOMPARE(worker->requestSerial(), QStringLiteral("3574364C3034"));
    QVERIFY(!worker->isWriting());
    worker->setRequest(WorkerRequest::none, QStringLiteral("ignored"));
    QCOMPARE(worker->requestSerial(), QString());
    worker->requestStop();
    QVERIFY(worker->stopRequested());
    // A worker that never ran is destroyed without waiting on anything.
}

void TestSmA::tracingWritesPollingSignalsOncePerRun()
{
    auto worker = makeWorker();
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
        if (line.startsWith("Device: "))
            traced << line;
    // In words, as a support person reads them in a saved log.
    QCOMPARE(traced,
             QStringList({"Device: none usable on the bus", "Device: reading the identity of the device found",
                          "Device: none usable on the bus", "Device: identified", "Device: looking at the bus"}));
    for (const QString &line : capturedLines())
        QVERIFY2(!line.contains("SM_A") && !line.contains("sig_"), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestSmA)
#include "tst_sm_a.moc"
