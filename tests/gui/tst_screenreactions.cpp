#include "support/fakedfutool.h"
#include "support/signalrecorder.h"

#include "app/startup.h"
#include "base/workfiles.h"
#include "flow/sm_b.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "gui/screenreactions.h"
#include "gui/statustexts.h"
#include "info/productinfo.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "worker/sm_a.h"

#include "support/messagecapture.h"

#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QtTest>

namespace {

const quint32 product140 = 0xFFFFFF8Cu;
const int bound = 20000;

// Messages come from the worker thread too.
QMutex messagesMutex;
QStringList messages;
void captureHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&messagesMutex);
    messages << QString::number(type) + QLatin1Char(':') + message;
}
QStringList capturedMessages()
{
    QMutexLocker locker(&messagesMutex);
    return messages;
}
void clearMessages()
{
    QMutexLocker locker(&messagesMutex);
    messages.clear();
}

// The screen's settings and the carried firmware's identity, as start-up makes them.
GuiConfig &guiSettings()
{
    static GuiConfig config;
    return config;
}

QString label(const char *id)
{
    return guiSettings().settings.labelText(QString::fromLatin1(id));
}

QByteArray olderImage(const QByteArray &revision = "2.13.1")
{
    fwimage::FirmwareImageSpec spec;
    spec.revision = revision;
    return fwimage::firmwareImage(spec);
}

} // namespace

class TestScreenReactions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startScreen();
    void connectedDevice_data();
    void connectedDevice();
    void installClickStartsDownloadProgress();
    void progressThroughVerification();
    void differingVerificationShowsButtonAgain();
    void upgradeImpossibleHidesRunningBar();
    void realProgressMovesTheBar();
    void noDeviceReasons_data();
    void noDeviceReasons();
    void writeFailed_data();
    void writeFailed();
    void shownStatusIsLogged();
    void finishingAndStoppedTexts();
    void plainTextOfStatus_data();
    void plainTextOfStatus();
    void revisionStatusText_data();
    void revisionStatusText();
    void checkThatCouldNotRunSaysWhy_data();
    void checkThatCouldNotRunSaysWhy();
    void deviceTextIsShownAsText_data();
    void deviceTextIsShownAsText();
    void quitKeysStopMachinesAndKeepWindow();
    void ctrlLTogglesLogWindowFromBothWindows();

private:
    // Lets a worker evaluate the fake device, stops it (it keeps its record), then lets the
    // flow judge that record.
    void connectDevice(const QByteArray &otp, const QByteArray &flash);

    std::unique_ptr<FakeDfuTool> tool;
    std::unique_ptr<SM_A> worker;
    std::unique_ptr<SM_B> flow;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<LogWindow> log;
    WorkingDirectory workDir;
    ScreenReactions *screen = nullptr; // owned by the window
};

void TestScreenReactions::initTestCase()
{
    QVERIFY(workDir.create());
    QVERIFY(extractResources(workDir, {firmware_bin}, true));
    guiSettings().settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    guiSettings().productType = 140;
    guiSettings().fwRevision = QStringLiteral("2.14.0");
    MainWindow::overrideScreenDpi(96, 110);
}

void TestScreenReactions::init()
{
    tool = std::make_unique<FakeDfuTool>();
    log = std::make_unique<LogWindow>();
    window.reset(MainWindow::create(&guiSettings(), nullptr, false));
    worker = std::make_unique<SM_A>(tool->tool, workFilePath(workDir.path(), firmwareBinName), workDir.path());
    worker->noDevicePollMs = 20;
    worker->connectedPollMs = 20;
    flow = std::make_unique<SM_B>(worker.get(), guiSettings().productType, guiSettings().fwRevision);
    screen = new ScreenReactions(window.get(), flow.get(), log.get(), guiSettings().settings,
                                 [this] { stopDeviceHandling(flow.get(), worker.get(), screen); });
    flow->start();
    QTRY_VERIFY_WITH_TIMEOUT(flow->B1->active(), bound);
}

void TestScreenReactions::cleanup()
{
    qInstallMessageHandler(nullptr);
    if (worker) {
        worker->requestStop();
        worker->wait(bound);
    }
    flow.reset();
    worker.reset();
    window.reset();
    log.reset();
    tool.reset();
}

void TestScreenReactions::connectDevice(const QByteArray &otp, const QByteArray &flash)
{
    tool->attachRaw("3574364C3034", otp, flash);
    SignalRecorder recorder(worker.get());
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("DevConn"), 1, bound);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    emit worker->sig_DevConn();
    QTRY_VERIFY_WITH_TIMEOUT(!flow->B1->active(), bound);
}

