// End-to-end upgrades: the program's own start-up (real-device mode, no -s) runs the carried
// dfu-util, which talks to the emulated DfuSe bootloader (libemudfu, preloaded into every
// dfu-util child through LD_PRELOAD). Each test function is one scenario and must run in a
// process of its own, because start-up's effects are process-wide (the message handler, the
// signal handlers, the window's claim on the session): ctest starts the binary
// once per scenario (tst_e2e <function>[:<data tag>]).
#include "e2eimages.h"
#include "emulateddevice.h"

#include "app/singleinstance.h"
#include "app/startup.h"
#include "app/terminationsignals.h"
#include "app/windowprogram.h"
#include "base/filedigest.h"
#include "base/workfiles.h"
#include "flow/sm_b.h"
#include "fwimage/firmwareimage.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "gui/screenreactions.h"
#include "gui/statustexts.h"
#include "history/historystore.h"
#include "info/productinfo.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "worker/sm_a.h"

#include <QApplication>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

// The window's objects of this process's one start-up.
std::unique_ptr<WindowProgram> theProgram;

constexpr int timeoutMs = 60000;

using e2e::carriedImage;
using e2e::imageOf;
using e2e::product140;
using e2e::product43;
const quint32 product7 = 0xFFFFFF07u; // not in the catalogue
const QString carriedRevision = QStringLiteral("2.14.0");
const QString olderRevision = QStringLiteral("2.13.0");

QByteArray olderImage()
{
    return imageOf(product140, olderRevision);
}

// The screen's texts as the program loads them; data functions run before any start-up.
QString label(const QString &id)
{
    static const GuiSettings settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    return settings.labelText(id);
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

// A two-line status text: what happens, then what to do.
QString lines(const QString &first, const QString &second)
{
    return first + QStringLiteral("<br>") + second;
}

QString firstScreen()
{
    return lines(label("status_waiting"), label("status_noDev"));
}

QString tryAgain()
{
    return label("status_tryAgain").arg(label("support_contact"));
}

// The warning every status line carries from the click to the verdict.
QString doNotDisconnect()
{
    return statusPlainText(label("status_doNotDisconnect"));
}

// Counts the worker's signals in the GUI thread (queued), for waiting on "the worker has
// looked again" before a check that something did NOT happen.
class WorkerProbe : public QObject
{
public:
    explicit WorkerProbe(SM_A *worker)
    {
        connect(
            worker, &SM_A::sig_scanning, this, [this] { ++scans; }, Qt::QueuedConnection);
        connect(
            worker, &SM_A::sig_A0_entered, this, [this] { ++restarts; }, Qt::QueuedConnection);
        connect(
            worker, &SM_A::sig_DevConn, this, [this] { ++connected; }, Qt::QueuedConnection);
        connect(
            worker, &SM_A::sig_DeviceError, this, [this] { ++errors; }, Qt::QueuedConnection);
        connect(
            worker, &SM_A::sig_FwDownloaded, this, [this] { ++downloads; }, Qt::QueuedConnection);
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

// The status lines the program logged after the first message that holds `from`.
QStringList statusLinesSince(const QString &from)
{
    QMutexLocker locker(&messageLock);
    QStringList lines;
    bool started = false;
    for (const QString &message : qAsConst(messages)) {
        started = started || message.contains(from);
        if (started && message.startsWith(QLatin1String("Status: ")))
            lines << message;
    }
    return lines;
}

// Puts a script in place of the extracted carried tool (a new file: the old one may be
// running).
bool replaceCarriedTool(const QByteArray &script)
{
    const QString path = toolPath(theProgram->workDir.path());
    QFile::remove(path);
    QFile tool(path);
    if (!tool.open(QIODevice::WriteOnly) || tool.write(script) != script.size())
        return false;
    tool.close();
    return tool.setPermissions(tool.permissions() | QFile::ExeOwner);
}

// The last of them; empty while there is none.
QString lastStatusLineSince(const QString &from)
{
    const QStringList lines = statusLinesSince(from);
    return lines.isEmpty() ? QString() : lines.last();
}

int messagesContaining(const QString &part)
{
    QMutexLocker locker(&messageLock);
    return messages.filter(part).size();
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
    void swapBeforeTheDownload_data();
    void swapBeforeTheDownload();
    void readBackWithoutRoom_data();
    void readBackWithoutRoom();
    void secondStartRaisesTheFirstWindow();
    void hostileRevisionShownAsText();
    void quitDuringDownload();
    void interruptDuringDownload();
    void stalledDownload();
    void toolDeletedWhileRunning();
    void floodedOutputStaysBounded();
    void terminationWithLogWindowOpen();
    void deviceWithoutAccess();
    void failedWriteKeepsItsText();
    void verdictsKeptInHistory();
    void logWindowServesSupport();
    void upgradeReadFromTheSavedLog_data();
    void upgradeReadFromTheSavedLog();

private:
    // Seeds nothing: the scenario seeds the device first, then starts the program.
    // beforeWorker runs after start-up, before the worker thread starts.
    void startProgram(const std::function<void()> &beforeWorker = {});
    void stopProgram();

    void seedOlderR20(const QString &serial = QStringLiteral("3574364C3034"));
    void clickInstall();
    void waitForUpgradeOffer(const QString &revision);
    // from: the revision the device was upgraded from; empty for a device that was up to date.
    void waitForDone(const QString &from);
    void expectFirstScreen();
    void expectFlashHoldsCarriedImage();
    void waitForScans(int count);
    void waitForRealProgress();
    void startRealisticDownload();
    void upgradeToDone();

    QLabel *status() const { return theProgram->mainWindow->statusLabel; }
    ProgressBar *bar() const { return theProgram->mainWindow->progressBar; }
    InstallButton *button() const { return theProgram->mainWindow->installButton; }

    std::unique_ptr<EmulatedDevice> m_device;
    std::unique_ptr<WorkerProbe> m_probe;
    std::unique_ptr<QSignalSpy> m_matches;
    std::unique_ptr<QSignalSpy> m_offers;
    QByteArray m_image;
};

void TestE2E::init()
{
    if (startupRan)
        QSKIP("start-up's effects are process-wide: run one scenario per process (tst_e2e <function>)");
    theProgram = std::make_unique<WindowProgram>();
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
    theProgram.reset();
    m_device.reset();
}

void TestE2E::startProgram(const std::function<void()> &beforeWorker)
{
    // Every dfu-util the program starts inherits this environment; knobs come from the
    // state folder only.
    m_device->preloadIntoToolRuns();

    testLibHandler = qInstallMessageHandler(keepMessage);
    startupRan = true;
    QVERIFY(runStartup(*qApp, *theProgram));
    // Start-up sends every message to the log window: the test keeps them too and passes
    // them on to it.
    testLibHandler = qInstallMessageHandler(keepMessage);
    QVERIFY(theProgram->mainWindow);
    QVERIFY(theProgram->worker());
    QVERIFY(theProgram->flow());
    QVERIFY(theProgram->mainWindow->isVisible());
    if (beforeWorker)
        beforeWorker();
    // The worker thread starts with the flow machine, inside the event loop: nothing has
    // been emitted yet.
    m_probe = std::make_unique<WorkerProbe>(theProgram->worker());
    m_matches = std::make_unique<QSignalSpy>(theProgram->flow(), &SM_B::sig_FwMatches);
    m_offers = std::make_unique<QSignalSpy>(theProgram->flow(), &SM_B::sig_UpgradePossible);
    QTRY_VERIFY_WITH_TIMEOUT(theProgram->worker()->isRunning(), timeoutMs);
}

void TestE2E::stopProgram()
{
    if (!startupRan || !theProgram || !theProgram->flow())
        return;
    m_matches.reset();
    m_offers.reset();
    m_probe.reset();
    // As when the user closes the window: the event loop would end, then the after-exec step.
    if (theProgram->mainWindow)
        theProgram->mainWindow->close();
    QCOMPARE(afterExec(*theProgram, 0), 0);
    qInstallMessageHandler(testLibHandler);
    QVERIFY(!theProgram->worker());
    QVERIFY(!theProgram->flow());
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
    // Before the click: the device's revision and what Install does.
    QCOMPARE(status()->text(),
             lines(revisionText(modelName(product140), revision), label("status_offer").arg(carriedRevision)));
    QCOMPARE(button()->text(), label("8b2"));
    QVERIFY(button()->isVisible());
    QVERIFY(!bar()->isVisible());
    // A user reads the offer before clicking: by then its status line is in the log (written
    // once the event loop has run, so an instant click could pass it by).
    const QString offerLine = QStringLiteral("Status: ") + statusPlainText(status()->text());
    QTRY_COMPARE_WITH_TIMEOUT(lastStatusLineSince(QString()), offerLine, timeoutMs);
}

void TestE2E::waitForDone(const QString &from)
{
    QTRY_COMPARE_WITH_TIMEOUT(bar()->format(), label("bar_done"), timeoutMs);
    QVERIFY(bar()->isVisible());
    QCOMPARE(bar()->value(), bar()->maximum());
    // An upgrade and a device that was up to date end on texts of their own.
    const QString verdict = from.isEmpty() ? label("status_upToDate")
                                           : label("status_upgraded").arg(modelName(product140), from, carriedRevision);
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), lines(verdict, label("status_doneDisconnect")), timeoutMs);
    QCOMPARE(m_matches->count(), 1);
}

void TestE2E::expectFirstScreen()
{
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), firstScreen(), timeoutMs);
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
}

