// End-to-end upgrades: the program's own start-up (real-device mode, no -s) runs the carried
// dfu-util, which talks to the emulated DfuSe bootloader (libemudfu, preloaded into every
// dfu-util child through LD_PRELOAD). Each test function is one scenario and must run in a
// process of its own, because start-up's objects are program-wide: ctest starts the binary
// once per scenario (tst_e2e <function>[:<data tag>]).
#include "emulateddevice.h"

#include "app/programobjects.h"
#include "app/startup.h"
#include "fwimage/firmwareimage.h"
#include "flow/sm_b.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "info/productinfo.h"
#include "worker/sm_a.h"

#include <QApplication>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int timeoutMs = 60000;

const QString doneText = QStringLiteral("Done. Disconnect USB cable.");
const QString upgradingText = QStringLiteral("Upgrading firmware");
const quint32 product140 = 0xFFFFFF8Cu;
const quint32 product43 = 0xFFFFFF2Bu;
const quint32 product7 = 0xFFFFFF07u; // not in the catalogue
const QString carriedRevision = QStringLiteral("2.14.0");
const QString olderRevision = QStringLiteral("2.13.0");

QByteArray carriedImage()
{
    QFile file(QStringLiteral(":resources/firmware.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray imageOf(quint32 productWord, const QString &revision)
{
    fwimage::FirmwareImageSpec spec;
    spec.productWord = productWord;
    spec.revision = revision.toLatin1();
    spec.seed = 0x01D5u; // other code than the carried image's
    return fwimage::firmwareImage(spec);
}

QByteArray olderImage()
{
    return imageOf(product140, olderRevision);
}

QString label(const QString &id)
{
    return guiSettings.settings.labelText(id);
}

QString label(const char *id)
{
    return label(QString::fromLatin1(id));
}

QString modelName(quint32 productWord)
{
    return ProductInfo::fromWord(productWord).model_name();
}

QString revisionText(const QString &model, const QString &revision)
{
    if (revision.isEmpty())
        return label("status_devRevUnknown").arg(model);
    return label("status_devRev").arg(model).arg(revision);
}

// Counts the worker's signals in the GUI thread (queued), for waiting on "the worker has
// looked again" before a check that something did NOT happen.
class WorkerProbe : public QObject
{
public:
    explicit WorkerProbe(SM_A *worker)
    {
        connect(worker, &SM_A::sig_scanning, this, [this] { ++scans; }, Qt::QueuedConnection);
        connect(worker, &SM_A::sig_A0_entered, this, [this] { ++restarts; }, Qt::QueuedConnection);
        connect(worker, &SM_A::sig_DevConn, this, [this] { ++connected; }, Qt::QueuedConnection);
        connect(worker, &SM_A::sig_DeviceError, this, [this] { ++errors; }, Qt::QueuedConnection);
        connect(worker, &SM_A::sig_FwDownloaded, this, [this] { ++downloads; }, Qt::QueuedConnection);
    }

    int scans = 0;
    int restarts = 0;
    int connected = 0;
    int errors = 0;
    int downloads = 0;
};

bool startupRan = false;

// The program's messages (the tool runner logs every failed run with its output), kept
// while they still go on to Qt Test's own output.
QMutex messageLock;
QStringList messages;
QtMessageHandler testLibHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker locker(&messageLock);
        messages.append(text);
    }
    if (testLibHandler)
        testLibHandler(type, context, text);
}

bool anyMessageContains(const QStringList &parts)
{
    QMutexLocker locker(&messageLock);
    for (const QString &message : qAsConst(messages)) {
        bool all = true;
        for (const QString &part : parts)
            all = all && message.contains(part);
        if (all)
            return true;
    }
    return false;
}

} // namespace

class TestE2E : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstTimeUpgrade_data();
    void firstTimeUpgrade();
    void carriedRevisionInstalled();
    void noUpgradeOffered_data();
    void noUpgradeOffered();
    void corruptedWriteThenHealthyWrite();
    void deviceVanishesMidDownload();
    void otpReadFailure();
    void twoDevices();
    void installClickedAsCableIsPulled();
    void otherDfuDevicesAttached_data();
    void otherDfuDevicesAttached();

