#include "support/fakedfutool.h"
#include "support/messagecapture.h"
#include "support/signalrecorder.h"

#include "base/workfiles.h"
#include "device/discovery.h"
#include "flow/flowtracing.h"
#include "flow/sm_b.h"
#include "worker/devicefollower.h"
#include "worker/sm_a.h"

#include <QtTest>

namespace {

const quint32 product140 = 0xFFFFFF8Cu;
const quint8 desiredType = 140;
const QString desiredRevision = QStringLiteral("2.14.0");
const int bound = 20000;

QStringList logLines;

void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logLines << message; // the flow runs in the test's thread only
}

// The carried product with the revision before the carried one.
QByteArray olderRevisionImage()
{
    fwimage::FirmwareImageSpec older;
    older.revision = "2.13.1";
    return fwimage::firmwareImage(older);
}

// The tests' working folder, with the carried image extracted into it.
WorkingDirectory &workDir()
{
    static WorkingDirectory dir;
    return dir;
}

QString imagePath()
{
    return workFilePath(workDir().path(), firmwareBinName);
}

QByteArray carriedImage()
{
    QFile file(imagePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records the flow machine's own signals by name.
class FlowRecorder
{
public:
    explicit FlowRecorder(SM_B *machine)
    {
        record(machine, &SM_B::sig_UpgradeImpossible, "UpgradeImpossible");
        record(machine, &SM_B::sig_UpgradePossible, "UpgradePossible");
        record(machine, &SM_B::sig_DifferingRevision, "DifferingRevision");
        record(machine, &SM_B::sig_DoDownload, "DoDownload");
        record(machine, &SM_B::sig_UploadingVerifying, "UploadingVerifying");
        record(machine, &SM_B::sig_FwMatches, "FwMatches");
        record(machine, &SM_B::sig_FwDiffers, "FwDiffers");
        record(machine, &SM_B::sig_DeviceConnected, "DeviceConnected");
        record(machine, &SM_B::sig_InvalidProduct, "InvalidProduct");
        recordWithArguments(machine, &SM_B::sig_Progress, "Progress");
        recordWithArguments(machine, &SM_B::sig_NoDeviceReason, "NoDeviceReason");
        recordWithArguments(machine, &SM_B::sig_WriteFailed, "WriteFailed");
        record(machine, &SM_B::sig_UpgradeStarted, "UpgradeStarted");
        record(machine, &SM_B::sig_Written, "Written");
        recordWithArguments(machine, &SM_B::sig_Verdict, "Verdict");
        recordWithArguments(machine, &SM_B::sig_CheckFailed, "CheckFailed");
    }
    QStringList names;

private:
    // Recorded as "<name>:<argument>[:<argument>]".
    template <typename... Args>
    void recordWithArguments(SM_B *machine, void (SM_B::*signal)(Args...), const char *name)
    {
        const QString text = QString::fromLatin1(name);
        QObject::connect(machine, signal, machine, [this, text](Args... arguments) {
            QString entry = text;
            for (const int argument : {int(arguments)...})
                entry += QLatin1Char(':') + QString::number(argument);
            names << entry;
        });
    }

    template <typename Signal>
    void record(SM_B *machine, Signal signal, const char *name)
    {
        const QString text = QString::fromLatin1(name);
        QObject::connect(machine, signal, machine, [this, text] { names << text; });
    }
};

// A flow over a live worker that talks to the fake tool; the worker starts with the flow.
struct LiveFlow
{
    LiveFlow(const DfuUtil &tool)
        : worker(tool, imagePath(), workDir().path())
        , machine(&worker, desiredType, desiredRevision)
        , recorder(&machine)
    {
        worker.noDevicePollMs = 20;
        worker.connectedPollMs = 20;
        QObject::connect(
            &machine, &QStateMachine::started, &machine, [this] { worker.start(); }, Qt::DirectConnection);
        machine.start();
    }
    // Both machines stopped; false if the worker's thread did not end in time.
    bool stop()
    {
        machine.stop();
        worker.requestStop();
        return worker.wait(bound);
    }
    SM_A worker;
    SM_B machine;
    FlowRecorder recorder;
};

} // namespace

class TestSmB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void routesOutOfB1_data();
    void routesOutOfB1();
    void invalidRecordStaysInB1();
    void downloadFromOfferingStates_data();
    void downloadFromOfferingStates();
    void ignoredSignals_data();
    void ignoredSignals();
    void removalDuringVerificationReturnsToB1();
    void checkThatCouldNotRunOffersNothing();
    void writtenDeviceIsAwaited();
    void failedWrite_data();
    void failedWrite();
    void failedDeviceStillAttached();
    void checkCutByTheCable();
    void noDeviceReasons();
    void progressIsPassedOn();
    void removalReturnsToB1_data();
    void removalReturnsToB1();
    void fullUpgradeWithLiveWorker();
    void verdictsWithLiveWorker_data();
    void verdictsWithLiveWorker();
    void tracingOrder();

private:
    // Runs a worker against the fake device until it has evaluated it, then stops it; the
    // stopped worker keeps its record, so the test can drive the flow by emitting signals.
    std::unique_ptr<SM_A> evaluatedWorker(const QByteArray &otp, const QByteArray &flash);
    std::unique_ptr<SM_B> startedMachine(SM_A *worker);
    void driveTo(SM_B *machine, SM_A *worker, QState *target);

    std::unique_ptr<FakeDfuTool> tool;
};