void TestScreenReactions::startScreen()
{
    QCOMPARE(window->statusLabel->text(), label("status_noDev"));
    QVERIFY(!window->installButton->isEnabled());
    QVERIFY(!window->progressBar->isVisible());
}

void TestScreenReactions::connectedDevice_data()
{
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("installEnabled");
    QTest::addColumn<QString>("visibleText");

    QTest::newRow("older revision") << fwimage::otpBlock(0, product140) << olderImage()
                                    << label("status_devRev").arg("R20 or R20X").arg("2.13.1") << true
                                    << QStringLiteral("Connected to R20 or R20X with firmware version 2.13.1");
    QTest::newRow("empty revision") << fwimage::otpBlock(0, product140) << olderImage("")
                                    << label("status_devRevUnknown").arg("R20 or R20X") << true
                                    << QStringLiteral("Connected to R20 or R20X with unknown firmware version.");
    QTest::newRow("unreadable header") << fwimage::otpBlock(0, product140) << QByteArray(4096, char(0xFF))
                                       << label("status_devRevUnknown").arg("R20 or R20X") << true
                                       << QStringLiteral("Connected to R20 or R20X with unknown firmware version.");
    // Another product: which one was found, which one the firmware is for, nothing written.
    QTest::newRow("another product") << fwimage::otpBlock(0, 0xFFFFFF2Bu) << olderImage()
                                     << label("status_otherProduct").arg("Q4").arg("R20 or R20X") << false
                                     << QStringLiteral("Connected to Q4. This firmware is for the R20 or R20X:");
    // A device that cannot be identified cannot be upgraded here, whatever its firmware.
    QTest::newRow("unlisted product") << fwimage::otpBlock(0, 0xFFFFFF07u) << olderImage()
                                      << label("status_unsupported") << false
                                      << QStringLiteral("cannot be identified and cannot be upgraded");
    QTest::newRow("blank OTP") << QByteArray(512, char(0xFF)) << olderImage() << label("status_unsupported") << false
                               << QStringLiteral("Please contact support.");
}

void TestScreenReactions::connectedDevice()
{
    QFETCH(QByteArray, otp);
    QFETCH(QByteArray, flash);
    QFETCH(QString, status);
    QFETCH(bool, installEnabled);
    QFETCH(QString, visibleText);
    connectDevice(otp, flash);
    QCOMPARE(window->statusLabel->text(), status);
    QVERIFY2(window->statusLabel->text().contains(visibleText), qPrintable(window->statusLabel->text()));
    QCOMPARE(window->installButton->isEnabled(), installEnabled);
    QVERIFY(!window->progressBar->isVisible());
}

void TestScreenReactions::installClickStartsDownloadProgress()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QVERIFY(flow->B2->active());
    QVERIFY(window->installButton->isEnabled());
    clearMessages();
    qInstallMessageHandler(captureHandler);
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    qInstallMessageHandler(nullptr);

    QVERIFY(flow->B3->active());
    QCOMPARE(worker->request(), WorkerRequest::download);
    QVERIFY(window->progressBar->isVisible());
    QCOMPARE(window->progressBar->format(), QStringLiteral("Upgrading firmware"));
    QCOMPARE(window->progressBar->durationMs, 100000);
    QVERIFY(capturedMessages().contains(QString::number(QtInfoMsg) + ":Install clicked"));

    // The worker restarts its cycle after the download: the first screen comes back.
    emit worker->sig_NoDevConn();
    QVERIFY(flow->B1->active());
    QCOMPARE(window->statusLabel->text(), label("status_noDev"));
    QVERIFY(!window->progressBar->isVisible());
    QVERIFY(!window->installButton->isEnabled());
}

void TestScreenReactions::progressThroughVerification()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    emit flow->sig_DoDownload();
    emit flow->sig_UploadingVerifying();
    ProgressBar *bar = window->progressBar;
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->format(), QStringLiteral("Uploading & verifying"));
    QCOMPARE(bar->durationMs, 500);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), bound);

    emit flow->sig_FwMatches();
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->timer->isActive());
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->format(), QStringLiteral("Done. Disconnect USB cable."));
    QCOMPARE(window->statusLabel->text(), label("status_devRev").arg("R20 or R20X").arg("2.13.1"));
}