private:
    // Seeds nothing: the scenario seeds the device first, then starts the program.
    void startProgram();
    void stopProgram();

    void seedOlderR20(const QString &serial = QStringLiteral("3574364C3034"));
    void clickInstall();
    void waitForUpgradeOffer(const QString &revision);
    void waitForDone();
    void expectFirstScreen();
    void expectFlashHoldsCarriedImage();
    void waitForScans(int count);
    void upgradeToDone();

    QLabel *status() const { return mainWindow->statusLabel; }
    ProgressBar *bar() const { return mainWindow->progressBar; }
    InstallButton *button() const { return mainWindow->installButton; }

    std::unique_ptr<EmulatedDevice> m_device;
    std::unique_ptr<WorkerProbe> m_probe;
    std::unique_ptr<QSignalSpy> m_matches;
    std::unique_ptr<QSignalSpy> m_offers;
    QByteArray m_image;
};

void TestE2E::init()
{
    if (startupRan)
        QSKIP("start-up's objects are program-wide: run one scenario per process (tst_e2e <function>)");
    m_image = carriedImage();
    QCOMPARE(m_image.size(), 625900);
    m_device = std::make_unique<EmulatedDevice>();
    QVERIFY(m_device->isValid());
    // The device comes back after two of the worker's lists: deterministic, and the worker
    // surely sees it gone.
    QVERIFY(m_device->setKnob(QStringLiteral("absence_lists"), "2"));
}

void TestE2E::cleanup()
{
    stopProgram();
    m_device.reset();
}

void TestE2E::startProgram()
{
    // Every dfu-util the program starts inherits this environment; knobs come from the
    // state folder only.
    for (const QString &key : QProcessEnvironment::systemEnvironment().keys()) {
        if (key.startsWith(QLatin1String("EMUDFU_")))
            qunsetenv(key.toLatin1().constData());
    }
    qputenv("LD_PRELOAD", QByteArrayLiteral(EMUDFU_LIBRARY));
    qputenv("EMUDFU_STATE_DIR", QFile::encodeName(m_device->path()));

    testLibHandler = qInstallMessageHandler(keepMessage);
    startupRan = true;
    QVERIFY(runStartup(*qApp));
    QVERIFY(mainWindow);
    QVERIFY(sm_A);
    QVERIFY(sm_B);
    QVERIFY(mainWindow->isVisible());
    // The worker thread starts with the flow machine, inside the event loop: nothing has
    // been emitted yet.
    m_probe = std::make_unique<WorkerProbe>(sm_A);
    m_matches = std::make_unique<QSignalSpy>(sm_B, &SM_B::sig_FwMatches);
    m_offers = std::make_unique<QSignalSpy>(sm_B, &SM_B::sig_UpgradePossible);
    QTRY_VERIFY_WITH_TIMEOUT(sm_A->isRunning(), timeoutMs);
}

void TestE2E::stopProgram()
{
    if (!startupRan || !sm_B)
        return;
    m_matches.reset();
    m_offers.reset();
    m_probe.reset();
    // As when the user closes the window: the event loop would end, then the after-exec step.
    if (mainWindow)
        mainWindow->close();
    QCOMPARE(afterExec(0), 0);
    qInstallMessageHandler(testLibHandler);
    QVERIFY(!sm_A);
    QVERIFY(!sm_B);
}

void TestE2E::seedOlderR20(const QString &serial)
{
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product140), olderImage(), serial));
}

void TestE2E::clickInstall()
{
    // A user can click only an enabled button that the progress bar does not cover.
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QVERIFY(button()->isVisible());
    QVERIFY(!bar()->isVisible());
    QTest::mouseClick(button(), Qt::LeftButton);
}

void TestE2E::waitForUpgradeOffer(const QString &revision)
{
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QCOMPARE(status()->text(), revisionText(modelName(product140), revision));
    QVERIFY(button()->isVisible());
    QVERIFY(!bar()->isVisible());
}

void TestE2E::waitForDone()
{
    QTRY_COMPARE_WITH_TIMEOUT(bar()->format(), doneText, timeoutMs);
    QVERIFY(bar()->isVisible());
    QCOMPARE(bar()->value(), bar()->maximum());
    QCOMPARE(status()->text(), revisionText(modelName(product140), carriedRevision));
    QCOMPARE(m_matches->count(), 1);
}

void TestE2E::expectFirstScreen()
{
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), label("status_noDev"), timeoutMs);
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
}

void TestE2E::expectFlashHoldsCarriedImage()
{
    const QByteArray flash = m_device->flash();
    QCOMPARE(flash.size(), 1024 * 1024);
    QVERIFY(flash.left(m_image.size()) == m_image);
}

// Waits until the worker has listed the devices `count` more times.
void TestE2E::waitForScans(int count)
{
    const int target = m_probe->scans + count;
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->scans >= target, timeoutMs);
}