void TestSmB::initTestCase()
{
    QVERIFY(workDir().create());
    QVERIFY(extractResources(workDir(), {firmware_bin}, true));
}

void TestSmB::init()
{
    tool = std::make_unique<FakeDfuTool>();
}

void TestSmB::cleanup()
{
    qInstallMessageHandler(nullptr); // a failed check may have left a capture installed
    tool.reset();
}

std::unique_ptr<SM_A> TestSmB::evaluatedWorker(const QByteArray &otp, const QByteArray &flash)
{
    tool->attachRaw("3574364C3034", otp, flash);
    auto worker = std::make_unique<SM_A>(tool->tool, imagePath(), workDir().path());
    worker->noDevicePollMs = 20;
    worker->connectedPollMs = 20;
    SignalRecorder recorder(worker.get());
    worker->start();
    if (!QTest::qWaitFor([&recorder] { return recorder.count("DevConn") == 1; }, bound))
        return nullptr;
    worker->requestStop();
    worker->wait(bound);
    return worker;
}

std::unique_ptr<SM_B> TestSmB::startedMachine(SM_A *worker)
{
    auto machine = std::make_unique<SM_B>(worker, desiredType, desiredRevision);
    machine->start();
    static_cast<void>(QTest::qWaitFor([&machine] { return machine->B1->active(); }, bound)); // callers check
    return machine;
}

void TestSmB::routesOutOfB1_data()
{
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("signalsAfterConnect");
    QTest::addColumn<int>("request");

    const QByteArray olderImage = olderRevisionImage();
    const QByteArray blank(512, char(0xFF));

    QTest::newRow("older revision") << fwimage::otpBlock(0, product140) << olderImage << "B2"
                                    << QStringList({"DeviceConnected", "UpgradePossible", "DifferingRevision"})
                                    << int(WorkerRequest::none);
    QTest::newRow("unreadable header") << fwimage::otpBlock(0, product140) << QByteArray(4096, char(0xFF)) << "B2"
                                       << QStringList({"DeviceConnected", "UpgradePossible", "DifferingRevision"})
                                       << int(WorkerRequest::none);
    QTest::newRow("carried revision") << fwimage::otpBlock(0, product140) << carriedImage() << "B4"
                                      << QStringList({"DeviceConnected", "UploadingVerifying"})
                                      << int(WorkerRequest::verify);
    QTest::newRow("another product") << fwimage::otpBlock(0, 0xFFFFFF2Bu) << olderImage << "B8"
                                     << QStringList({"DeviceConnected", "InvalidProduct"}) << int(WorkerRequest::none);
    QTest::newRow("unlisted product") << fwimage::otpBlock(0, 0xFFFFFF07u) << olderImage << "B8"
                                      << QStringList({"DeviceConnected", "InvalidProduct"}) << int(WorkerRequest::none);
    // Blank is also a product mismatch (type 0); the blank route is tried first.
    QTest::newRow("blank OTP") << blank << carriedImage() << "B9"
                               << QStringList({"DeviceConnected", "UpgradeImpossible", "DifferingRevision"})
                               << int(WorkerRequest::none);
}