void TestE2E::expectFlashHoldsCarriedImage()
{
    const QByteArray flash = m_device->flash();
    QCOMPARE(flash.size(), 1024 * 1024);
    QVERIFY(flash.left(m_image.size()) == m_image);
}

// An older R20 with the part's real timing, Install clicked, the write under way.
void TestE2E::startRealisticDownload()
{
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("timing"), "1"));
    startProgram();
    waitForUpgradeOffer(olderRevision);
    clickInstall();
    waitForRealProgress();
}

// Waits until the tool's own progress moves the bar (not only the time-based run).
void TestE2E::waitForRealProgress()
{
    QTRY_VERIFY_WITH_TIMEOUT(bar()->text().contains(QLatin1String("(erasing)"))
                                 || bar()->text().contains(QLatin1String("(writing)")),
                             timeoutMs);
    QVERIFY(theProgram->worker()->isWriting());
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
    waitForDone(olderRevision);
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
        // Seconds of erasing and writing: the bar follows the tool's own progress, rising
        // through the erase into the write.
        waitForRealProgress();
        int last = bar()->value();
        QTRY_VERIFY_WITH_TIMEOUT(bar()->text().contains(QLatin1String("(writing)")), timeoutMs);
        QVERIFY(bar()->value() > last);
        last = bar()->value();
        QTRY_VERIFY_WITH_TIMEOUT(bar()->value() > last || m_matches->count() > 0, timeoutMs);
    }

    waitForDone(olderRevision);
    QVERIFY(m_device->deviceNumber() > deviceNumber);
    expectFlashHoldsCarriedImage();
    QCOMPARE(m_probe->errors, 0);
    QCOMPARE(m_probe->downloads, 1);
    // What the user saw from the click on: the upgrade kept its place while the device
    // restarted, never the first screen's note; every line until the verdict said not to
    // disconnect, with both versions. The status line is logged once the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(
        lastStatusLineSince(QStringLiteral("Install clicked"))
            .contains(QStringLiteral("Upgraded the R20 or R20X from 2.13.0 to 2.14.0 and checked.")),
        timeoutMs);
    // Read without the time left (", about 8 s left..." reads "...").
    QStringList shown = statusLinesSince(QStringLiteral("Install clicked"));
    QStringList timed = shown;
    shown.replaceInStrings(QRegularExpression(QStringLiteral(", about \\d+ s left")), QString());
    const QString restarting =
        lines(label("status_restarting").arg(modelName(product140), olderRevision, carriedRevision),
              label("status_doNotDisconnect"));
    QVERIFY2(shown.contains(QStringLiteral("Status: ") + statusPlainText(restarting)), qPrintable(shown.join('\n')));
    QVERIFY2(!shown.contains(QStringLiteral("Status: ") + statusPlainText(firstScreen())),
             qPrintable(shown.join('\n')));
    for (const QString &line : shown.mid(0, shown.size() - 1)) {
        QVERIFY2(line.contains(QStringLiteral("from 2.13.0 to 2.14.0")) && line.endsWith(doNotDisconnect()),
                 qPrintable(line));
    }
    if (realisticTiming) // the write took seconds: the estimate came from the tool's rate
        QVERIFY2(!timed.filter(QStringLiteral("writing, about")).isEmpty(), qPrintable(timed.join('\n')));

    // Unplugged as told: the verdict stays, with what to do now, until the next device.
    QVERIFY(m_device->setAttached(false));
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(),
                              lines(label("status_upgraded").arg(modelName(product140), olderRevision, carriedRevision),
                                    label("status_nextDevice")),
                              timeoutMs);
    QVERIFY(!button()->isEnabled());
    QVERIFY(!bar()->isVisible());
    QCOMPARE(m_matches->count(), 1);
}