// The healthy path from an offered upgrade: click, write, the device leaves and comes back,
// the program verifies it.
void TestE2E::upgradeToDone()
{
    const int deviceNumber = m_device->deviceNumber();
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(bar()->isVisible(), timeoutMs);
    waitForDone();
    // The device really left the bus and enumerated again.
    QVERIFY2(m_device->deviceNumber() > deviceNumber,
             qPrintable(QStringLiteral("devnum %1 -> %2").arg(deviceNumber).arg(m_device->deviceNumber())));
    expectFlashHoldsCarriedImage();
}

void TestE2E::firstTimeUpgrade_data()
{
    QTest::addColumn<bool>("realisticTiming");
    QTest::newRow("instant") << false;
    // Erase and programming times of the real part: the download takes some ten seconds.
    QTest::newRow("realisticTiming") << true;
}

// A device with an older revision of the carried product: Install, download, the device
// comes back and is verified; pulling it returns to the first screen.
void TestE2E::firstTimeUpgrade()
{
    QFETCH(bool, realisticTiming);
    seedOlderR20();
    QVERIFY(m_device->flash() != m_image);
    if (realisticTiming)
        QVERIFY(m_device->setKnob(QStringLiteral("timing"), "1"));
    startProgram();

    waitForUpgradeOffer(olderRevision);
    QVERIFY(m_matches->isEmpty());

    const int deviceNumber = m_device->deviceNumber();
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(bar()->isVisible(), timeoutMs);
    if (realisticTiming) {
        // Seconds of erasing and writing: the bar is surely still on the download.
        QCOMPARE(bar()->format(), upgradingText);
        QTRY_VERIFY_WITH_TIMEOUT(bar()->value() > bar()->minimum(), timeoutMs);
        QCOMPARE(m_matches->count(), 0);
    }

    waitForDone();
    QVERIFY(m_device->deviceNumber() > deviceNumber);
    expectFlashHoldsCarriedImage();
    QCOMPARE(m_probe->errors, 0);
    QCOMPARE(m_probe->downloads, 1);

    QVERIFY(m_device->setAttached(false));
    expectFirstScreen();
    QCOMPARE(m_matches->count(), 1);
}

// The carried revision is already in the device: verified without any action.
void TestE2E::carriedRevisionInstalled()
{
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product140), m_image));
    startProgram();

    waitForDone();
    QCOMPARE(m_offers->count(), 0);
    QVERIFY(!button()->isEnabled());
    QCOMPARE(m_probe->downloads, 0);
    expectFlashHoldsCarriedImage();
}

void TestE2E::noUpgradeOffered_data()
{
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<QByteArray>("flash");
    // The status text is built once start-up has loaded the settings.
    QTest::addColumn<QString>("statusId");
    QTest::addColumn<QString>("model");

    // Blank identity block: the flow shows the revision line with the catalogue's "N/A";
    // the flash firmware is not judged against a product it cannot be checked for.
    QTest::newRow("blankOtp") << QByteArray(512, char(0xFF)) << olderImage()
                              << QStringLiteral("status_devRevUnknown") << ProductInfo(product_code_invalid).model_name();
    // Another product of the family with its own firmware.
    QTest::newRow("product43") << fwimage::otpBlock(0, product43) << imageOf(product43, QStringLiteral("1.0.0"))
                               << QStringLiteral("status_devConn") << modelName(product43);
    // A code the catalogue does not list: the OTP record drops it to code 0, "N/A".
    QTest::newRow("unlistedProduct7") << fwimage::otpBlock(0, product7) << olderImage()
                                      << QStringLiteral("status_devConn")
                                      << ProductInfo(product_code_invalid).model_name();
}

// Devices the carried firmware is not for: the status line tells, Install never comes.
void TestE2E::noUpgradeOffered()
{
    QFETCH(QByteArray, otp);
    QFETCH(QByteArray, flash);
    QFETCH(QString, statusId);
    QFETCH(QString, model);

    QVERIFY(m_device->seed(otp, flash));
    startProgram();
    const QString expectedStatus = label(statusId).arg(model);
    QVERIFY(!expectedStatus.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), expectedStatus, timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->connected >= 1, timeoutMs);
    // The worker keeps polling the same device; nothing changes on the screen.
    waitForScans(3);
    QCOMPARE(status()->text(), expectedStatus);
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
    QCOMPARE(m_offers->count(), 0);
    QCOMPARE(m_matches->count(), 0);
    QCOMPARE(m_probe->downloads, 0);
    QVERIFY(m_device->flash().left(flash.size()) == flash);
}