void TestSmB::routesOutOfB1()
{
    QFETCH(QByteArray, otp);
    QFETCH(QByteArray, flash);
    QFETCH(QString, target);
    QFETCH(QStringList, signalsAfterConnect);
    QFETCH(int, request);

    auto worker = evaluatedWorker(otp, flash);
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    QVERIFY(machine->B1->active());
    FlowRecorder recorder(machine.get());

    emit worker->sig_DevConn();
    QTRY_VERIFY_WITH_TIMEOUT(!machine->B1->active(), bound);
    QStringList active;
    for (QAbstractState *state : machine->configuration())
        active << state->objectName().left(2);
    QCOMPARE(active, QStringList{target});
    QCOMPARE(recorder.names, signalsAfterConnect);
    QCOMPARE(int(worker->request()), request);
    QCOMPARE(worker->requestSerial(), request ? QStringLiteral("3574364C3034") : QString());
    QCOMPARE(machine->connectedDevice().valid, true);
    QCOMPARE(machine->connectedDevice().serial, QStringLiteral("3574364C3034"));
}

void TestSmB::invalidRecordStaysInB1()
{
    SM_A worker(tool->tool, imagePath(), workDir().path());
    auto machine = startedMachine(&worker);
    QVERIFY(machine->B1->active());
    FlowRecorder recorder(machine.get());
    emit worker.sig_DevConn(); // handled at once: the machine lives in this thread
    QVERIFY(machine->B1->active());
    QVERIFY(recorder.names.isEmpty());
}

void TestSmB::driveTo(SM_B *machine, SM_A *worker, QState *target)
{
    emit worker->sig_DevConn();
    if (target == machine->B7) {
        QTRY_VERIFY_WITH_TIMEOUT(machine->B4->active(), bound);
        emit worker->sig_FwUploadedDiffers();
    } else if (target == machine->B6) {
        QTRY_VERIFY_WITH_TIMEOUT(machine->B4->active(), bound);
        emit worker->sig_FwUploadedMatches();
    } else if (target == machine->B3) {
        QTRY_VERIFY_WITH_TIMEOUT(machine->B2->active(), bound);
        machine->do_download();
    }
    QTRY_VERIFY_WITH_TIMEOUT(target->active(), bound);
}

void TestSmB::downloadFromOfferingStates_data()
{
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<QString>("from");
    QTest::newRow("B2") << fwimage::otpBlock(0, product140) << olderRevisionImage() << "B2";
    QTest::newRow("B7") << fwimage::otpBlock(0, product140) << carriedImage() << "B7";
    QTest::newRow("B9") << QByteArray(512, char(0xFF)) << carriedImage() << "B9";
}

void TestSmB::downloadFromOfferingStates()
{
    QFETCH(QByteArray, otp);
    QFETCH(QByteArray, flash);
    QFETCH(QString, from);
    auto worker = evaluatedWorker(otp, flash);
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    QVERIFY(machine->B1->active());
    QState *source = from == "B2" ? machine->B2 : from == "B7" ? machine->B7 : machine->B9;
    driveTo(machine.get(), worker.get(), source);
    worker->setRequest(WorkerRequest::none);

    FlowRecorder recorder(machine.get());
    machine->do_download();
    QVERIFY(machine->B3->active());
    // The transition runs inside the click's signal, before receivers connected after it.
    QCOMPARE(recorder.names, QStringList({"UpgradeStarted", "DoDownload"}));
    QVERIFY(machine->upgradeRunning());
    QCOMPARE(worker->request(), WorkerRequest::download);
    QCOMPARE(worker->requestSerial(), QStringLiteral("3574364C3034"));

    // The flow waits in B3 until the worker restarts its cycle; back in B1 a download the
    // worker has not taken is void, so no later device can receive it, and the upgrade
    // ends as one that wrote nothing.
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QCOMPARE(worker->request(), WorkerRequest::none);
    QVERIFY(recorder.names.contains(QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::notWritten))));
    QVERIFY(!machine->upgradeRunning());
}