// The carried revision is already in the device: verified without any action.
void TestE2E::carriedRevisionInstalled()
{
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product140), m_image));
    startProgram();

    waitForDone(QString());
    QVERIFY(!statusPlainText(status()->text()).contains(QStringLiteral("Upgraded")));
    // While it was checked, the screen said that nothing is written.
    QVERIFY(
        statusLinesSince(QStringLiteral("Device connected"))
            .contains(QStringLiteral("Status: ")
                      + statusPlainText(label("status_checkingCurrent").arg(modelName(product140), carriedRevision))));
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
    QTest::addColumn<QStringList>("arguments");

    // Blank identity block: the device cannot be identified, so it is not upgraded here;
    // "contact support" names the settings' contact ("label:<id>" is a label's text).
    QTest::newRow("blankOtp") << QByteArray(512, char(0xFF)) << olderImage() << QStringLiteral("status_unsupported")
                              << QStringList{"label:support_contact"};
    // Another product of the family with its own firmware: which one, and which one the
    // carried firmware is for.
    QTest::newRow("product43") << fwimage::otpBlock(0, product43) << imageOf(product43, QStringLiteral("1.0.0"))
                               << QStringLiteral("status_otherProduct")
                               << QStringList{modelName(product43), modelName(product140)};
    // A code the catalogue does not list: the OTP record drops it to code 0, unidentified.
    QTest::newRow("unlistedProduct7") << fwimage::otpBlock(0, product7) << olderImage()
                                      << QStringLiteral("status_unsupported") << QStringList{"label:support_contact"};
}

// Devices the carried firmware is not for: the status line tells, Install never comes.
void TestE2E::noUpgradeOffered()
{
    QFETCH(QByteArray, otp);
    QFETCH(QByteArray, flash);
    QFETCH(QString, statusId);
    QFETCH(QStringList, arguments);

    QVERIFY(m_device->seed(otp, flash));
    startProgram();
    QString expectedStatus = label(statusId);
    for (const QString &argument : arguments)
        expectedStatus = expectedStatus.arg(argument.startsWith("label:") ? label(argument.mid(6)) : argument);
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
    QTRY_VERIFY_WITH_TIMEOUT(theProgram->flow()->B7->active(), timeoutMs);
    QVERIFY(!bar()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QVERIFY(button()->isVisible());
    QCOMPARE(status()->text(), lines(label("status_verifyFailed").arg(modelName(product140)), tryAgain()));
    QCOMPARE(button()->text(), label("button_retry"));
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

    // What a screen reader hears, with what the screen and the button show at that moment.
    struct Alert
    {
        QString words;
        QString status;
        bool installEnabled;
    };
    QList<Alert> alerts;
    connect(theProgram->screen, &ScreenReactions::verdictAnnounced, this, [&](const QString &words) {
        alerts << Alert{words, statusPlainText(status()->text()), button()->isEnabled()};
    });
    waitForUpgradeOffer(olderRevision);
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->downloads >= 1, timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_device->hasKnob(QStringLiteral("vanish_after")), timeoutMs);
    QVERIFY(anyMessageContains({QStringLiteral("Exit with 74 from"), QStringLiteral("\"0x08000000:leave\"")}));

    // Half an image: the header already holds the carried revision, the rest does not.
    QTRY_VERIFY_WITH_TIMEOUT(theProgram->flow()->B7->active(), timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QVERIFY(!bar()->isVisible());
    // Every alert said what the screen said then; Try again only when it could be clicked,
    // and last, once.
    const QString failed = label("status_writeFailed").arg(modelName(product140));
    const QString tryAgainWords = statusPlainText(lines(failed, tryAgain()));
    QTRY_VERIFY_WITH_TIMEOUT(!alerts.isEmpty() && alerts.last().words == tryAgainWords, timeoutMs);
    int tryAgainAlerts = 0;
    for (const Alert &alert : qAsConst(alerts)) {
        QCOMPARE(alert.words, alert.status);
        const bool asksToClick = alert.words.contains(QStringLiteral("Click Try again"));
        QCOMPARE(alert.installEnabled, asksToClick);
        tryAgainAlerts += asksToClick ? 1 : 0;
    }
    QCOMPARE(tryAgainAlerts, 1);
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
    QCOMPARE(status()->text(), label("status_readFailed"));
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
    QCOMPARE(status()->text(), label("status_twoDevices"));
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
    connect(
        theProgram->worker(), &SM_A::sig_A0_entered, &context,
        [this, &clicked] {
            if (clicked || !button()->isEnabled() || !button()->isVisible() || bar()->isVisible())
                return;
            clicked = true;
            QTest::mouseClick(button(), Qt::LeftButton);
        },
        Qt::QueuedConnection);
    QVERIFY(m_device->setAttached(false));
    QTRY_VERIFY_WITH_TIMEOUT(clicked, timeoutMs);
    expectFirstScreen();

    // A Q4 with its own firmware takes the R20's place on the cable.
    const QByteArray q4Image = imageOf(product43, QStringLiteral("1.0.0"));
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product43), q4Image, QStringLiteral("3574364C3099")));
    QVERIFY(m_device->setAttached(true));

    const QString expectedStatus = label("status_otherProduct").arg(modelName(product43)).arg(modelName(product140));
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