// A write that corrupts one byte: the verification differs and Install comes back; the
// second attempt, on a healthy write, succeeds.
void TestE2E::corruptedWriteThenHealthyWrite()
{
    const int corruptOffset = 0x12345; // in the code, far from the info block
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("corrupt_write"), QByteArray::number(corruptOffset)));
    startProgram();

    waitForUpgradeOffer(olderRevision);
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(bar()->isVisible(), timeoutMs);

    // The device comes back with the carried revision in its header, the read-back differs.
    QTRY_COMPARE_WITH_TIMEOUT(bar()->format(), QStringLiteral("FW differs"), timeoutMs);
    QVERIFY(!bar()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QVERIFY(button()->isVisible());
    QCOMPARE(status()->text(), revisionText(modelName(product140), carriedRevision));
    QCOMPARE(m_matches->count(), 0);
    const QByteArray flash = m_device->flash();
    QVERIFY(flash.left(m_image.size()) != m_image);
    QCOMPARE(quint8(flash.at(corruptOffset)), quint8(m_image.at(corruptOffset) ^ 0x01));
    // The tool reported a good write: only the read-back found the damage.
    QVERIFY(!anyMessageContains({QStringLiteral("Exit with"), QStringLiteral("\"0x08000000:leave\"")}));

    QVERIFY(m_device->removeKnob(QStringLiteral("corrupt_write")));
    upgradeToDone();
}

// The device drops off the bus in the middle of the download: no crash, no false "Done";
// when it is back it is verified, found differing, and a second attempt succeeds.
void TestE2E::deviceVanishesMidDownload()
{
    seedOlderR20();
    // After 100 of the image's 306 blocks; fires once.
    QVERIFY(m_device->setKnob(QStringLiteral("vanish_after"), "100,once"));
    startProgram();

    waitForUpgradeOffer(olderRevision);
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->downloads >= 1, timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_device->hasKnob(QStringLiteral("vanish_after")), timeoutMs);
    QVERIFY(anyMessageContains({QStringLiteral("Exit with 74 from"), QStringLiteral("\"0x08000000:leave\"")}));

    // Half an image: the header already holds the carried revision, the rest does not.
    QTRY_COMPARE_WITH_TIMEOUT(bar()->format(), QStringLiteral("FW differs"), timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QVERIFY(!bar()->isVisible());
    QCOMPARE(m_matches->count(), 0);
    QVERIFY(m_device->flash().left(m_image.size()) != m_image);

    upgradeToDone();
}

// The OTP block cannot be read: the device is not offered an upgrade and stays ignored
// until it is pulled; plugged in again as a good device, it is upgraded.
void TestE2E::otpReadFailure()
{
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("otp_fail"), "1"));
    startProgram();

    QTRY_VERIFY_WITH_TIMEOUT(m_probe->errors >= 1, timeoutMs);
    // The worker keeps listing the ignored device; several of its polls later nothing changed.
    const int restarts = m_probe->restarts;
    const int enumerations = m_device->enumerations();
    QTRY_VERIFY_WITH_TIMEOUT(m_device->enumerations() >= enumerations + 3, timeoutMs);
    QCOMPARE(m_probe->restarts, restarts);
    QCOMPARE(m_probe->connected, 0);
    QCOMPARE(status()->text(), label("status_noDev"));
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
    QCOMPARE(m_offers->count(), 0);

    QVERIFY(m_device->removeKnob(QStringLiteral("otp_fail")));
    QVERIFY(m_device->setAttached(false));
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->restarts > restarts, timeoutMs);
    QVERIFY(m_device->setAttached(true));

    waitForUpgradeOffer(olderRevision);
    upgradeToDone();
    QCOMPARE(m_probe->errors, 1);
}

// Two bootloaders at once: the program picks neither; when one is pulled the other is
// upgraded.
void TestE2E::twoDevices()
{
    seedOlderR20();
    QVERIFY(m_device->seedSecond(fwimage::otpBlock(0, product140), olderImage()));
    QVERIFY(m_device->setKnob(QStringLiteral("devices"), "2"));
    startProgram();

    waitForScans(4);
    QCOMPARE(m_probe->connected, 0);
    QCOMPARE(status()->text(), label("status_noDev"));
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
    QCOMPARE(m_offers->count(), 0);

    QVERIFY(m_device->removeKnob(QStringLiteral("devices")));
    waitForUpgradeOffer(olderRevision);
    upgradeToDone();
    QCOMPARE(m_device->secondFlash().left(olderImage().size()), olderImage());
}