void TestSmB::ignoredSignals_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("ignoresNoDevConn");
    QTest::newRow("B1") << "B1" << true;
    QTest::newRow("B3") << "B3" << false;
    QTest::newRow("B4") << "B4" << false;
    QTest::newRow("B6") << "B6" << false;
    QTest::newRow("B8") << "B8" << false;
}

void TestSmB::ignoredSignals()
{
    QFETCH(QString, state);
    QFETCH(bool, ignoresNoDevConn);
    const bool mismatch = state == "B8";
    const QByteArray otp = fwimage::otpBlock(0, mismatch ? 0xFFFFFF2Bu : product140);
    const QByteArray flash = state == "B3" ? olderRevisionImage() : carriedImage();
    auto worker = evaluatedWorker(otp, flash);
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    QVERIFY(machine->B1->active());
    QState *target = state == "B1" ? machine->B1
        : state == "B3"            ? machine->B3
        : state == "B4"            ? machine->B4
        : state == "B6"            ? machine->B6
                                   : machine->B8;
    if (target != machine->B1)
        driveTo(machine.get(), worker.get(), target);

    FlowRecorder recorder(machine.get());
    const WorkerRequest before = worker->request();
    const bool wasRunning = machine->upgradeRunning();
    MessageCapture log;
    machine->do_download();
    QVERIFY(target->active());
    // No upgrade starts: nothing for the screen to show.
    QCOMPARE(recorder.names, QStringList{"DoDownload"});
    QCOMPARE(machine->upgradeRunning(), wasRunning);
    QCOMPARE(log.count("Install clicked where no upgrade can start"), 1);
    if (target != machine->B3) // B3 itself asked for the download on entry
        QCOMPARE(worker->request(), before);
    QVERIFY(worker->request() != WorkerRequest::download || target == machine->B3);

    emit worker->sig_NoDevConn();
    QCOMPARE(target->active(), ignoresNoDevConn);
    if (!ignoresNoDevConn)
        QVERIFY(machine->B1->active());
}

// The device goes before its verification: the worker drops the request and looks afresh,
// and the flow goes back to no device instead of waiting for an answer that never comes.
void TestSmB::removalDuringVerificationReturnsToB1()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), carriedImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    QVERIFY(machine->B1->active());
    driveTo(machine.get(), worker.get(), machine->B4);
    QCOMPARE(worker->request(), WorkerRequest::verify);
    QCOMPARE(worker->requestSerial(), QStringLiteral("3574364C3034"));
    FlowRecorder recorder(machine.get());

    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QCOMPARE(recorder.names, QStringList{"UpgradeImpossible"});
    QCOMPARE(worker->request(), WorkerRequest::none);
}

// The read-back could not be done: no verdict, no new write offered; reconnecting the
// device checks it again.
void TestSmB::checkThatCouldNotRunOffersNothing()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), carriedImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    driveTo(machine.get(), worker.get(), machine->B4);
    FlowRecorder recorder(machine.get());

    emit worker->sig_FwCheckFailed(CheckFailure::noRoom);
    QTRY_VERIFY_WITH_TIMEOUT(machine->B5->active(), bound);
    // No verdict on the firmware, but the end of the check: written, not checked.
    QCOMPARE(recorder.names,
             QStringList({QStringLiteral("CheckFailed:%1").arg(int(CheckFailure::noRoom)),
                          QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::checkNotDone))}));
    machine->do_download(); // a click (or the A key) starts no write here
    QCoreApplication::processEvents();
    QVERIFY(machine->B5->active());
    QVERIFY(worker->request() != WorkerRequest::download);

    emit worker->sig_NoDevConn();
    QTRY_VERIFY_WITH_TIMEOUT(machine->B1->active(), bound);
    emit worker->sig_DevConn();
    QTRY_VERIFY_WITH_TIMEOUT(machine->B4->active(), bound);
    QCOMPARE(worker->request(), WorkerRequest::verify);
    QVERIFY(!recorder.names.contains("UpgradePossible"));
}