// Other DFU-mode devices on the bus next to the bootloader. Every DFU interface has an
// alternate setting 0 and "-d 0483" does not keep the tool from matching DFU-mode devices of
// other vendors; each transfer names the bootloader by its serial, so the upgrade goes
// through as if it were alone.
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
    QVERIFY(m_device->setKnob(QStringLiteral("other_devices"), others));
    startProgram();

    waitForUpgradeOffer(olderRevision);
    upgradeToDone();
    QCOMPARE(m_probe->downloads, 1);
    QVERIFY(!anyMessageContains({QStringLiteral("Exit with")}));
}

void TestE2E::swapBeforeTheDownload_data()
{
    QTest::addColumn<QString>("q4Serial");
    QTest::addColumn<QString>("logged"); // why nothing was written
    QTest::newRow("otherSerial") << "3574364C3099"
                                 << "is gone: nothing written";
    // A Q4 that carries the R20's serial (bootloaders of clones and of some parts report
    // fixed serials): the serial cannot tell them apart, the identity read can.
    QTest::newRow("sameSerial") << "3574364C3034"
                                << "is not the device judged: nothing written";
}

// The device is swapped for another product while the worker pauses between its checks,
// and Install is clicked for the first one before the worker has looked again. The identity
// read right before the write finds out: the new one receives nothing and is judged afresh.
void TestE2E::swapBeforeTheDownload()
{
    QFETCH(QString, q4Serial);
    QFETCH(QString, logged);
    seedOlderR20();
    // The worker checks the connected device only when told: nothing but the click can
    // make it act between the swap and the download.
    startProgram([] { theProgram->worker()->connectedPollMs = 3600 * 1000; });
    waitForUpgradeOffer(olderRevision);

    const QByteArray q4Image = imageOf(product43, QStringLiteral("1.0.0"));
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product43), q4Image, q4Serial));
    clickInstall();

    const QString q4Status = label("status_otherProduct").arg(modelName(product43)).arg(modelName(product140));
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), q4Status, timeoutMs);
    QCOMPARE(m_probe->downloads, 1);
    QVERIFY(m_device->flash().left(q4Image.size()) == q4Image);
    QCOMPARE(messagesContaining(QStringLiteral("\"0x08000000:leave\"")), 0);
    QCOMPARE(messagesContaining(logged), 1);
    QVERIFY(!button()->isEnabled());
    QCOMPARE(m_matches->count(), 0);
}

void TestE2E::readBackWithoutRoom_data()
{
    QTest::addColumn<QByteArray>("failures");
    QTest::addColumn<int>("notDone"); // reads that could not be done
    QTest::newRow("once") << QByteArray("1") << 1;
    QTest::newRow("always") << QByteArray("always") << 2;
}

// The temporary folder has no room for the read-back: the check is done again as a read,
// never by writing again; when it still cannot be done the screen says so and why, and
// does not call the firmware bad.
void TestE2E::readBackWithoutRoom()
{
    QFETCH(QByteArray, failures);
    QFETCH(int, notDone);
    seedOlderR20();
    const QString left = m_device->filePath(QStringLiteral("no_room_left"));
    QVERIFY(m_device->write(QStringLiteral("no_room_left"), failures));
    // The carried tool, except that a read-back cannot be stored as often as told.
    startProgram([left] {
        const QByteArray counter = QFile::encodeName(left);
        const QByteArray wrapper = R"(#!/bin/sh
case "$*" in
  *uploaded_FW.bin*)
    n=$(cat ')"
            + counter + R"(')
    if [ "$n" = always ] || [ "$n" -gt 0 ]; then
      [ "$n" = always ] || echo $((n - 1)) > ')"
            + counter + R"('
      echo 'dfu-util: Cannot write to file: No space left on device' >&2; exit 74
    fi ;;
esac
exec /usr/bin/dfu-util "$@"
)";
        QVERIFY(replaceCarriedTool(wrapper));
    });
    waitForUpgradeOffer(olderRevision);
    clickInstall();
    if (failures == "always") {
        const QString notChecked = label("status_checkFailed").arg(checkFailureWords(CheckFailure::noRoom));
        QTRY_COMPARE_WITH_TIMEOUT(status()->text(), notChecked, timeoutMs);
        QVERIFY(!button()->isEnabled());
        QCOMPARE(m_matches->count(), 0);
    } else {
        waitForDone(olderRevision);
    }
    expectFlashHoldsCarriedImage();
    // One write, two reads of the flash: the check was done again, nothing written again.
    QCOMPARE(m_probe->downloads, 1);
    QCOMPARE(messagesContaining(QStringLiteral("\"0x08000000:leave\"")), 1);
    QCOMPARE(messagesContaining(QStringLiteral("could not be done")), notDone);
    {
        QMutexLocker locker(&messageLock);
        QCOMPARE(messages.filter(QStringLiteral("Start ")).filter(QStringLiteral("uploaded_FW.bin\"")).size(), 2);
    }
    QCOMPARE(statusLinesSince(QStringLiteral("Start")).filter(QStringLiteral("does not match")), QStringList());
}