void TestScreenReactions::differingVerificationShowsButtonAgain()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    emit flow->sig_UploadingVerifying();
    emit flow->sig_FwDiffers();
    ProgressBar *bar = window->progressBar;
    QVERIFY(!bar->isVisible());
    QVERIFY(!bar->timer->isActive());
    QCOMPARE(bar->value(), bar->minimum());
    QCOMPARE(bar->format(), QStringLiteral("FW differs"));
    // A failed verification is said as such, with what to do next.
    QCOMPARE(window->statusLabel->text(), label("status_verifyFailed").arg("R20 or R20X"));
    QVERIFY(statusPlainText(window->statusLabel->text())
                .startsWith("Upgrade failed: the firmware in the R20 or R20X does not match."));
    QVERIFY(window->installButton->isVisible());
}

// The tool's progress moves the bar: erase and write as one bar, the read-back as another.
void TestScreenReactions::realProgressMovesTheBar()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    ProgressBar *bar = window->progressBar;
    // A hidden bar is not brought back by a late update.
    emit flow->sig_Progress(DfuPhase::download, 30);
    QVERIFY(!bar->isVisible());

    emit flow->sig_DoDownload();
    QVERIFY(bar->timer->isActive());
    const struct
    {
        DfuPhase phase;
        int percent;
        int value;
        const char *text;
    } steps[] = {
        {DfuPhase::erase, 0, 0, "Upgrading firmware 0% (erasing)"},
        {DfuPhase::erase, 50, 25, "Upgrading firmware 25% (erasing)"},
        {DfuPhase::erase, 100, 50, "Upgrading firmware 50% (erasing)"},
        {DfuPhase::download, 36, 68, "Upgrading firmware 68% (writing)"},
        {DfuPhase::download, 100, 100, "Upgrading firmware 100% (writing)"},
    };
    for (const auto &step : steps) {
        emit flow->sig_Progress(step.phase, step.percent);
        QVERIFY(bar->isVisible());
        QVERIFY(!bar->timer->isActive()); // the time-based run gives way to the real one
        QCOMPARE(bar->value(), step.value);
        QCOMPARE(bar->text(), QString::fromLatin1(step.text));
    }

    emit flow->sig_UploadingVerifying();
    emit flow->sig_Progress(DfuPhase::upload, 40);
    QCOMPARE(bar->value(), 40);
    QCOMPARE(bar->text(), QStringLiteral("Uploading & verifying 40%"));
    emit flow->sig_FwMatches();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->format(), QStringLiteral("Done. Disconnect USB cable."));
}

void TestScreenReactions::noDeviceReasons_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("statusId");
    QTest::addColumn<bool>("busyBar");

    QTest::newRow("restarting") << int(NoDeviceReason::restarting) << "status_restarting" << true;
    QTest::newRow("not back") << int(NoDeviceReason::notBack) << "status_notBack" << false;
    QTest::newRow("two devices") << int(NoDeviceReason::multipleDevices) << "status_twoDevices" << false;
    QTest::newRow("no access") << int(NoDeviceReason::noAccess) << "status_noAccess" << false;
    QTest::newRow("tool unavailable") << int(NoDeviceReason::toolUnavailable) << "status_toolUnavailable" << false;
    QTest::newRow("unreadable device") << int(NoDeviceReason::unreadableDevice) << "status_readFailed" << false;
    QTest::newRow("none") << int(NoDeviceReason::none) << "status_noDev" << false;
}

// Every state without a device says why and what to do; the restart keeps the upgrade on
// the screen with a busy bar and no button.
void TestScreenReactions::noDeviceReasons()
{
    QFETCH(int, reason);
    QFETCH(QString, statusId);
    QFETCH(bool, busyBar);

    emit flow->sig_DoDownload();
    emit flow->sig_UpgradeImpossible();
    emit flow->sig_NoDeviceReason(NoDeviceReason(reason));
    QCOMPARE(window->statusLabel->text(), guiSettings().settings.labelText(statusId));
    QVERIFY(!window->statusLabel->text().isEmpty());
    QCOMPARE(window->progressBar->isVisible(), busyBar);
    if (busyBar) {
        QCOMPARE(window->progressBar->minimum(), 0);
        QCOMPARE(window->progressBar->maximum(), 0);
    }
    QVERIFY(!window->installButton->isEnabled());

    // A new upgrade later starts from a real range again.
    emit flow->sig_DoDownload();
    QCOMPARE(window->progressBar->maximum(), 100);
}