// After a good write the device restarts: the flow says so instead of "no device", and
// tells the user to replug when it does not come back in time.
void TestSmB::writtenDeviceIsAwaited()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), olderRevisionImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    machine->returnTimeoutMs = 100;
    driveTo(machine.get(), worker.get(), machine->B3);
    QCOMPARE(worker->requestSerial(), QStringLiteral("3574364C3034"));
    FlowRecorder recorder(machine.get());

    emit worker->sig_FwDownloaded();
    QVERIFY(machine->writtenNotChecked());
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QCOMPARE(recorder.names, QStringList({"Written", "UpgradeImpossible", "NoDeviceReason:1"}));
    QCOMPARE(machine->noDeviceReason(), NoDeviceReason::restarting);
    QTRY_COMPARE_WITH_TIMEOUT(machine->noDeviceReason(), NoDeviceReason::notBack, bound);
    // Not back in time: that ends the upgrade, written but not checked.
    QCOMPARE(recorder.names.mid(3),
             QStringList({"NoDeviceReason:2", QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::notBack))}));
    QVERIFY(!machine->upgradeRunning());

    // Back after all: judged as usual (its record still shows the older revision here).
    recorder.names.clear();
    emit worker->sig_DevConn();
    QVERIFY(machine->B2->active());
    QCOMPARE(machine->noDeviceReason(), NoDeviceReason::none);
    // It was offered the upgrade again after a write that did not show: that is said.
    QCOMPARE(recorder.names,
             QStringList({"DeviceConnected", "UpgradePossible", "DifferingRevision", "WriteFailed:0",
                          QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::writeFailed))}));
    QVERIFY(machine->offersRetry());
}

void TestSmB::failedWrite_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("toldAgainWhenOffered");
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("whileAway");    // the reason told until the device is back
    QTest::addColumn<int>("onceNotFound"); // ... once the worker looked and did not find it
    // After the tool's error the device may still be there: it is looked for first.
    QTest::newRow("tool error") << int(DownloadFailure::toolError) << true << int(UpgradeEnding::writeFailed)
                                << int(NoDeviceReason::lookingAgain) << int(NoDeviceReason::writeFailed);
    // A device left alone until it is replugged: the flow sees it go.
    QTest::newRow("no answer") << int(DownloadFailure::noAnswer) << true << int(UpgradeEnding::noAnswer)
                               << int(NoDeviceReason::noAnswer) << -1;
    // Nothing was written: the device it was for had gone.
    QTest::newRow("device absent") << int(DownloadFailure::deviceAbsent) << false << int(UpgradeEnding::notWritten)
                                   << -1 << -1;
}

void TestSmB::failedWrite()
{
    QFETCH(int, reason);
    QFETCH(bool, toldAgainWhenOffered);
    QFETCH(int, ending);
    QFETCH(int, whileAway);
    QFETCH(int, onceNotFound);
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), olderRevisionImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    driveTo(machine.get(), worker.get(), machine->B3);
    FlowRecorder recorder(machine.get());

    emit worker->sig_FwDownloadFailed(DownloadFailure(reason));
    emit worker->sig_FwDownloaded();
    QVERIFY(machine->B3->active());
    QVERIFY(!machine->upgradeRunning());
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    // No restart is awaited after a failed write; its verdict stays while the device is away.
    QStringList expectedAway{QStringLiteral("WriteFailed:%1").arg(reason), QStringLiteral("Verdict:%1").arg(ending),
                             "UpgradeImpossible"};
    if (whileAway >= 0)
        expectedAway << QStringLiteral("NoDeviceReason:%1").arg(whileAway);
    QCOMPARE(recorder.names, expectedAway);
    QCOMPARE(machine->awaitingFailedDevice(), onceNotFound >= 0);

    // A look right after the write may see the bus as it was: it decides nothing.
    recorder.names.clear();
    emit worker->sig_scanning();
    emit worker->sig_NoDevConn();
    QVERIFY(recorder.names.isEmpty());
    // Two looks at the bus after the moment a device needs to count as back find nothing: the
    // device is gone.
    QTest::qWait(DeviceFollower::plausibleRestartMs + 100);
    emit worker->sig_scanning();
    emit worker->sig_NoDevConn();
    QVERIFY(recorder.names.isEmpty());
    emit worker->sig_scanning();
    emit worker->sig_NoDevConn();
    QCOMPARE(recorder.names,
             onceNotFound >= 0 ? QStringList{QStringLiteral("NoDeviceReason:%1").arg(onceNotFound)} : QStringList());
    QVERIFY(!machine->awaitingFailedDevice());

    recorder.names.clear();
    emit worker->sig_DevConn();
    QVERIFY(machine->B2->active());
    QStringList expected{"DeviceConnected", "UpgradePossible", "DifferingRevision"};
    if (toldAgainWhenOffered)
        expected << QStringLiteral("WriteFailed:%1").arg(int(DownloadFailure::toolError));
    QCOMPARE(recorder.names, expected);
}