// The user clicks Install just after pulling the cable, before the screen has caught up:
// the click lands while the worker has already found the bus empty. Another device, of
// another product, is then plugged in. Nothing may be written to it: no click was made for
// it, and the carried firmware is not for its product.
void TestE2E::installClickedAsCableIsPulled()
{
    seedOlderR20();
    startProgram();
    waitForUpgradeOffer(olderRevision);

    // The worker's restart (A0) after a listing without the device reaches the GUI thread
    // before its "no device" does: the flow still offers Install at that moment.
    bool clicked = false;
    QObject context;
    connect(sm_A, &SM_A::sig_A0_entered, &context, [this, &clicked] {
        if (clicked || !button()->isEnabled() || !button()->isVisible() || bar()->isVisible())
            return;
        clicked = true;
        QTest::mouseClick(button(), Qt::LeftButton);
    }, Qt::QueuedConnection);
    QVERIFY(m_device->setAttached(false));
    QTRY_VERIFY_WITH_TIMEOUT(clicked, timeoutMs);
    expectFirstScreen();

    // A Q4 with its own firmware takes the R20's place on the cable.
    const QByteArray q4Image = imageOf(product43, QStringLiteral("1.0.0"));
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product43), q4Image, QStringLiteral("3574364C3099")));
    QVERIFY(m_device->setAttached(true));

    const QString expectedStatus = label("status_devConn").arg(modelName(product43));
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), expectedStatus, timeoutMs);
    // The worker looks at the connected device again and again; nothing is written.
    waitForScans(3);
    // The click's request died with its device: the Q4 receives nothing.
    QCOMPARE(m_probe->downloads, 0);
    QVERIFY(m_device->flash().left(q4Image.size()) == q4Image);
    QCOMPARE(status()->text(), expectedStatus);
    QVERIFY(!button()->isEnabled());
    QCOMPARE(m_matches->count(), 0);
}

// Other DFU-mode devices on the bus next to the bootloader. The list still names exactly
// one supported device, and its OTP block (alternate setting 2, which none of the others
// has) is read. Every DFU interface has an alternate setting 0, and "-d 0483" does not keep
// the tool from matching DFU-mode devices of other vendors, so each transfer on -a 0 fails
// with "More than one DFU capable USB device found!": the firmware header is unreadable
// (revision unknown) and the download fails. The program must not claim success; once the
// other devices are gone the upgrade goes through.
void TestE2E::otherDfuDevicesAttached_data()
{
    QTest::addColumn<QByteArray>("others");
    // [1209:2003] and [1d50:6089] (two alternate settings).
    QTest::newRow("otherVendors") << QByteArray("2");
    // The same plus [0483:df11] ver=0200, another bootloader release with two settings.
    QTest::newRow("otherVendorsAndOtherRelease") << QByteArray("3");
}

void TestE2E::otherDfuDevicesAttached()
{
    QFETCH(QByteArray, others);
    seedOlderR20();
    const QByteArray before = olderImage();
    QVERIFY(m_device->setKnob(QStringLiteral("other_devices"), others));
    startProgram();

    waitForUpgradeOffer(QString());
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->downloads >= 1, timeoutMs);
    // Back to the offer: the device never left, it is evaluated afresh.
    QTRY_VERIFY_WITH_TIMEOUT(!bar()->isVisible() && button()->isEnabled(), timeoutMs);
    QCOMPARE(status()->text(), revisionText(modelName(product140), QString()));
    QCOMPARE(m_matches->count(), 0);
    QVERIFY(bar()->format() != doneText);
    QVERIFY(m_device->flash().left(before.size()) == before);
    // The download run failed at once (the tool's reason goes to its standard error, which
    // the program does not read).
    QVERIFY(anyMessageContains({QStringLiteral("Exit with 74 from"), QStringLiteral("\"0x08000000:leave\"")}));

    QVERIFY(m_device->removeKnob(QStringLiteral("other_devices")));
    upgradeToDone();
}

int main(int argc, char **argv)
{
    // Start-up reads the application's own arguments: it gets the program name only, i.e.
    // real-device mode and no log window. The test functions to run come from argv.
    static int appArgc = 1;
    static char *appArgv[] = {argv[0], nullptr};
    QApplication app(appArgc, appArgv);
    TestE2E test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e.moc"