void TestScreenReactions::writeFailed_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("status"); // empty: the screen stays as it was

    QTest::newRow("no answer") << int(DownloadFailure::noAnswer) << label("status_noAnswer");
    QTest::newRow("tool error") << int(DownloadFailure::toolError) << label("status_writeFailed").arg("R20 or R20X");
    QTest::newRow("device absent") << int(DownloadFailure::deviceAbsent) << QString();
}

void TestScreenReactions::writeFailed()
{
    QFETCH(int, reason);
    QFETCH(QString, status);
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(window->progressBar->isVisible());
    const QString before = window->statusLabel->text();

    emit flow->sig_WriteFailed(DownloadFailure(reason));
    if (status.isEmpty()) {
        QCOMPARE(window->statusLabel->text(), before);
        QVERIFY(window->progressBar->isVisible());
        return;
    }
    QCOMPARE(window->statusLabel->text(), status);
    QVERIFY(!window->progressBar->isVisible());
    QVERIFY(!window->installButton->isEnabled());
}

// What the user sees is written to the log once: the text that stays after an event,
// not every text the reactions to it set on the way.
void TestScreenReactions::shownStatusIsLogged()
{
    QTest::qWait(0); // the first screen's line
    MessageCapture log;
    emit flow->sig_UpgradeImpossible();
    emit flow->sig_NoDeviceReason(NoDeviceReason::restarting);
    QCOMPARE(log.count(QStringLiteral("Status:")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Status:")), 1, bound);
    QCOMPARE(
        log.containing(QStringLiteral("Status:")).first(),
        QStringLiteral("Status: The firmware is written. The device is restarting; please wait while it is checked."));
    QCOMPARE(log.entries().last().type, QtInfoMsg);

    // Setting the same text again shows nothing new.
    emit flow->sig_NoDeviceReason(NoDeviceReason::restarting);
    QTest::qWait(0);
    QCOMPARE(log.count(QStringLiteral("Status:")), 1);
}

void TestScreenReactions::finishingAndStoppedTexts()
{
    emit flow->sig_DoDownload();
    screen->showFinishingWrite();
    QCOMPARE(window->statusLabel->text(), label("status_finishingWrite"));
    QVERIFY(window->progressBar->isVisible()); // the write goes on and shows its progress
    screen->showStopped();
    QCOMPARE(window->statusLabel->text(), label("status_stopped"));
    QVERIFY(!window->progressBar->isVisible());
    QVERIFY(!window->installButton->isEnabled());
}

void TestScreenReactions::plainTextOfStatus_data()
{
    QTest::addColumn<QString>("rich");
    QTest::addColumn<QString>("plain");
    QTest::newRow("template") << label("status_twoDevices")
                              << "More than one device is connected in upgrade mode. Disconnect all of them but one.";
    QTest::newRow("entities") << "<span>a &amp; b &lt;c&gt;</span>"
                              << "a & b <c>";
    QTest::newRow("plain") << "plain text"
                           << "plain text";
    QTest::newRow("empty") << ""
                           << "";
}

void TestScreenReactions::plainTextOfStatus()
{
    QFETCH(QString, rich);
    QFETCH(QString, plain);
    QCOMPARE(::statusPlainText(rich), plain);
}

void TestScreenReactions::upgradeImpossibleHidesRunningBar()
{
    emit flow->sig_DoDownload();
    QVERIFY(window->progressBar->timer->isActive());
    emit flow->sig_UpgradeImpossible();
    QVERIFY(!window->progressBar->isVisible());
    QCOMPARE(window->progressBar->format(), QStringLiteral("This text should not be visible!"));
    QVERIFY(window->progressBar->timer->isActive());
    QCOMPARE(window->statusLabel->text(), label("status_noDev"));
}

void TestScreenReactions::revisionStatusText_data()
{
    QTest::addColumn<quint32>("productWord");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("expected");
    QTest::newRow("listed, revision") << product140 << "1.2.3"
                                      << label("status_devRev").arg("R20 or R20X").arg("1.2.3");
    QTest::newRow("listed, no revision") << product140 << "" << label("status_devRevUnknown").arg("R20 or R20X");
    QTest::newRow("unlisted code") << 0xFFFFFF07u << "" << label("status_devRevUnknown").arg("unknown");
    QTest::newRow("percent in revision") << product140 << "%1%2"
                                         << label("status_devRev").arg("R20 or R20X").arg("%1%2");
}

void TestScreenReactions::revisionStatusText()
{
    QFETCH(quint32, productWord);
    QFETCH(QString, revision);
    QFETCH(QString, expected);
    DeviceInfo device;
    device.valid = true;
    device.otp.product = ProductInfo::fromWord(productWord);
    device.FW_revision = revision;
    QCOMPARE(::revisionStatusText(guiSettings().settings, device), expected);
    QVERIFY(expected.contains("Connected to"));
}

void TestScreenReactions::checkThatCouldNotRunSaysWhy_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("why");
    QTest::newRow("no room") << int(CheckFailure::noRoom) << label("checkFailed_noRoom");
    QTest::newRow("timed out") << int(CheckFailure::timedOut) << label("checkFailed_timedOut");
    QTest::newRow("file in the way") << int(CheckFailure::fileInTheWay) << label("checkFailed_fileInTheWay");
    QTest::newRow("read failed") << int(CheckFailure::readFailed) << label("checkFailed_readFailed");
    QTest::newRow("incomplete") << int(CheckFailure::incomplete) << label("checkFailed_incomplete");
}

// The firmware is written but could not be checked: the screen says so and why, never that
// the upgrade failed, and offers no new write.
void TestScreenReactions::checkThatCouldNotRunSaysWhy()
{
    QFETCH(int, reason);
    QFETCH(QString, why);
    QVERIFY(!why.isEmpty());
    emit flow->sig_UploadingVerifying();
    emit flow->sig_CheckFailed(CheckFailure(reason));
    const QString shown = statusPlainText(window->statusLabel->text());
    QVERIFY2(shown.contains(why), qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("could not be checked")));
    QVERIFY(!shown.contains(QStringLiteral("does not match")));
    QVERIFY(!window->progressBar->isVisible());
    QVERIFY(!window->installButton->isEnabled());
}