// A tool's error with the cable in: the device is found and read again, and offered Try
// again without ever being called gone; unplugged then, its failure stays.
void TestSmB::failedDeviceStillAttached()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), olderRevisionImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    driveTo(machine.get(), worker.get(), machine->B3);
    FlowRecorder recorder(machine.get());

    emit worker->sig_FwDownloadFailed(DownloadFailure::toolError);
    emit worker->sig_FwDownloaded();
    QVERIFY(machine->awaitingFailedDevice());
    // The worker's round after the failure: no device (A1), a look (A2), the device found and
    // read (its own "no device" while it is read), judged.
    emit worker->sig_NoDevConn();
    emit worker->sig_scanning();
    emit worker->sig_readingInfo();
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QVERIFY(machine->awaitingFailedDevice());
    QCOMPARE(machine->noDeviceReason(), NoDeviceReason::lookingAgain);
    emit worker->sig_DevConn();
    QVERIFY(machine->B2->active());
    QVERIFY(!machine->awaitingFailedDevice());
    QVERIFY(machine->offersRetry());
    QVERIFY2(recorder.names.filter(QStringLiteral("NoDeviceReason:%1").arg(int(NoDeviceReason::writeFailed))).isEmpty(),
             qPrintable(recorder.names.join(' ')));

    // Unplugged while Try again is offered: its failure stays until another device is judged.
    recorder.names.clear();
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QCOMPARE(
        recorder.names,
        QStringList({"UpgradeImpossible", QStringLiteral("NoDeviceReason:%1").arg(int(NoDeviceReason::writeFailed))}));
}

// The cable pulled in the middle of the upgrade's check: the verdict comes at once (written,
// not checked), instead of the restart's words while a return is waited for.
void TestSmB::checkCutByTheCable()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), carriedImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    machine->returnTimeoutMs = 60000;
    // Its flash differs from its header: offered, written, restarted and back to be checked.
    driveTo(machine.get(), worker.get(), machine->B7);
    machine->do_download();
    QVERIFY(machine->B3->active());
    FlowRecorder recorder(machine.get());
    emit worker->sig_FwDownloaded();
    emit worker->sig_NoDevConn();
    QCOMPARE(machine->noDeviceReason(), NoDeviceReason::restarting);
    QVERIFY(machine->returnWaitLeftMs() > 0);
    emit worker->sig_DevConn();
    QVERIFY(machine->B4->active());
    QVERIFY(machine->checkingUpgrade());
    recorder.names.clear();
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QCOMPARE(recorder.names,
             QStringList({"UpgradeImpossible", QStringLiteral("NoDeviceReason:%1").arg(int(NoDeviceReason::notBack)),
                          QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::notBack))}));
    QVERIFY(!machine->upgradeRunning());
    QCOMPARE(machine->returnWaitLeftMs(), 0);
}

