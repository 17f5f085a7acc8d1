// Two devices in one process: two workers and two flows, each bound to one emulated device
// by its serial, each with its own work folder and its own image, upgraded at the same time
// through the carried dfu-util. Nothing here is program-wide: the objects are handed in.

#include "e2eimages.h"
#include "emulateddevice.h"

#include "base/workfiles.h"
#include "device/dfuutil.h"
#include "flow/sm_b.h"
#include "fwimage/firmwareimage.h"
#include "worker/sm_a.h"

#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int timeoutMs = 90000;
using e2e::product140;

QByteArray imageOf(const QString &revision, quint32 seed)
{
    return e2e::imageOf(product140, revision, seed);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One device's pipeline: a worker bound to its serial, working in a folder of its own, and
// the flow that judges it and asks for its upgrade.
struct Station
{
    QTemporaryDir folder;
    std::unique_ptr<SM_A> worker;
    std::unique_ptr<SM_B> flow;

    bool start(const DfuUtil &tool, const QString &serial, const QByteArray &image)
    {
        const QString imagePath = folder.filePath(QStringLiteral("firmware.bin"));
        if (!folder.isValid() || !writeFile(imagePath, image))
            return false;
        worker = std::make_unique<SM_A>(tool, imagePath, folder.path());
        worker->bindToSerial(serial);
        worker->noDevicePollMs = 200;
        worker->connectedPollMs = 200;
        flow = std::make_unique<SM_B>(worker.get(), quint8(140), QStringLiteral("2.14.0"));
        // The user's click: the upgrade is asked for as soon as it is offered.
        QObject::connect(flow.get(), &SM_B::sig_UpgradePossible, flow.get(), &SM_B::do_download, Qt::QueuedConnection);
        SM_A *started = worker.get();
        QObject::connect(flow.get(), &QStateMachine::started, flow.get(), [started] { started->start(); });
        flow->start();
        return true;
    }

    void stop()
    {
        if (flow)
            flow->stop();
        if (worker) {
            worker->requestStop();
            worker->wait(timeoutMs);
        }
    }
};

} // namespace

class TestTwoDevices : public QObject
{
    Q_OBJECT

private slots:
    void bothUpgradedEachWithItsOwnImage();
};

void TestTwoDevices::bothUpgradedEachWithItsOwnImage()
{
    EmulatedDevice bus;
    QVERIFY(bus.isValid());
    QVERIFY(bus.setDeviceCount(2));
    const QByteArray older = imageOf("2.13.0", 0x01D5u);
    QVERIFY(bus.seedDevice(1, fwimage::otpBlock(0, product140), older));
    QVERIFY(bus.seedDevice(2, fwimage::otpBlock(0, product140), older));
    QVERIFY(bus.setKnob(QStringLiteral("absence_ms"), "500"));
    QVERIFY(bus.setDeviceKnob(2, QStringLiteral("absence_ms"), "500"));

    // The carried tool, run with the emulated bus preloaded into it.
    bus.preloadIntoToolRuns();
    WorkingDirectory toolFolder;
    QVERIFY(toolFolder.create());
    QVERIFY(extractResources(toolFolder, {dfu_util_exe}, true));
    QVERIFY(makeExecutable(toolPath(toolFolder.path())));
    DfuUtil tool;
    tool.setToolDirectory(toolFolder.path());

    // The same revision, different bytes: a cross-write would show.
    const QByteArray first = imageOf("2.14.0", 0x1111u);
    const QByteArray second = imageOf("2.14.0", 0x2222u);
    QVERIFY(first != second);

    Station one;
    Station two;
    QVERIFY(one.start(tool, EmulatedDevice::defaultSerial(1), first));
    QVERIFY(two.start(tool, EmulatedDevice::defaultSerial(2), second));
    QSignalSpy oneDone(one.flow.get(), &SM_B::sig_FwMatches);
    QSignalSpy twoDone(two.flow.get(), &SM_B::sig_FwMatches);
    QSignalSpy oneDiffers(one.flow.get(), &SM_B::sig_FwDiffers);
    QSignalSpy twoDiffers(two.flow.get(), &SM_B::sig_FwDiffers);

    QTRY_VERIFY_WITH_TIMEOUT(oneDone.count() == 1 && twoDone.count() == 1, timeoutMs);
    one.stop();
    two.stop();
    qunsetenv("LD_PRELOAD");

    QCOMPARE(oneDiffers.count(), 0);
    QCOMPARE(twoDiffers.count(), 0);
    QCOMPARE(bus.flashOf(1).left(first.size()), first);
    QCOMPARE(bus.flashOf(2).left(second.size()), second);
    // Each worker kept its reads in its own folder.
    QCOMPARE(QFile(one.folder.filePath(uploadedFwBinName)).size(), qint64(first.size()));
    QCOMPARE(QFile(two.folder.filePath(uploadedFwBinName)).size(), qint64(second.size()));
}

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_twodevices.moc"