void TestScreenReactions::deviceTextIsShownAsText_data()
{
    QTest::addColumn<QString>("revision");
    QTest::newRow("closing tag and heading") << "2.14.0</span><h2>Done!";
    QTest::newRow("bold") << "<b>9.9.9</b>";
    QTest::newRow("entity") << "1.0&amp;2";
    QTest::newRow("image") << "<img src=\"x\">";
}

// A revision read from the device is shown exactly as it was sent, never as markup.
void TestScreenReactions::deviceTextIsShownAsText()
{
    QFETCH(QString, revision);
    DeviceInfo device;
    device.valid = true;
    device.otp.product = ProductInfo::fromWord(product140);
    device.FW_revision = revision;
    const QString shown = ::revisionStatusText(guiSettings().settings, device);
    QCOMPARE(statusPlainText(shown), QStringLiteral("Connected to R20 or R20X with firmware version ") + revision);
    QVERIFY(!shown.contains(revision));

    // The same on the screen: the status line has one paragraph of the label's size.
    screen->setStatusText(shown);
    QTextDocument document;
    document.setHtml(window->statusLabel->text());
    QCOMPARE(document.toPlainText().simplified(),
             QStringLiteral("Connected to R20 or R20X with firmware version ") + QString(revision).simplified());
    QCOMPARE(document.blockCount(), 1); // one paragraph: no heading or other block of the device's
}

void TestScreenReactions::quitKeysStopMachinesAndKeepWindow()
{
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= 2, bound);
    clearMessages();
    qInstallMessageHandler(captureHandler);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    const QStringList seen = capturedMessages();
    // The first handler on finished() removed the capture.
    QVERIFY(qInstallMessageHandler(nullptr) != captureHandler);
    // The first handler has put the default output back, so its own message and those of the
    // worker's stop no longer reach the capture.
    QVERIFY(!seen.join('\n').contains("Msg-handler reset"));
    QVERIFY(!seen.join('\n').contains("Trying to stop sm_A"));

    QVERIFY(worker->isFinished());
    QVERIFY(!flow->isRunning() || QTest::qWaitFor([this] { return !flow->isRunning(); }, bound));
    QVERIFY(window->isVisible());
}

void TestScreenReactions::ctrlLTogglesLogWindowFromBothWindows()
{
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    LogWindowDialog *dialog = log->dialog();
    QVERIFY(!dialog->isVisible());
    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(dialog->isVisible());
    const QRect available = window->screen()->availableGeometry();
    QCOMPARE(dialog->geometry(),
             LogWindow::placement(window->geometry(), LogWindow::sizeForDpi(window->logicalDpiX()), available));
    QVERIFY(available.contains(dialog->geometry()));

    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!dialog->isVisible());
}

QTEST_MAIN(TestScreenReactions)
#include "tst_screenreactions.moc"