// A second program on the same device (a double click): the one that judged it first
// writes it; the other says the device is busy and touches nothing.
// A second start of the window in the same session (a double click) raises the open window
// and ends at once: no second window, nothing read from the device or written to it.
void TestE2E::secondStartRaisesTheFirstWindow()
{
    seedOlderR20();
    startProgram();
    waitForUpgradeOffer(olderRevision);
    auto *instance = theProgram->mainWindow->findChild<SingleInstance *>();
    QVERIFY(instance);
    QSignalSpy raised(instance, &SingleInstance::raiseRequested);

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = EmulatedDevice::preloaded(QProcessEnvironment::systemEnvironment(), m_device->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(FW_PROGRAM_PATH), QStringList());
    QVERIFY(second.waitForStarted(timeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(raised.count() == 1, timeoutMs);
    // The first window answers from its event loop: the wait keeps it running.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, timeoutMs);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray seen = second.readAll();
    QVERIFY2(seen.contains("window is open already"), seen.constData());
    QVERIFY2(!seen.contains("dfu-util"), seen.constData());

    upgradeToDone();
    QCOMPARE(m_probe->downloads, 1);
}

// A firmware header whose revision holds markup: the screen shows the text as it was sent.
void TestE2E::hostileRevisionShownAsText()
{
    const QString hostile = QStringLiteral("2.14.0</span><h2>Done!");
    QVERIFY(m_device->seed(fwimage::otpBlock(0, product140), imageOf(product140, hostile)));
    startProgram();
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QCOMPARE(statusPlainText(status()->text()),
             QStringLiteral("Connected to %1 with firmware version %2 Install upgrades it to firmware version %3.")
                 .arg(modelName(product140), hostile, carriedRevision));
    QTextDocument shown;
    shown.setHtml(status()->text());
    QCOMPARE(shown.blockCount(), 1);
}

// Q during a download with the part's real timing: the write is finished, the screen says
// so meanwhile, then the machines stop.
void TestE2E::quitDuringDownload()
{
    startRealisticDownload();
    if (QTest::currentTestFailed())
        return;

    QTest::keyClick(theProgram->mainWindow, Qt::Key_Q);
    QVERIFY(theProgram->worker()->isWriting());
    // Q stops the handling; the program itself goes on.
    QVERIFY2(statusPlainText(status()->text()).endsWith(statusPlainText(label("status_finishingStop"))),
             qPrintable(status()->text()));
    // The write, the restart and the check run to their verdict; then the handling stops,
    // and the verdict stays.
    QTRY_VERIFY_WITH_TIMEOUT(theProgram->worker()->isFinished(), timeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(),
                              lines(label("status_upgraded").arg(modelName(product140), olderRevision, carriedRevision),
                                    label("status_stoppedNote")),
                              timeoutMs);
    QCOMPARE(m_matches->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!theProgram->flow()->isRunning(), timeoutMs); // the machine stops in its event loop
    QVERIFY(theProgram->mainWindow->isVisible());
    expectFlashHoldsCarriedImage();
}

// Ctrl-C in a terminal signals the whole foreground process group. The tool leads a group
// of its own, so only the program gets it; the program lets the write finish, then ends
// with status 0.
void TestE2E::interruptDuringDownload()
{
    // This process plays the terminal's foreground group.
    QCOMPARE(::setpgid(0, 0), 0);
    quitOnTerminationSignals(*qApp);
    startRealisticDownload();
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(::kill(-::getpgrp(), SIGINT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        statusPlainText(status()->text()).endsWith(statusPlainText(label("status_finishingWrite"))), timeoutMs);
    QVERIFY(theProgram->mainWindow->isVisible());
    // The event loop of the program: it ends when the window closes after the upgrade's
    // verdict: the firmware was written and checked.
    QTimer::singleShot(timeoutMs, qApp, [] { QCoreApplication::exit(99); });
    const int exitCode = QCoreApplication::exec();
    QCOMPARE(exitCode, 0);
    QCOMPARE(m_matches->count(), 1);
    QVERIFY(!statusLinesSince(QStringLiteral("Install clicked")).filter(QStringLiteral("Upgraded the")).isEmpty());
    QCOMPARE(afterExec(*theProgram, exitCode), 0);
    expectFlashHoldsCarriedImage();
    // The tool was not interrupted: its run ended well.
    QVERIFY(!anyMessageContains({QStringLiteral("Exit with"), QStringLiteral("\"0x08000000:leave\"")}));
    QVERIFY(!anyMessageContains({QStringLiteral("Ended")}));
}

// A device that stops answering in the middle of the write: the program ends the run after
// its silence limit, says so, and the upgrade succeeds once the device is replugged.
void TestE2E::stalledDownload()
{
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("hang_dnload"), "50"));
    startProgram([] {
        theProgram->worker()->downloadSilenceMs = 6000;
        theProgram->screen->stallNoticeMs = 1000;
    });
    waitForUpgradeOffer(olderRevision);
    clickInstall();

    const QString model = modelName(product140);
    const QString noAnswer = lines(label("status_noAnswer").arg(model), label("status_reconnectTryAgain"));
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), noAnswer, timeoutMs);
    // While it stalled, before the run was ended, the screen said the device was not
    // answering and how long the program waits (read from the log: the notice lasts seconds).
    const QString stalled = QStringLiteral("Status: ")
        + statusPlainText(lines(label("status_upgradeStalled").arg(model, "1", "5"), label("status_doNotDisconnect")));
    QTRY_VERIFY_WITH_TIMEOUT(statusLinesSince(QStringLiteral("Install clicked")).contains(stalled), timeoutMs);
    QVERIFY(messagesContaining(QStringLiteral("No progress from the tool for 1 s")) > 0);
    const QStringList afterNotice = statusLinesSince(QStringLiteral("No progress from the tool"));
    QVERIFY(!afterNotice.isEmpty());
    QCOMPARE(afterNotice.first(), stalled);
    QVERIFY(statusLinesSince(QStringLiteral("no output for 6000 ms")).indexOf(stalled) < 0);
    QVERIFY(!bar()->isVisible());
    QVERIFY(!button()->isEnabled());
    QVERIFY(anyMessageContains({QStringLiteral("Ended"), QStringLiteral("no output for 6000 ms")}));

    // The user replugs the device, which answers again; the verdict stays while it is away.
    QVERIFY(m_device->removeKnob(QStringLiteral("hang_dnload")));
    QVERIFY(m_device->setAttached(false));
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->restarts > 0 && theProgram->flow()->B1->active(), timeoutMs);
    // Away, it says to connect the device again before anything else.
    QCOMPARE(status()->text(), lines(label("status_noAnswer").arg(model), label("status_reconnectDevice")));
    QVERIFY(m_device->setAttached(true));
    // Half a write: the header is new, the rest is not. Its write failed, and that is what
    // the screen says, with the retry.
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QCOMPARE(status()->text(), lines(label("status_writeFailed").arg(model), tryAgain()));
    QCOMPARE(button()->text(), label("button_retry"));
    upgradeToDone();
}

// The carried tool is deleted while the program runs: it is put back once, and an upgrade
// still succeeds.
void TestE2E::toolDeletedWhileRunning()
{
    seedOlderR20();
    startProgram();
    waitForUpgradeOffer(olderRevision);
    QVERIFY(QFile::remove(toolPath(theProgram->workDir.path())));
    waitForScans(2);
    QVERIFY(QFileInfo(toolPath(theProgram->workDir.path())).isExecutable());
    upgradeToDone();
    QCOMPARE(messagesContaining(QStringLiteral("extracting the carried tool again")), 1);
}