// Why no device is handled is told in B1, when it changes; a connected device is not
// interrupted by it.
void TestSmB::noDeviceReasons()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), olderRevisionImage());
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    FlowRecorder recorder(machine.get());

    emit worker->sig_BusProblem(DfuBusProblem::multipleDevices);
    emit worker->sig_BusProblem(DfuBusProblem::noAccess);
    emit worker->sig_BusProblem(DfuBusProblem::none);
    emit worker->sig_DeviceError(QStringLiteral("dfu-util: Error during upload"));
    emit worker->sig_NoDevConn(); // the unreadable device was pulled
    emit worker->sig_BusProblem(DfuBusProblem::toolUnavailable);
    // A second unreadable device is told and cleared the same way; further polls say nothing.
    emit worker->sig_DeviceError(QStringLiteral("dfu-util: Error during upload"));
    emit worker->sig_NoDevConn();
    emit worker->sig_NoDevConn();
    QCOMPARE(recorder.names,
             QStringList({"NoDeviceReason:3", "NoDeviceReason:4", "NoDeviceReason:0", "NoDeviceReason:6",
                          "NoDeviceReason:0", "NoDeviceReason:5", "NoDeviceReason:6", "NoDeviceReason:5"}));

    emit worker->sig_BusProblem(DfuBusProblem::none);
    recorder.names.clear();
    emit worker->sig_DevConn();
    QVERIFY(machine->B2->active());
    emit worker->sig_BusProblem(DfuBusProblem::multipleDevices);
    QCOMPARE(recorder.names, QStringList({"DeviceConnected", "UpgradePossible", "DifferingRevision"}));
    // Told as soon as the flow is back to no device.
    emit worker->sig_NoDevConn();
    QCOMPARE(recorder.names.mid(3), QStringList({"UpgradeImpossible", "NoDeviceReason:3"}));
}

void TestSmB::progressIsPassedOn()
{
    SM_A worker(tool->tool, imagePath(), workDir().path());
    auto machine = startedMachine(&worker);
    FlowRecorder recorder(machine.get());
    emit worker.sig_Progress(DfuPhase::download, 40);
    QCOMPARE(recorder.names, QStringList{"Progress:1:40"});
}

void TestSmB::removalReturnsToB1_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("B2") << "B2";
    QTest::newRow("B6") << "B6";
    QTest::newRow("B7") << "B7";
    QTest::newRow("B9") << "B9";
}

void TestSmB::removalReturnsToB1()
{
    QFETCH(QString, state);
    const QByteArray otp = state == "B9" ? QByteArray(512, char(0xFF)) : fwimage::otpBlock(0, product140);
    const QByteArray flash = state == "B2" ? olderRevisionImage() : carriedImage();
    auto worker = evaluatedWorker(otp, flash);
    QVERIFY(worker);
    auto machine = startedMachine(worker.get());
    QVERIFY(machine->B1->active());
    QState *target = state == "B2" ? machine->B2
        : state == "B6"            ? machine->B6
        : state == "B7"            ? machine->B7
                                   : machine->B9;
    driveTo(machine.get(), worker.get(), target);
    QVERIFY(machine->connectedDevice().valid);

    FlowRecorder recorder(machine.get());
    emit worker->sig_NoDevConn();
    QVERIFY(machine->B1->active());
    QCOMPARE(recorder.names, QStringList{"UpgradeImpossible"});
    QVERIFY(!machine->connectedDevice().valid);
}

void TestSmB::fullUpgradeWithLiveWorker()
{
    tool->attach("3574364C3034", product140, "2.13.1");
    LiveFlow live(tool->tool);
    SM_B &machine = live.machine;
    const FlowRecorder &recorder = live.recorder;

    QTRY_VERIFY_WITH_TIMEOUT(machine.B2->active(), bound);
    QCOMPARE(machine.connectedDevice().FW_revision, QStringLiteral("2.13.1"));
    machine.do_download();
    QTRY_VERIFY_WITH_TIMEOUT(machine.B6->active(), bound);
    QCOMPARE(tool->flash(), carriedImage());
    QCOMPARE(machine.connectedDevice().FW_revision, desiredRevision);
    QCOMPARE(recorder.names,
             QStringList({"UpgradeImpossible", "DeviceConnected", "UpgradePossible", "DifferingRevision", "DoDownload",
                          "UpgradeStarted", "Progress:0:50", "Progress:0:100", "Progress:1:100", "Written",
                          "UpgradeImpossible", "NoDeviceReason:1", "DeviceConnected", "UploadingVerifying", "FwMatches",
                          QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::upgraded))}));
    QVERIFY(!machine.upgradeRunning());
    QCOMPARE(machine.lastSerial(), QStringLiteral("3574364C3034"));

    tool->detach();
    QTRY_VERIFY_WITH_TIMEOUT(machine.B1->active(), bound);
    QVERIFY(live.stop());
}