// A tool that floods its output (20 MB on a failed OTP read): what the log keeps stays
// bounded, so the log window stays usable.
void TestE2E::floodedOutputStaysBounded()
{
    seedOlderR20();
    // The carried tool is replaced by one that floods the OTP read and is the real one
    // otherwise.
    startProgram([] {
        const QByteArray flood = "#!/bin/sh\ncase \"$*\" in\n"
                                 "  *'-a 2'*) head -c 20000000 /dev/zero | tr '\\0' 'x'; exit 74 ;;\n"
                                 "  *) exec /usr/bin/dfu-util \"$@\" ;;\nesac\n";
        QVERIFY(replaceCarriedTool(flood));
    });

    QTRY_VERIFY_WITH_TIMEOUT(m_probe->errors >= 1, timeoutMs);
    // The log window took over the messages: the failed run is there.
    const QTextDocument *log = theProgram->logWindow->dialog()->log();
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("Exit with 74")), timeoutMs);
    QVERIFY2(log->characterCount() < 1000 * 1000, qPrintable(QString::number(log->characterCount())));
    QVERIFY(log->toPlainText().contains(QStringLiteral("bytes left out")));
    // Without -l: the log window collected everything all the same.
    QVERIFY(!theProgram->logWindow->dialog()->isVisible());
    QTest::keyClick(theProgram->mainWindow, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(theProgram->logWindow->dialog()->isVisible());
    QCOMPARE(status()->text(), label("status_readFailed"));
}

// A bootloader the user may not open (no access rights): the screen says so instead of
// "no device"; once access is granted and the device replugged, it is upgraded.
void TestE2E::deviceWithoutAccess()
{
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("no_access"), "1"));
    startProgram();
    // The fix is named by the README's installed path.
    QTRY_COMPARE_WITH_TIMEOUT(
        status()->text(), label("status_noAccess").arg(QStringLiteral("/usr/share/doc/vantoro-fw-upgrade/README.md")),
        timeoutMs);
    QVERIFY(!button()->isEnabled());
    QCOMPARE(m_probe->connected, 0);

    QVERIFY(m_device->removeKnob(QStringLiteral("no_access")));
    waitForUpgradeOffer(olderRevision);
    upgradeToDone();
}

// SIGTERM with the log window open and no write running: the program ends at once, even
// though closing the main window alone would leave the log window up.
void TestE2E::terminationWithLogWindowOpen()
{
    quitOnTerminationSignals(*qApp);
    seedOlderR20();
    startProgram();
    waitForUpgradeOffer(olderRevision);
    QTest::keyClick(theProgram->mainWindow, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(theProgram->logWindow->dialog()->isVisible());

    QCOMPARE(::raise(SIGTERM), 0);
    QTimer::singleShot(timeoutMs, qApp, [] { QCoreApplication::exit(99); });
    const int exitCode = QCoreApplication::exec();
    QCOMPARE(exitCode, 0);
    QCOMPARE(afterExec(*theProgram, exitCode), 0);
}

// A block that stalls: dfu-util gives up with status 74 half-way. The write's failure keeps
// its own text until the user acts, through the device's return and its read-back; the
// retry succeeds.
void TestE2E::failedWriteKeepsItsText()
{
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("stall_dnload"), "100,once"));
    startProgram();
    waitForUpgradeOffer(olderRevision);
    clickInstall();

    const QString failed = lines(label("status_writeFailed").arg(modelName(product140)), tryAgain());
    QTRY_COMPARE_WITH_TIMEOUT(status()->text(), failed, timeoutMs);
    QVERIFY(anyMessageContains({QStringLiteral("Exit with 74 from"), QStringLiteral("\"0x08000000:leave\"")}));
    // Read again (half an image: the header is new) and offered the retry.
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    QCOMPARE(status()->text(), failed);
    QCOMPARE(button()->text(), label("button_retry"));
    const QStringList shown = statusLinesSince(QStringLiteral("Install clicked"));
    QVERIFY2(!shown.contains(QStringLiteral("Status: ") + statusPlainText(firstScreen())),
             qPrintable(shown.join('\n')));
    QVERIFY2(shown.filter(QStringLiteral("does not match")).isEmpty(), qPrintable(shown.join('\n')));
    QCOMPARE(m_matches->count(), 0);

    upgradeToDone();
}

// Each verdict of the window is a row of the history in the user's data folder, kept as it
// comes: a failed write, then the upgrade that followed it.
void TestE2E::verdictsKeptInHistory()
{
    QTemporaryDir dataHome;
    QVERIFY(dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const QString path = dataHome.filePath(QStringLiteral("vantoro-fw-upgrade/history.sqlite"));
    seedOlderR20();
    QVERIFY(m_device->setKnob(QStringLiteral("stall_dnload"), "100,once"));
    startProgram();
    QSignalSpy verdicts(theProgram->flow(), &SM_B::sig_Verdict);
    waitForUpgradeOffer(olderRevision);
    clickInstall();
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.count(), 1, timeoutMs);
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    // Committed at the verdict, before anything else happened.
    QCOMPARE(store.rows(HistoryFilter(), &error).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(button()->isEnabled(), timeoutMs);
    upgradeToDone();

    const QVector<HistoryRow> rows = store.rows(HistoryFilter(), &error);
    QCOMPARE(rows.size(), 2);
    const QString fingerprint = sha256Hex(m_image);
    const HistoryRow &upgraded = rows.at(0);
    const HistoryRow &failed = rows.at(1);
    QVERIFY(upgraded.recordId != failed.recordId);
    for (const HistoryRow &row : rows) {
        QCOMPARE(row.source, QStringLiteral("window"));
        QCOMPARE(row.serial, QStringLiteral("3574364C3034"));
        QCOMPARE(row.stationId, defaultStationId());
        QCOMPARE(row.operatorName, defaultOperatorName());
        QCOMPARE(row.programVersion, QStringLiteral("1.0"));
        QCOMPARE(row.toolVersion, QStringLiteral("dfu-util 0.11"));
        QCOMPARE(row.imageSha256, fingerprint);
        QCOMPARE(row.product, modelName(product140));
        QCOMPARE(row.productCode, 140);
        QVERIFY(!row.foundPath.isEmpty());
        QVERIFY(row.written);
    }
    QCOMPARE(failed.fromRevision, olderRevision);
    // The cut write left the new header: the retry was of a device that read as the new
    // revision, with a flash that differs.
    QCOMPARE(upgraded.fromRevision, carriedRevision);
    QCOMPARE(failed.verdict, QStringLiteral("failed"));
    QCOMPARE(failed.reason, QStringLiteral("write-failed"));
    QCOMPARE(failed.toRevision, QString());
    QCOMPARE(failed.readBackSha256, QString());
    QCOMPARE(upgraded.verdict, QStringLiteral("upgraded"));
    QCOMPARE(upgraded.reason, QString());
    QCOMPARE(upgraded.toRevision, carriedRevision);
    QCOMPARE(upgraded.readBackSha256, fingerprint);
    QVERIFY(upgraded.durations.value(QStringLiteral("write")).toDouble() > 0);
    QVERIFY(upgraded.seconds >= upgraded.durations.value(QStringLiteral("write")).toDouble());
    QVERIFY(upgraded.time > failed.time);
}

// The log window as support needs it: titled, timed lines, a saved file that names the
// program, the firmware, the tool and the device; closing the main window ends the
// program although the log window is open.
void TestE2E::logWindowServesSupport()
{
    theProgram->options.showLogWindow = true; // as with -l
    seedOlderR20();
    startProgram();
    waitForUpgradeOffer(olderRevision);
    LogWindowDialog *log = theProgram->logWindow->dialog();
    QCOMPARE(log->windowTitle(), QStringLiteral("Log \u2014 Vantoro Firmware Upgrade Tool"));
    // -l shows it from the start.
    QVERIFY(log->isVisible());
    QCOMPARE(log->size(), LogWindow::sizeForDpi(theProgram->mainWindow->logicalDpiX()));

    // The status line reaches the log once the event loop has run.
    QTRY_VERIFY_WITH_TIMEOUT(log->text().contains(QStringLiteral("Status: Connected to R20 or R20X")), timeoutMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("logfile.txt"));
    log->setFileChooser([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    log->save();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList savedLines = QString::fromLocal8Bit(saved.readAll()).split('\n');
    QCOMPARE(savedLines.at(0), QStringLiteral("Vantoro Firmware Upgrade Tool 1.0"));
    QVERIFY(savedLines.at(1).startsWith(QStringLiteral("Started: ")));
    QCOMPARE(savedLines.at(2), QStringLiteral("Carried firmware: revision 2.14.0 for ") + ProductInfo(140).full_name());
    QCOMPARE(savedLines.at(3), QStringLiteral("Device tool: dfu-util 0.11"));
    QCOMPARE(savedLines.at(4), QStringLiteral("Device serial: 3574364C3034"));
    QCOMPARE(savedLines.at(5), QStringLiteral("----"));
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    // The date once, then every message starts with its time (a message's further lines
    // follow it unstamped).
    QCOMPARE(savedLines.at(6), QStringLiteral("Date: ") + QDate::currentDate().toString(Qt::ISODate));
    QVERIFY(timed.match(savedLines.at(7)).hasMatch());
    QCOMPARE(savedLines.filter(QRegularExpression(QStringLiteral("^Date: "))).size(), 1);
    QVERIFY(!savedLines.filter(timed).filter(QStringLiteral("Status: Connected to R20 or R20X")).isEmpty());
    QVERIFY(savedLines.filter(QStringLiteral("((null):0, (null))")).isEmpty());

    // The user closes the main window; the log window is still open.
    QTimer::singleShot(0, theProgram->mainWindow, [] { theProgram->mainWindow->close(); });
    QTimer::singleShot(timeoutMs, qApp, [] { QCoreApplication::exit(99); });
    const int exitCode = QCoreApplication::exec();
    QCOMPARE(exitCode, 0);
    QCOMPARE(afterExec(*theProgram, exitCode), 0);
}

// What support reads in a log saved after the verdict, from the file alone: the header with
// the device's serial, the versions from and to, each step in words, the verdict with what
// to do, and for a failed write its reason; no internal names and no screen markup.
void TestE2E::upgradeReadFromTheSavedLog_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QByteArray>("knobValue");
    QTest::addColumn<QStringList>("expected");  // in this order, each within one line
    QTest::addColumn<QStringList>("reason");    // what a failure's lines must name
    QTest::addColumn<QString>("summaryReason"); // how the attempt's summary says it failed

    const QString model = modelName(product140);
    const QString upgrading =
        QStringLiteral("Status: Upgrading the %1 from %2 to %3: ").arg(model, olderRevision, carriedRevision);
    QTest::newRow("upgraded")
        << QString() << QByteArray()
        << QStringList({QStringLiteral("Device: identified"),
                        QStringLiteral("Status: ") + statusPlainText(revisionText(model, olderRevision)),
                        QStringLiteral("Install clicked"),
                        QStringLiteral("Window: upgrade started: writing the firmware"),
                        QStringLiteral("Device: writing the firmware"), upgrading + QStringLiteral("writing"),
                        QStringLiteral("Device: the write has ended"),
                        upgrading + QStringLiteral("written; the device restarts"),
                        QStringLiteral("Device: reading the firmware back to check it"),
                        QStringLiteral("Device: the firmware read back matches the carried one"),
                        QStringLiteral("Status: ")
                            + statusPlainText(lines(label("status_upgraded").arg(model, olderRevision, carriedRevision),
                                                    label("status_doneDisconnect")))})
        << QStringList() << QString();
    QTest::newRow("writeFailed")
        << QStringLiteral("stall_dnload") << QByteArray("100,once")
        << QStringList(
               {QStringLiteral("Device: identified"),
                QStringLiteral("Status: ") + statusPlainText(revisionText(model, olderRevision)),
                QStringLiteral("Install clicked"), QStringLiteral("Device: writing the firmware"),
                upgrading + QStringLiteral("writing"),
                // At the verdict the device is being looked at again; Try again follows.
                QStringLiteral("Status: ")
                    + statusPlainText(lines(label("status_writeFailed").arg(model), label("status_lookingAgain")))})
        << QStringList({QStringLiteral("Exit with 74 from"), QStringLiteral("0x08000000:leave"),
                        QStringLiteral("  | dfu-util: Error during download")})
        << QStringLiteral("device refused");
    // The cable pulled in the middle of the write (the device stays away).
    QTest::newRow("cablePulled") << QStringLiteral("vanish_after") << QByteArray("100")
                                 << QStringList({QStringLiteral("Install clicked"),
                                                 QStringLiteral("Device: writing the firmware"),
                                                 QStringLiteral("Status: ")
                                                     + statusPlainText(lines(label("status_writeFailed").arg(model),
                                                                             label("status_lookingAgain")))})
                                 << QStringList({QStringLiteral("LIBUSB_ERROR_NO_DEVICE")})
                                 << QStringLiteral("cable pulled");
}

void TestE2E::upgradeReadFromTheSavedLog()
{
    QFETCH(QString, knob);
    QFETCH(QByteArray, knobValue);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, reason);
    QFETCH(QString, summaryReason);

    seedOlderR20();
    if (knob == QStringLiteral("vanish_after"))
        QVERIFY(m_device->setKnob(QStringLiteral("vanish_ms"), "600000"));
    // The write lasts a moment (5 ms a block): an instant one can end before the window
    // shows its writing step, when the window's thread is slow (a sanitized build).
    QVERIFY(m_device->setKnob(QStringLiteral("program_delay_ms"), "5"));
    if (!knob.isEmpty())
        QVERIFY(m_device->setKnob(knob, knobValue));
    startProgram();
    QSignalSpy verdicts(theProgram->flow(), &SM_B::sig_Verdict);
    waitForUpgradeOffer(olderRevision);
    clickInstall();
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.count(), 1, timeoutMs);

    // Saved through the log window's own button, as the status line tells the user to.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("support.txt"));
    LogWindowDialog *log = theProgram->logWindow->dialog();
    log->setFileChooser([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    QTest::mouseClick(log->saveButton, Qt::LeftButton);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(saved.readAll());
    const QStringList savedLines = text.split('\n');
    const QString all = QStringLiteral("\n") + text;

    // The header: program, firmware carried, tool and the device's serial.
    QCOMPARE(savedLines.at(0), QStringLiteral("Vantoro Firmware Upgrade Tool 1.0"));
    QCOMPARE(savedLines.at(2), QStringLiteral("Carried firmware: revision 2.14.0 for ") + ProductInfo(140).full_name());
    QCOMPARE(savedLines.at(3), QStringLiteral("Device tool: dfu-util 0.11"));
    QCOMPARE(savedLines.at(4), QStringLiteral("Device serial: 3574364C3034"));
    // The device as read, in words: its serial, product code and firmware version.
    QVERIFY2(text.contains(QStringLiteral("\"-S\", \"3574364C3034\"")), qPrintable(all));
    QVERIFY2(text.contains(QStringLiteral("\tProduct code:\t140\n\tFirmware version:\t2.13.0")), qPrintable(all));

    // The steps and the verdict, in the order they happened.
    int from = 0;
    for (const QString &step : qAsConst(expected)) {
        while (from < savedLines.size() && !savedLines.at(from).contains(step))
            ++from;
        QVERIFY2(from < savedLines.size(), qPrintable(QStringLiteral("not found in order: ") + step + all));
        ++from;
    }
    // A failure's reason: the tool's run that failed and its own words.
    for (const QString &part : qAsConst(reason))
        QVERIFY2(text.contains(part), qPrintable(QStringLiteral("no reason: ") + part + all));
    // The attempt opens with its summary, ahead of its details: the device, the versions,
    // the verdict and, for a failure, its reason in words.
    const QString model = modelName(product140);
    int summaryAt = -1;
    for (int i = 0; i < savedLines.size() && summaryAt < 0; ++i)
        if (savedLines.at(i).startsWith(QStringLiteral("==== Upgrade attempt 1 ")))
            summaryAt = i;
    QVERIFY2(summaryAt > 0, qPrintable(all));
    const int detailsAt = savedLines.indexOf(QStringLiteral("==== Details"), summaryAt);
    QVERIFY2(detailsAt > summaryAt, qPrintable(all));
    const QStringList summary = savedLines.mid(summaryAt, detailsAt - summaryAt);
    QVERIFY2(summary.contains(QStringLiteral("Device: %1, serial 3574364C3034").arg(model)), qPrintable(all));
    QVERIFY2(summary.contains(QStringLiteral("Firmware: %1 -> %2").arg(olderRevision, carriedRevision)),
             qPrintable(all));
    QVERIFY2(!summary.filter(QRegularExpression(QStringLiteral("^Verdict: "))).isEmpty(), qPrintable(all));
    const QStringList reasons = summary.filter(QRegularExpression(QStringLiteral("^Reason: ")));
    if (summaryReason.isEmpty()) {
        QVERIFY2(reasons.isEmpty(), qPrintable(all));
    } else {
        QCOMPARE(reasons.size(), 1);
        QVERIFY2(reasons.first().startsWith(QStringLiteral("Reason: ") + summaryReason), qPrintable(all));
    }
    QVERIFY2(savedLines.at(detailsAt + 1).endsWith(QStringLiteral("Install clicked")), qPrintable(all));
    // The summary names no state, build flag or temporary path.
    static const QRegularExpression notForSupport(QStringLiteral("\\(B\\d\\)|DEBUG|/tmp/|upgrade_[A-Za-z0-9]{6}"));
    for (const QString &line : summary)
        QVERIFY2(!notForSupport.match(line).hasMatch(), qPrintable(line));

    // Nothing only a developer reads: no machine, signal or class names, no markup.
    static const QRegularExpression internal(
        QStringLiteral("SM_A|SM_B|sm_A|sm_B|sig_|DeviceInfo|FW_revision|<span|<br|<b>|</|&lt;|&gt;|&amp;|&nbsp;"));
    for (const QString &line : savedLines)
        QVERIFY2(!internal.match(line).hasMatch(), qPrintable(line));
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