void TestSmB::verdictsWithLiveWorker_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("olderFirst"); // an upgrade, or a device found with the carried revision
    QTest::addColumn<QString>("endState");
    QTest::addColumn<QStringList>("endingSignals");
    QTest::addColumn<bool>("retry");
    const QString upgraded = QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::upgraded));
    QTest::newRow("upgraded") << "" << true << "B6" << QStringList({"FwMatches", upgraded}) << false;
    QTest::newRow("up to date") << "" << false << "B6"
                                << QStringList(
                                       {"FwMatches", QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::upToDate))})
                                << false;
    QTest::newRow("check failed") << "corrupt" << true << "B7"
                                  << QStringList({"UpgradePossible", "FwDiffers",
                                                  QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::checkFailed))})
                                  << true;
    QTest::newRow("differs, not written here")
        << "corrupt" << false << "B7"
        << QStringList({"UpgradePossible", "FwDiffers", QStringLiteral("Verdict:%1").arg(int(UpgradeEnding::differs))})
        << false;
    // The tool's error after a complete write is no failure: the check decides.
    QTest::newRow("error after a complete write")
        << "error_after_write" << true << "B6" << QStringList({"FwMatches", upgraded}) << false;
}

// Every upgrade and every check ends on one verdict, the one that is true.
void TestSmB::verdictsWithLiveWorker()
{
    QFETCH(QString, fault);
    QFETCH(bool, olderFirst);
    QFETCH(QString, endState);
    QFETCH(QStringList, endingSignals);
    QFETCH(bool, retry);
    if (olderFirst)
        tool->attach("3574364C3034", product140, "2.13.1");
    else
        tool->attachRaw("3574364C3034", fwimage::otpBlock(0, product140), carriedImage());
    if (!fault.isEmpty())
        tool->setFlag(fault, true);
    LiveFlow live(tool->tool);
    SM_B &machine = live.machine;
    const FlowRecorder &recorder = live.recorder;
    if (olderFirst) {
        QTRY_VERIFY_WITH_TIMEOUT(machine.B2->active(), bound);
        machine.do_download();
    }
    QState *end = endState == "B6" ? machine.B6 : machine.B7;
    QTRY_VERIFY_WITH_TIMEOUT(end->active(), bound);
    QCOMPARE(recorder.names.mid(recorder.names.size() - endingSignals.size()), endingSignals);
    QCOMPARE(recorder.names.filter("Verdict").size(), 1);
    QCOMPARE(recorder.names.contains("Written"), olderFirst);
    QCOMPARE(recorder.names.filter("WriteFailed").size(), 0);
    QCOMPARE(machine.offersRetry(), retry);
    QVERIFY(!machine.upgradeRunning());
    QVERIFY(live.stop());
}

void TestSmB::tracingOrder()
{
    auto worker = evaluatedWorker(fwimage::otpBlock(0, product140), carriedImage());
    QVERIFY(worker);
    logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
    SM_B machine(worker.get(), desiredType, desiredRevision);
    addFlowTracing(&machine);
    machine.start();
    QTRY_VERIFY_WITH_TIMEOUT(machine.B1->active(), bound);
    emit worker->sig_DevConn();
    emit worker->sig_FwUploadedDiffers();
    machine.do_download();
    qInstallMessageHandler(previous);

    QStringList flowLines;
    for (const QString &line : logLines)
        if (line.startsWith("Window:") || line.startsWith("Device connected with:"))
            flowLines << line.section('\n', 0, 0);
    QCOMPARE(flowLines,
             QStringList({
                 "Window: no device handled; waiting for one (B1)",
                 "Device connected with:",
                 "Window: reading the device's firmware back to check it (B4)",
                 "Window: the device's firmware differs from the carried one: the upgrade is offered (B7)",
                 "Window: upgrade started: writing the firmware (B3)",
             }));
}

QTEST_GUILESS_MAIN(TestSmB)
#include "tst_sm_b.moc"
