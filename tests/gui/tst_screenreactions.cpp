#include "support/fakedfutool.h"
#include "support/signalrecorder.h"

#include "app/startup.h"
#include "base/docpaths.h"
#include "base/workfiles.h"
#include "flow/sm_b.h"
#include "gui/announcer.h"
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

#include <QAccessible>
#include <QDeadlineTimer>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QThread>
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

// A two-line status text: two labels joined by a line break.
QString lines(const QString &first, const QString &second)
{
    return first + QStringLiteral("<br>") + second;
}

QString firstScreen()
{
    return lines(label("status_waiting"), label("status_noDev"));
}

QString contact()
{
    return label("support_contact");
}

// Text meant for the program, never for a user: a template's unfilled argument, a
// placeholder, markup that was not rendered.
QString placeholderIn(const QString &text)
{
    static const QRegularExpression unfilled(QStringLiteral("%\\d"));
    if (unfilled.match(text).hasMatch())
        return QStringLiteral("unfilled argument");
    if (text.contains(QStringLiteral("should not be visible"), Qt::CaseInsensitive))
        return QStringLiteral("placeholder");
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>')))
        return QStringLiteral("markup");
    return QString();
}

// Everything the window shows or gives assistive technology now, by where it comes from.
QStringList shownAndTold(MainWindow *window)
{
    QStringList all;
    all << QStringLiteral("status: ") + statusPlainText(window->statusLabel->text());
    all << QStringLiteral("status name: ") + window->statusLabel->accessibleName();
    all << QStringLiteral("button: ") + window->installButton->text();
    all << QStringLiteral("button name: ") + window->installButton->accessibleName();
    if (window->progressBar->isVisible())
        all << QStringLiteral("bar: ") + window->progressBar->text();
    if (QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(window->progressBar))
        all << QStringLiteral("bar description: ") + bar->text(QAccessible::Description);
    if (window->announcer->isVisible())
        all << QStringLiteral("alert: ") + window->announcer->accessibleName();
    return all;
}

// A moment's text without its time left (", about 20 s left..." reads "..."): the estimate is
// tested in tst_timeleft.
QString untimed(const QString &text)
{
    return QString(text).remove(QRegularExpression(QStringLiteral(", about \\d+ s left")));
}

// What the status line says during the R20's upgrade from 2.13.1 at one moment.
QString moment(const char *id, const QString &secondsLeft = QString())
{
    QString line = label(id);
    line = secondsLeft.isEmpty() ? line.arg("R20 or R20X", "2.13.1", "2.14.0")
                                 : line.arg("R20 or R20X", "2.13.1", "2.14.0", secondsLeft);
    return lines(line, label("status_doNotDisconnect"));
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

    void upgradeCarriesTheMomentToItsVerdict();
    void upToDateAndUpgradedEndDifferently();
    void failedWriteKeepsItsVerdict();
    void stalledWriteSaysDeviceIsNotAnswering();
    void timeLeftFromTheToolsRate();
    void verdicts_data();
    void verdicts();
    void rewriteSaysWrittenAgain();
    void aKeyOnlyWhereUpgradeIsOffered_data();
    void aKeyOnlyWhereUpgradeIsOffered();
    void clickWhereNoUpgradeCanStartShowsNoUpgrade();
    void buttonCaptionFollowsTheState();
    void enterAndSpacePressTheButton_data();
    void enterAndSpacePressTheButton();
    void quitDuringUpgradeWaitsForTheVerdict();
    void lastWordsWhenEndingUnchecked();
    void accessibleNamesAndAnnouncedStatus();
    void attentionWhenAnEndingComesInTheBackground_data();
    void attentionWhenAnEndingComesInTheBackground();
    void failedWriteAlerts_data();
    void failedWriteAlerts();
    void checkCutByTheCableSaysSo();
    void lateRestartSaysHowLongItIsWaitedFor();
    void lastWordsStay();
    void barToldOnlyOfNewText();
    void noPlaceholderInAnyState();

private:
    // Lets a worker evaluate the fake device, stops it (it keeps its record), then lets the
    // flow judge that record.
    void connectDevice(const QByteArray &otp, const QByteArray &flash);
    // The worker runs on: the flow follows the fake device as in the program.
    void runLive(const QByteArray &otp, const QByteArray &flash);
    // The status lines logged since the capture started, as plain text.
    static QStringList shownStatuses(const MessageCapture &log);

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
    // The program starts its worker with the flow; here the worker is started by hand.
    screen->setResumeAction([this] {
        resumeDeviceHandling(flow.get(), worker.get());
        if (!worker->isRunning())
            worker->start();
    });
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
    // No event is processed until the worker's thread has ended: the flow takes the thread's
    // reports only then, so no request of the flow's reaches a worker still running, and the
    // device is reported once (a second report would be taken for the device plugged in
    // again). From here the test plays the worker's side by hand.
    const QDeadlineTimer until(bound);
    while (recorder.count("DevConn") < 1 && !until.hasExpired())
        QThread::msleep(5);
    QCOMPARE(recorder.count("DevConn"), 1);
    worker->requestStop();
    QVERIFY(worker->wait(bound));
    QTRY_VERIFY_WITH_TIMEOUT(!flow->B1->active(), bound);
}

void TestScreenReactions::runLive(const QByteArray &otp, const QByteArray &flash)
{
    tool->attachRaw("3574364C3034", otp, flash);
    worker->start();
}

QStringList TestScreenReactions::shownStatuses(const MessageCapture &log)
{
    QStringList shown;
    for (const QString &line : log.containing(QStringLiteral("Status: ")))
        shown << line.mid(8);
    return shown;
}

void TestScreenReactions::startScreen()
{
    // The program says it waits for a device, with the shipped note.
    QCOMPARE(window->statusLabel->text(), firstScreen());
    QVERIFY(statusPlainText(window->statusLabel->text()).startsWith("Waiting for a device in upgrade mode"));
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

    // Before the click: the device's revision, and what Install will do.
    const QString offer = label("status_offer").arg("2.14.0");
    QTest::newRow("older revision") << fwimage::otpBlock(0, product140) << olderImage()
                                    << lines(label("status_devRev").arg("R20 or R20X").arg("2.13.1"), offer) << true
                                    << QStringLiteral("Connected to R20 or R20X with firmware version 2.13.1\r\n"
                                                      "Install upgrades it to firmware version 2.14.0.");
    QTest::newRow("empty revision") << fwimage::otpBlock(0, product140) << olderImage("")
                                    << lines(label("status_devRevUnknown").arg("R20 or R20X"), offer) << true
                                    << QStringLiteral("Connected to R20 or R20X with unknown firmware version.");
    QTest::newRow("unreadable header") << fwimage::otpBlock(0, product140) << QByteArray(4096, char(0xFF))
                                       << lines(label("status_devRevUnknown").arg("R20 or R20X"), offer) << true
                                       << QStringLiteral("Connected to R20 or R20X with unknown firmware version.");
    // Another product: which one was found, which one the firmware is for, nothing written.
    QTest::newRow("another product") << fwimage::otpBlock(0, 0xFFFFFF2Bu) << olderImage()
                                     << label("status_otherProduct").arg("Q4").arg("R20 or R20X") << false
                                     << QStringLiteral("Connected to Q4. This firmware is for the R20 or R20X:");
    // A device that cannot be identified cannot be upgraded here, whatever its firmware.
    // "Contact support" names the contact of the settings.
    QTest::newRow("unlisted product") << fwimage::otpBlock(0, 0xFFFFFF07u) << olderImage()
                                      << label("status_unsupported").arg(contact()) << false
                                      << QStringLiteral("cannot be identified and cannot be upgraded");
    QTest::newRow("blank OTP") << QByteArray(512, char(0xFF)) << olderImage()
                               << label("status_unsupported").arg(contact()) << false
                               << QStringLiteral("Please contact support: firmware@vantoro.com.");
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
    QVERIFY2(statusPlainText(window->statusLabel->text()).contains(statusPlainText(visibleText)),
             qPrintable(window->statusLabel->text()));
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
    QCOMPARE(window->progressBar->format(), label("bar_starting"));
    QCOMPARE(window->progressBar->durationMs, 100000);
    QVERIFY(capturedMessages().contains(QString::number(QtInfoMsg) + ":Install clicked"));
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_upgradeStarting"));

    // The device went before the worker wrote anything: nothing was written, the first
    // screen comes back.
    emit worker->sig_NoDevConn();
    QVERIFY(flow->B1->active());
    QCOMPARE(window->statusLabel->text(), firstScreen());
    QVERIFY(!window->progressBar->isVisible());
    QVERIFY(!window->installButton->isEnabled());
}

void TestScreenReactions::progressThroughVerification()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    emit flow->sig_UpgradeStarted();
    emit flow->sig_UploadingVerifying();
    ProgressBar *bar = window->progressBar;
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->format(), label("bar_checking"));
    QCOMPARE(bar->durationMs, 500);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), bound);

    emit flow->sig_FwMatches();
    emit flow->sig_Verdict(UpgradeEnding::upToDate);
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->timer->isActive());
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->format(), label("bar_done"));
    // The last instruction is text too, not only the bar's paint.
    QCOMPARE(window->statusLabel->text(), lines(label("status_upToDate"), label("status_doneDisconnect")));
}

void TestScreenReactions::differingVerificationShowsButtonAgain()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    emit flow->sig_UploadingVerifying();
    emit flow->sig_FwDiffers();
    emit flow->sig_Verdict(UpgradeEnding::checkFailed);
    ProgressBar *bar = window->progressBar;
    QVERIFY(!bar->isVisible());
    QVERIFY(!bar->timer->isActive());
    QCOMPARE(bar->value(), bar->minimum());
    QCOMPARE(bar->format(), QString()); // hidden, it tells assistive technology nothing
    // A failed verification is said as such, with what to do next.
    QCOMPARE(window->statusLabel->text(),
             lines(label("status_verifyFailed").arg("R20 or R20X"), label("status_tryAgain").arg(contact())));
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

    emit flow->sig_UpgradeStarted();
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
    QCOMPARE(bar->text(), QStringLiteral("Checking the firmware 40%"));
    emit flow->sig_FwMatches();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->format(), label("bar_done"));
}

void TestScreenReactions::noDeviceReasons_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("plainPart"); // what the user reads
    QTest::addColumn<bool>("busyBar");

    QTest::newRow("restarting") << int(NoDeviceReason::restarting) << moment("status_restarting")
                                << "from 2.13.1 to 2.14.0: written; the device restarts... Do not disconnect" << true;
    QTest::newRow("not back") << int(NoDeviceReason::notBack)
                              << lines(label("status_notBack").arg("R20 or R20X"), label("status_connectToCheck"))
                              << "Connect the device again to finish the check" << false;
    // The device of a failed write is looked at again: Try again is not offered yet.
    QTest::newRow("looking again") << int(NoDeviceReason::lookingAgain)
                                   << lines(label("status_writeFailed").arg("R20 or R20X"),
                                            label("status_lookingAgain"))
                                   << "did not complete: its firmware is incomplete. The program looks at the device"
                                   << false;
    // The cable was pulled: the device has to come back before Try again can do anything.
    QTest::newRow("write failed") << int(NoDeviceReason::writeFailed)
                                  << lines(label("status_writeFailed").arg("R20 or R20X"),
                                           label("status_reconnectDevice"))
                                  << "did not complete: its firmware is incomplete. Connect the device again" << false;
    QTest::newRow("no answer") << int(NoDeviceReason::noAnswer)
                               << lines(label("status_noAnswer").arg("R20 or R20X"), label("status_reconnectDevice"))
                               << "stopped answering" << false;
    QTest::newRow("two devices") << int(NoDeviceReason::multipleDevices) << label("status_twoDevices")
                                 << "More than one device" << false;
    // The access-rights fix is named by the README's path.
    QTest::newRow("no access") << int(NoDeviceReason::noAccess) << label("status_noAccess").arg(readmePath())
                               << "README.md, \"Reaching the device on Linux\"." << false;
    QTest::newRow("tool unavailable") << int(NoDeviceReason::toolUnavailable)
                                      << label("status_toolUnavailable").arg(contact())
                                      << "contact support: firmware@vantoro.com." << false;
    QTest::newRow("unreadable device") << int(NoDeviceReason::unreadableDevice) << label("status_readFailed")
                                       << "could not be read" << false;
    // It may only be offered there, not upgraded: nothing claims more than that it is in hand.
    QTest::newRow("busy") << int(NoDeviceReason::busy) << label("status_busy") << "another program has it in hand"
                          << false;
    // A lock that cannot be taken is no other program's upgrade.
    QTest::newRow("lock failed") << int(NoDeviceReason::lockFailed) << label("status_lockFailed").arg(contact())
                                 << "its lock file cannot be used" << false;
    QTest::newRow("unusable serial") << int(NoDeviceReason::unusableSerial)
                                     << label("status_unusableSerial").arg(contact())
                                     << "Please contact support: firmware@vantoro.com." << false;
    QTest::newRow("none") << int(NoDeviceReason::none) << firstScreen() << "Waiting for a device" << false;
}

// Every state without a device says why and what to do; the restart keeps the upgrade on
// the screen with a busy bar and no button.
void TestScreenReactions::noDeviceReasons()
{
    QFETCH(int, reason);
    QFETCH(QString, status);
    QFETCH(QString, plainPart);
    QFETCH(bool, busyBar);

    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(flow->B3->active());
    emit flow->sig_UpgradeImpossible();
    emit flow->sig_NoDeviceReason(NoDeviceReason(reason));
    QCOMPARE(untimed(window->statusLabel->text()), status);
    QVERIFY2(statusPlainText(status).contains(plainPart), qPrintable(statusPlainText(status)));
    QCOMPARE(window->progressBar->isVisible(), busyBar);
    if (busyBar) {
        QCOMPARE(window->progressBar->minimum(), 0);
        QCOMPARE(window->progressBar->maximum(), 0);
    }
    QVERIFY(!window->installButton->isEnabled());

    // A new upgrade later starts from a real range again.
    emit flow->sig_UpgradeStarted();
    QCOMPARE(window->progressBar->maximum(), 100);
}

void TestScreenReactions::writeFailed_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("status"); // empty: the screen stays as it was

    QTest::newRow("no answer") << int(DownloadFailure::noAnswer)
                               << lines(label("status_noAnswer").arg("R20 or R20X"), label("status_reconnectTryAgain"));
    QTest::newRow("tool error") << int(DownloadFailure::toolError)
                                << lines(label("status_writeFailed").arg("R20 or R20X"),
                                         label("status_tryAgain").arg(contact()));
    // The user ended the program during the write: the firmware is incomplete, whatever the device did.
    // The program ends right after: nothing to click, what to do next time.
    QTest::newRow("cut off") << int(DownloadFailure::cutOff)
                             << lines(label("status_cutOff").arg("R20 or R20X"), label("status_cutOffAdvice"));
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
    emit flow->sig_NoDeviceReason(NoDeviceReason::multipleDevices);
    QCOMPARE(log.count(QStringLiteral("Status:")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Status:")), 1, bound);
    QCOMPARE(
        log.containing(QStringLiteral("Status:")).first(),
        QStringLiteral("Status: More than one device is connected in upgrade mode. Disconnect all of them but one."));
    QCOMPARE(log.entries().last().type, QtInfoMsg);

    // Setting the same text again shows nothing new.
    emit flow->sig_NoDeviceReason(NoDeviceReason::multipleDevices);
    QTest::qWait(0);
    QCOMPARE(log.count(QStringLiteral("Status:")), 1);
}

void TestScreenReactions::finishingAndStoppedTexts()
{
    emit flow->sig_UpgradeStarted();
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
    emit flow->sig_UpgradeStarted();
    QVERIFY(window->progressBar->timer->isActive());
    emit flow->sig_UpgradeImpossible();
    QVERIFY(!window->progressBar->isVisible());
    QCOMPARE(window->progressBar->format(), QString()); // no placeholder for assistive technology
    QVERIFY(window->progressBar->timer->isActive());
    QCOMPARE(window->statusLabel->text(), firstScreen());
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
    QTest::newRow("no room") << int(CheckFailure::noRoom) << checkFailureWords(CheckFailure::noRoom);
    QTest::newRow("timed out") << int(CheckFailure::timedOut) << checkFailureWords(CheckFailure::timedOut);
    QTest::newRow("file in the way") << int(CheckFailure::fileInTheWay)
                                     << checkFailureWords(CheckFailure::fileInTheWay);
    QTest::newRow("read failed") << int(CheckFailure::readFailed) << checkFailureWords(CheckFailure::readFailed);
    QTest::newRow("incomplete") << int(CheckFailure::incomplete) << checkFailureWords(CheckFailure::incomplete);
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

    // Its ending keeps the reason on the screen; stopped after it, the screen says how to
    // check the firmware, since reconnecting no longer does.
    emit flow->sig_Verdict(UpgradeEnding::checkNotDone);
    QCOMPARE(statusPlainText(window->statusLabel->text()), shown);
    screen->showStopped();
    QVERIFY2(statusPlainText(window->statusLabel->text())
                 .endsWith("but not checked. To check it, start the program again with the device connected."),
             qPrintable(window->statusLabel->text()));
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

// Q or Escape with nothing written stops the device handling and says how to start it
// again; the log keeps every message; the same key starts it again.
void TestScreenReactions::quitKeysStopMachinesAndKeepWindow()
{
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() >= 2, bound);
    clearMessages();
    qInstallMessageHandler(captureHandler);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // The messages still reach the log: nothing is reset.
    QVERIFY(capturedMessages().join('\n').contains("Stopping the device worker"));
    QVERIFY(worker->isFinished());
    QVERIFY(!flow->isRunning() || QTest::qWaitFor([this] { return !flow->isRunning(); }, bound));
    QVERIFY(window->isVisible());
    QCOMPARE(window->statusLabel->text(), label("status_stopped"));
    QVERIFY(statusPlainText(window->statusLabel->text()).contains("Press Q or Escape to start it again"));
    QVERIFY(screen->isStopped());

    // Started again: a device plugged in now is handled.
    const int listed = tool->listCalls();
    QTest::keyClick(window.get(), Qt::Key_Q);
    QVERIFY(!screen->isStopped());
    QTRY_VERIFY_WITH_TIMEOUT(flow->isRunning() && worker->isRunning(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(tool->listCalls() > listed + 1, bound);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text(), firstScreen(), bound);
    QVERIFY(capturedMessages().contains(QString::number(QtInfoMsg) + ":Device handling starts again"));
    qInstallMessageHandler(nullptr);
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
    // Placed by frames, the dialog's taken to be as the main window's.
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QSize framed = LogWindow::sizeForDpi(window->logicalDpiX()) + outer.size() - inner.size();
    QCOMPARE(dialog->geometry(),
             LogWindow::placement(outer, framed, available)
                 .adjusted(inner.left() - outer.left(), inner.top() - outer.top(), inner.right() - outer.right(),
                           inner.bottom() - outer.bottom()));
    QVERIFY(available.contains(dialog->geometry()));

    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!dialog->isVisible());
}

// From the click to the verdict the status line says what happens, with both versions and
// the warning not to disconnect; the first screen's note never shows in between.
void TestScreenReactions::upgradeCarriesTheMomentToItsVerdict()
{
    tool->setFlag("hold_download", true); // the fake device erases, then holds the write
    runLive(fwimage::otpBlock(0, product140), olderImage());
    QTRY_VERIFY_WITH_TIMEOUT(window->installButton->isEnabled(), bound);
    // What the status line says right after each step of the flow.
    QStringList shown;
    const auto record = [this, &shown] { shown << untimed(window->statusLabel->text()); };
    connect(flow.get(), &SM_B::sig_Written, this, record);
    connect(flow.get(), &SM_B::sig_NoDeviceReason, this, record);
    connect(flow.get(), &SM_B::sig_UploadingVerifying, this, record);

    MessageCapture log;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_upgradeStarting"));
    QTRY_COMPARE_WITH_TIMEOUT(untimed(window->statusLabel->text()), moment("status_upgradeErasing"), bound);
    emit flow->sig_Progress(DfuPhase::download, 10); // as the tool's next update would
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_upgradeWriting"));
    tool->setFlag("hold_download", false);
    QTRY_VERIFY_WITH_TIMEOUT(flow->B6->active(), bound);

    // Written, away (the upgrade keeps its place, never the first screen), back and checked.
    QCOMPARE(shown,
             QStringList({moment("status_restarting"), moment("status_restarting"), moment("status_upgradeChecking")}));
    QCOMPARE(window->statusLabel->text(),
             lines(label("status_upgraded").arg("R20 or R20X", "2.13.1", "2.14.0"), label("status_doneDisconnect")));
    QCOMPARE(statusPlainText(window->statusLabel->text()),
             QStringLiteral("Upgraded the R20 or R20X from 2.13.1 to 2.14.0 and checked. Done: disconnect the USB "
                            "cable and put the battery back; then you can connect the next device."));
    QCOMPARE(window->progressBar->format(), label("bar_done"));
    // Every line shown from the click until the verdict said not to disconnect.
    QTRY_VERIFY_WITH_TIMEOUT(!shownStatuses(log).isEmpty()
                                 && shownStatuses(log).last().startsWith("Upgraded the R20 or R20X from 2.13.1"),
                             bound);
    const QStringList seen = shownStatuses(log);
    QVERIFY(seen.size() >= 4);
    for (const QString &line : seen.mid(0, seen.size() - 1))
        QVERIFY2(line.endsWith("Do not disconnect the cable or close the program."), qPrintable(line));
}

// A device that already runs the carried firmware ends on a text of its own: checked,
// nothing written; the upgraded one says from which version.
void TestScreenReactions::upToDateAndUpgradedEndDifferently()
{
    QFile image(workFilePath(workDir.path(), firmwareBinName));
    QVERIFY(image.open(QIODevice::ReadOnly));
    MessageCapture log;
    runLive(fwimage::otpBlock(0, product140), image.readAll());
    QTRY_VERIFY_WITH_TIMEOUT(flow->B6->active(), bound);
    const QString upToDate = lines(label("status_upToDate"), label("status_doneDisconnect"));
    QCOMPARE(window->statusLabel->text(), upToDate);
    QCOMPARE(window->progressBar->format(), label("bar_done"));
    // While it was checked, the screen said that nothing is written.
    QVERIFY(shownStatuses(log).contains(statusPlainText(label("status_checkingCurrent").arg("R20 or R20X", "2.14.0"))));

    DeviceInfo device = flow->connectedDevice();
    const UpgradeVersions versions = upgradeVersions(guiSettings().settings, device, "2.14.0");
    const QString upgraded = verdictStatusText(guiSettings().settings, UpgradeEnding::upgraded, device,
                                               {versions.model, QStringLiteral("2.13.1"), versions.to});
    QVERIFY(upgraded != upToDate);
    QVERIFY(statusPlainText(upgraded).startsWith("Upgraded the R20 or R20X from 2.13.1 to 2.14.0 and checked."));
}

// A write that ends with an error keeps its own text through the device's return and its
// read-back: never the first screen, never the check's text; the button says "Try again".
void TestScreenReactions::failedWriteKeepsItsVerdict()
{
    tool->setFlag("fail_download", true);
    fwimage::FirmwareImageSpec older;
    older.revision = "2.13.1";
    older.seed = 0x01D5u; // other code than the carried image's: half a write differs
    runLive(fwimage::otpBlock(0, product140), fwimage::firmwareImage(older));
    QTRY_VERIFY_WITH_TIMEOUT(window->installButton->isEnabled(), bound);
    MessageCapture log;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    const QString failed =
        lines(label("status_writeFailed").arg("R20 or R20X"), label("status_tryAgain").arg(contact()));
    // Half an image: the header is new, so the device is read back, differs and is offered
    // the upgrade again.
    QTRY_VERIFY_WITH_TIMEOUT(flow->B7->active(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(window->installButton->isEnabled(), bound);
    QCOMPARE(window->statusLabel->text(), failed);
    QCOMPARE(window->installButton->text(), label("button_retry"));
    QVERIFY(window->installButton->isVisible());
    QTest::qWait(0);
    const QStringList shown = shownStatuses(log);
    QVERIFY2(!shown.contains(statusPlainText(firstScreen())), qPrintable(shown.join('\n')));
    QVERIFY2(shown.filter("does not match").isEmpty(), qPrintable(shown.join('\n')));
    QCOMPARE(shown.last(), statusPlainText(failed));

    // Try again, with a healthy write.
    tool->setFlag("fail_download", false);
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(flow->B6->active(), bound);
    QVERIFY(statusPlainText(window->statusLabel->text()).contains("and checked."));
}

// No progress for a while: the screen says the device is not answering and how long the
// program waits; progress brings the write's text back.
void TestScreenReactions::stalledWriteSaysDeviceIsNotAnswering()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    screen->stallNoticeMs = 1000;
    worker->downloadSilenceMs = 45000;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(flow->B3->active());
    emit flow->sig_Progress(DfuPhase::download, 40);
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_upgradeWriting"));
    // The notice counts the seconds of silence and those left of the wait: together always
    // the wait's limit.
    const QRegularExpression notice(QStringLiteral(
        "^The R20 or R20X is not answering: no progress for (\\d+) s; the program waits (\\d+) s more\\. "
        "Do not disconnect the cable or close the program\\.$"));
    QRegularExpressionMatch shown;
    const auto noticeShown = [&] {
        shown = notice.match(statusPlainText(window->statusLabel->text()));
        return shown.hasMatch();
    };
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(), bound);
    // The bar stands still and says so, instead of looking like progress.
    QCOMPARE(window->progressBar->format(), label("bar_stalled"));
    QVERIFY(!window->progressBar->timer->isActive());
    const int firstQuiet = shown.captured(1).toInt();
    QVERIFY(firstQuiet >= 1);
    QCOMPARE(firstQuiet + shown.captured(2).toInt(), 45);
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown() && shown.captured(1).toInt() > firstQuiet, bound);
    QCOMPARE(shown.captured(1).toInt() + shown.captured(2).toInt(), 45);
    // A short watch from here, so that the wait below spans many of its periods.
    screen->stallNoticeMs = 50;
    emit flow->sig_Progress(DfuPhase::download, 41);
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_upgradeWriting"));
    QCOMPARE(window->progressBar->format(), label("bar_writing"));
    // The write's ending stops the watch.
    emit worker->sig_FwDownloaded();
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_restarting"));
    QTest::qWait(1500);
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_restarting"));
}

// From the click the screen says how long the upgrade still takes (the estimate itself is
// tested in tst_timeleft).
void TestScreenReactions::timeLeftFromTheToolsRate()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    const QRegularExpression timeLeft(QStringLiteral("about (\\d+) s left"));
    QList<int> seen;
    const auto shownSeconds = [&] {
        const QRegularExpressionMatch match = timeLeft.match(statusPlainText(window->statusLabel->text()));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    // From the click.
    QVERIFY(shownSeconds() > 0);
    seen << shownSeconds();
    // The erase and the write at the tool's pace.
    for (int percent = 0; percent <= 100; percent += 5) {
        emit flow->sig_Progress(DfuPhase::erase, percent);
        QVERIFY(shownSeconds() > 0);
        seen << shownSeconds();
        QTest::qWait(10);
    }
    for (int percent = 0; percent < 100; percent += 5) {
        emit flow->sig_Progress(DfuPhase::download, percent);
        QVERIFY(shownSeconds() > 0);
        seen << shownSeconds();
        QTest::qWait(10);
    }
    // The restart and the check have theirs too.
    emit worker->sig_FwDownloaded();
    QVERIFY2(shownSeconds() > 0, qPrintable(statusPlainText(window->statusLabel->text())));
    seen << shownSeconds();
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY2(seen.at(i) <= seen.at(i - 1),
                 qPrintable(QStringLiteral("%1 after %2").arg(seen.at(i)).arg(seen.at(i - 1))));
}

void TestScreenReactions::verdicts_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("verdictLine"); // what stays after Q, with the stop's note
    QTest::addColumn<QString>("stopNote");
    QTest::addColumn<QString>("unplugged"); // what stays once the cable is pulled
    const QString stopped = label("status_stoppedNote");
    const QString next = label("status_nextDevice");
    const QString reconnect = label("status_reconnectDevice");
    const QString upgraded = label("status_upgraded").arg("R20 or R20X", "2.13.1", "2.14.0");
    QTest::newRow("upgraded") << int(UpgradeEnding::upgraded) << lines(upgraded, label("status_doneDisconnect"))
                              << upgraded << stopped << lines(upgraded, next);
    const QString upToDate = label("status_upToDate");
    QTest::newRow("up to date") << int(UpgradeEnding::upToDate) << lines(upToDate, label("status_doneDisconnect"))
                                << upToDate << stopped << lines(upToDate, next);
    const QString mismatch = label("status_verifyFailed").arg("R20 or R20X");
    QTest::newRow("check failed") << int(UpgradeEnding::checkFailed)
                                  << lines(mismatch, label("status_tryAgain").arg(contact())) << mismatch << stopped
                                  << lines(mismatch, reconnect);
    const QString differs = label("status_differs").arg("R20 or R20X", "2.14.0");
    QTest::newRow("differs") << int(UpgradeEnding::differs)
                             << lines(differs, label("status_offerRewrite").arg("2.14.0")) << differs << stopped
                             << lines(differs, next);
    // Reconnecting checks nothing once the handling has stopped: the stop says how.
    const QString notBack = label("status_notBack").arg("R20 or R20X");
    QTest::newRow("not back") << int(UpgradeEnding::notBack) << lines(notBack, label("status_reconnectToCheck"))
                              << notBack << label("status_howToCheck")
                              << lines(notBack, label("status_connectToCheck"));
}

// Every ending has its own words; they stay after the cable is pulled (with what to do now)
// until the next device is judged; after Q the verdict stays with the stop's note.
void TestScreenReactions::verdicts()
{
    QFETCH(int, ending);
    QFETCH(QString, status);
    QFETCH(QString, verdictLine);
    QFETCH(QString, stopNote);
    QFETCH(QString, unplugged);
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QSignalSpy announced(screen, &ScreenReactions::verdictAnnounced);
    emit flow->sig_Verdict(UpgradeEnding(ending));
    QCOMPARE(window->statusLabel->text(), status);
    QVERIFY(!statusPlainText(status).contains("%"));
    // Announced as an alert, with its instruction.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0).at(0).toString(), statusPlainText(status));
    QCOMPARE(window->announcer->accessibleName(), statusPlainText(status));
    // What assistive technology gets: an alert carrying the verdict.
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(window->announcer);
    QVERIFY(alert);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), statusPlainText(status));

    // The cable is pulled: the flow is back to no device.
    emit flow->sig_UpgradeImpossible();
    emit flow->sig_NoDeviceReason(NoDeviceReason::none);
    QCOMPARE(window->statusLabel->text(), unplugged);
    QVERIFY(statusPlainText(unplugged) != statusPlainText(firstScreen()));

    screen->showStopped();
    QCOMPARE(window->statusLabel->text(), lines(verdictLine, stopNote));

    // The next device is judged: the ending has done its work.
    emit flow->sig_DeviceConnected();
    emit flow->sig_UpgradeImpossible();
    QCOMPARE(window->statusLabel->text(), firstScreen());
}

// The same version written over itself is no upgrade: "written ... and checked", never
// "again" (the flash may have held a cut write of it).
void TestScreenReactions::rewriteSaysWrittenAgain()
{
    const UpgradeVersions same{QStringLiteral("R20 or R20X"), QStringLiteral("2.14.0"), QStringLiteral("2.14.0")};
    const QString text = verdictStatusText(guiSettings().settings, UpgradeEnding::upgraded, DeviceInfo(), same);
    QCOMPARE(statusPlainText(text),
             QStringLiteral("Firmware 2.14.0 written to the R20 or R20X and checked. "
                            "Done: disconnect the USB cable and put the battery back; then you can connect the "
                            "next device."));
    QVERIFY(!statusPlainText(text).contains("Upgraded"));
    QCOMPARE(statusPlainText(unpluggedVerdictStatusText(guiSettings().settings, UpgradeEnding::upgraded, same)),
             QStringLiteral("Firmware 2.14.0 written to the R20 or R20X and checked. Put the battery back; then "
                            "you can connect the next device."));
}

void TestScreenReactions::aKeyOnlyWhereUpgradeIsOffered_data()
{
    QTest::addColumn<QByteArray>("otp");
    QTest::addColumn<bool>("offered");
    QTest::newRow("older revision") << fwimage::otpBlock(0, product140) << true;
    QTest::newRow("another product") << fwimage::otpBlock(0, 0xFFFFFF2Bu) << false;
    QTest::newRow("blank OTP") << QByteArray(512, char(0xFF)) << false;
}

// A toggles the button where the flow offers an upgrade, and nowhere else.
void TestScreenReactions::aKeyOnlyWhereUpgradeIsOffered()
{
    QFETCH(QByteArray, otp);
    QFETCH(bool, offered);
    QTest::keyClick(window.get(), Qt::Key_A); // the first screen: nothing to toggle
    QVERIFY(!window->installButton->isEnabled());
    connectDevice(otp, olderImage());
    QCOMPARE(window->installButton->isEnabled(), offered);
    const QString judged = window->statusLabel->text();
    QTest::keyClick(window.get(), Qt::Key_A);
    QCOMPARE(window->installButton->isEnabled(), false);
    // The screen says what the key did, and how to undo it.
    QCOMPARE(window->statusLabel->text(), offered ? label("status_installOff") : judged);
    QTest::keyClick(window.get(), Qt::Key_A);
    QCOMPARE(window->installButton->isEnabled(), offered);
    QCOMPARE(window->installButton->text(), offered ? label("8b2") : label("button_idle"));
    QCOMPARE(window->statusLabel->text(), judged); // the offer again
}

// A click that the flow cannot act on (the button forced on for another product) starts no
// upgrade screen and asks for no write.
void TestScreenReactions::clickWhereNoUpgradeCanStartShowsNoUpgrade()
{
    connectDevice(fwimage::otpBlock(0, 0xFFFFFF2Bu), olderImage());
    QVERIFY(flow->B8->active());
    const QString before = window->statusLabel->text();
    window->toggleDownload();
    QVERIFY(window->installButton->isEnabled());
    MessageCapture log;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(flow->B8->active());
    QVERIFY(!window->progressBar->isVisible());
    QCOMPARE(window->statusLabel->text(), before);
    QCOMPARE(worker->request(), WorkerRequest::none);
    QCOMPARE(log.count("Install clicked where no upgrade can start"), 1);
}

// No call to action on a greyed button; "Try again" after a failure.
void TestScreenReactions::buttonCaptionFollowsTheState()
{
    QCOMPARE(window->installButton->text(), label("button_idle"));
    QVERIFY(!window->installButton->isEnabled());
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QCOMPARE(window->installButton->text(), label("8b2"));
    QCOMPARE(window->installButton->accessibleName(), label("8b2"));
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(!window->installButton->isEnabled());
    QCOMPARE(window->installButton->text(), label("button_idle"));
    emit worker->sig_FwDownloadFailed(DownloadFailure::toolError);
    emit worker->sig_FwDownloaded();
    emit worker->sig_NoDevConn();
    QTRY_VERIFY_WITH_TIMEOUT(flow->B1->active(), bound);
    emit worker->sig_DevConn(); // the same device, judged again: offered the retry
    QTRY_VERIFY_WITH_TIMEOUT(flow->B2->active(), bound);
    QVERIFY(window->installButton->isEnabled());
    QCOMPARE(window->installButton->text(), label("button_retry"));
    QVERIFY(statusPlainText(window->statusLabel->text()).contains("Click Try again"));
}

void TestScreenReactions::enterAndSpacePressTheButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestScreenReactions::enterAndSpacePressTheButton()
{
    QFETCH(int, key);
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Offered: the button has the focus (and its ring).
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(window->installButton));
    QTest::keyClick(window.get(), Qt::Key(key));
    QTRY_VERIFY_WITH_TIMEOUT(flow->B3->active(), bound);
    QVERIFY(window->progressBar->isVisible());
    // Under the bar the keys do nothing.
    QTest::keyClick(window.get(), Qt::Key(key));
    QVERIFY(flow->B3->active());
}

// Q during an upgrade: the write, the restart and the check run to their verdict, then the
// device handling stops, and the verdict stays on the screen.
void TestScreenReactions::quitDuringUpgradeWaitsForTheVerdict()
{
    tool->setFlag("hold_download", true);
    runLive(fwimage::otpBlock(0, product140), olderImage());
    QTRY_VERIFY_WITH_TIMEOUT(window->installButton->isEnabled(), bound);
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(worker->isWriting(), bound);

    MessageCapture log;
    QTest::keyClick(window.get(), Qt::Key_Q);
    QVERIFY(flow->isRunning());
    QVERIFY(statusPlainText(window->statusLabel->text())
                .endsWith(
                    "Asked to stop: device handling stops once this upgrade is checked. Do not disconnect the cable."));
    QTest::keyClick(window.get(), Qt::Key_Escape); // asked again: still waits
    QVERIFY(worker->isRunning());

    tool->setFlag("hold_download", false);
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(!flow->isRunning(), bound);
    QCOMPARE(window->statusLabel->text(),
             lines(label("status_upgraded").arg("R20 or R20X", "2.13.1", "2.14.0"), label("status_stoppedNote")));
    QVERIFY(window->isVisible());
    QVERIFY(!window->installButton->isEnabled());
    // The verdict's own text reached the log before the stop; the "Done" bar stays.
    const QStringList statuses = shownStatuses(log);
    const int verdict = statuses.indexOf(statusPlainText(
        lines(label("status_upgraded").arg("R20 or R20X", "2.13.1", "2.14.0"), label("status_doneDisconnect"))));
    QVERIFY2(verdict >= 0, qPrintable(statuses.join('\n')));
    QVERIFY(log.messages().indexOf(QStringLiteral("Stopping the device worker"))
            > log.messages().indexOf(QRegularExpression(QStringLiteral("^Status: Upgraded.*"))));
    QVERIFY(window->progressBar->isVisible());
    QCOMPARE(window->progressBar->format(), label("bar_done"));
}

// Ending with the firmware written but not yet checked: the last words say so and how to
// check it.
void TestScreenReactions::lastWordsWhenEndingUnchecked()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    emit worker->sig_FwDownloaded();
    QVERIFY(flow->writtenNotChecked());
    MessageCapture log;
    screen->sayLastWords();
    const QString expected = "Firmware 2.14.0 is written to the R20 or R20X but not checked. "
                             "To check it, start the program again with the device connected.";
    QCOMPARE(statusPlainText(window->statusLabel->text()), expected);
    QVERIFY(log.contains(QtInfoMsg, "Status: " + expected)); // written at once: the loop is ending
    QCOMPARE(log.count("written but not checked"), 1);
}

void TestScreenReactions::accessibleNamesAndAnnouncedStatus()
{
    QCOMPARE(window->installButton->accessibleName(), window->installButton->text());
    QCOMPARE(window->installButton->accessibleDescription(), label("a11y_installButton").arg("2.14.0"));
    QCOMPARE(window->progressBar->accessibleName(), label("a11y_progressBar"));
    QCOMPARE(window->statusLabel->accessibleDescription(), label("a11y_statusLine"));
    QTest::qWait(0);
    QCOMPARE(window->statusLabel->accessibleName(), statusPlainText(firstScreen()));

    // Qt hands the accessibility events on only while assistive technology listens, which it
    // never does on the offscreen platform: the announcement that raises them is checked.
    QSignalSpy announced(screen, &ScreenReactions::statusAnnounced);
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTRY_COMPARE_WITH_TIMEOUT(announced.count(), 1, bound);
    QTest::qWait(0);
    // One announcement for the text that stays, not one per text set on the way.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.first().first().toString(), statusPlainText(window->statusLabel->text()));
    QCOMPARE(window->statusLabel->accessibleName(), statusPlainText(window->statusLabel->text()));
    QVERIFY(window->statusLabel->accessibleName().startsWith("Connected to R20 or R20X"));
}

void TestScreenReactions::attentionWhenAnEndingComesInTheBackground_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("in the background") << false;
    QTest::newRow("active") << true;
}

void TestScreenReactions::attentionWhenAnEndingComesInTheBackground()
{
    QFETCH(bool, active);
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    // The user looks at the main window, or at another one (the log).
    QWidget *looked = active ? static_cast<QWidget *>(window.get()) : log->dialog();
    looked->show();
    looked->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(looked));
    QCOMPARE(window->isActiveWindow(), active);
    QSignalSpy attention(screen, &ScreenReactions::attentionRequested);
    emit worker->sig_FwDownloadFailed(DownloadFailure::toolError); // an ending
    QCOMPARE(attention.count(), active ? 0 : 1);
}

QTEST_MAIN(TestScreenReactions)
// After a failed write the screen reader hears what the screen says, when it is true: with
// the cable in, Try again once it can be clicked (never "connect again"); with the cable
// pulled, "connect again" first, then Try again once the device is back. Unplugged after
// that, the failure stays on the screen.
void TestScreenReactions::failedWriteAlerts_data()
{
    QTest::addColumn<bool>("pulled");
    QTest::newRow("cable in") << false;
    QTest::newRow("cable pulled") << true;
}

void TestScreenReactions::failedWriteAlerts()
{
    QFETCH(bool, pulled);
    tool->setFlag("fail_download", true);
    tool->setFlag("hold_download", true);
    fwimage::FirmwareImageSpec older;
    older.revision = "2.13.1";
    older.seed = 0x01D5u; // other code than the carried image's: half a write differs
    runLive(fwimage::otpBlock(0, product140), fwimage::firmwareImage(older));
    QTRY_VERIFY_WITH_TIMEOUT(window->installButton->isEnabled(), bound);

    struct Alert
    {
        QString words;
        QString status;
        bool installEnabled;
        QString caption;
    };
    QList<Alert> alerts;
    connect(screen, &ScreenReactions::verdictAnnounced, this, [&](const QString &words) {
        alerts << Alert{words, statusPlainText(window->statusLabel->text()), window->installButton->isEnabled(),
                        window->installButton->text()};
    });
    MessageCapture log;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    // The tool reports its erase before the write holds: it has the device open.
    QTRY_VERIFY_WITH_TIMEOUT(statusPlainText(window->statusLabel->text()).contains("erasing"), bound);
    if (pulled)
        tool->detach();
    tool->setFlag("hold_download", false);

    const QString failedLine = label("status_writeFailed").arg("R20 or R20X");
    const QString reconnect = statusPlainText(lines(failedLine, label("status_reconnectDevice")));
    const QString tryAgain = statusPlainText(lines(failedLine, label("status_tryAgain").arg(contact())));
    if (pulled) {
        QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), 1, bound);
        QCOMPARE(alerts[0].words, reconnect);
        QCOMPARE(alerts[0].status, reconnect);
        QVERIFY(!alerts[0].installEnabled);
        // Back: the half-written device is read again and offered Try again.
        tool->setSerial(QStringLiteral("3574364C3034"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), pulled ? 2 : 1, bound);
    QCOMPARE(alerts.last().words, tryAgain);
    QCOMPARE(alerts.last().status, tryAgain);
    QVERIFY(alerts.last().installEnabled);
    QCOMPARE(alerts.last().caption, label("button_retry"));
    QTest::qWait(0);
    const QStringList shown = shownStatuses(log);
    // Straight to the final words: Try again shown once, when it can be clicked, and last.
    QCOMPARE(shown.count(tryAgain), 1);
    QCOMPARE(shown.last(), tryAgain);
    if (!pulled)
        QVERIFY2(shown.filter("Connect the device again").isEmpty(), qPrintable(shown.join('\n')));
    QVERIFY2(!shown.contains(statusPlainText(firstScreen())), qPrintable(shown.join('\n')));
    QCOMPARE(alerts.size(), pulled ? 2 : 1); // nothing more once it settled

    // Unplugged now: the failure stays, with what to do, until the next device is judged.
    tool->detach();
    QTRY_COMPARE_WITH_TIMEOUT(statusPlainText(window->statusLabel->text()), reconnect, bound);
    QVERIFY(!window->installButton->isEnabled());
    // The alert says what the screen says, or nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!window->announcer->isVisible() || window->announcer->accessibleName() == reconnect,
                             bound);
}

// The cable pulled during the upgrade's check: the restart's words do not come back; the
// screen and the alert say the firmware is written and how to finish the check.
void TestScreenReactions::checkCutByTheCableSaysSo()
{
    // Its header names the carried revision, its flash differs: offered, then written.
    connectDevice(fwimage::otpBlock(0, product140), olderImage("2.14.0"));
    QVERIFY(flow->B4->active());
    emit worker->sig_FwUploadedDiffers();
    QVERIFY(flow->B7->active());
    QStringList alerts;
    connect(screen, &ScreenReactions::verdictAnnounced, this, [&](const QString &words) { alerts << words; });
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(flow->B3->active());
    emit worker->sig_FwDownloaded();
    emit worker->sig_NoDevConn();
    emit worker->sig_DevConn(); // back, and checked
    QTRY_VERIFY_WITH_TIMEOUT(flow->B4->active(), bound);
    QVERIFY(flow->checkingUpgrade());
    emit worker->sig_NoDevConn(); // pulled in the middle of its check
    const QString notBack =
        statusPlainText(lines(label("status_notBack").arg("R20 or R20X"), label("status_connectToCheck")));
    QTRY_COMPARE_WITH_TIMEOUT(statusPlainText(window->statusLabel->text()), notBack, bound);
    QTRY_COMPARE_WITH_TIMEOUT(alerts, QStringList{notBack}, bound);
    QVERIFY(!flow->upgradeRunning());
    QVERIFY(!window->installButton->isEnabled());
}

// A device that is not back when it usually is: no frozen estimate, but how long it is still
// waited for, and what to do if the cable came out.
void TestScreenReactions::lateRestartSaysHowLongItIsWaitedFor()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    screen->restartPatienceMs = 200;
    flow->returnTimeoutMs = 30000;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    QVERIFY(flow->B3->active());
    emit worker->sig_FwDownloaded();
    emit worker->sig_NoDevConn();
    QVERIFY(flow->B1->active());
    QCOMPARE(untimed(window->statusLabel->text()), moment("status_restarting"));
    const QRegularExpression late(QStringLiteral(
        "^Upgrading the R20 or R20X from 2\\.13\\.1 to 2\\.14\\.0: written; not back yet, waiting (\\d+) s "
        "more\\. If the cable came out, connect the device again in upgrade mode"));
    QRegularExpressionMatch match;
    QTRY_VERIFY_WITH_TIMEOUT((match = late.match(statusPlainText(window->statusLabel->text()))).hasMatch(), bound);
    QVERIFY(match.captured(1).toInt() <= 30);
    QVERIFY(match.captured(1).toInt() > 0);
}

// Once the program has said its last words, a device coming back during the pause before the
// window closes starts no step on the screen.
void TestScreenReactions::lastWordsStay()
{
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    emit worker->sig_FwDownloaded();
    emit worker->sig_NoDevConn();
    QVERIFY(flow->writtenNotChecked());
    screen->showFinishingWrite();
    screen->sayLastWords();
    const QString last = window->statusLabel->text();
    QVERIFY(statusPlainText(last).contains("but not checked"));
    emit worker->sig_DevConn(); // back, and judged
    emit flow->sig_UploadingVerifying();
    emit flow->sig_Progress(DfuPhase::upload, 30);
    QTest::qWait(50);
    QCOMPARE(window->statusLabel->text(), last);
    QCOMPARE(window->statusLabel->accessibleName(), statusPlainText(last));
}

// Assistive technology hears of the bar when its text changes, not at every step of its value.
void TestScreenReactions::barToldOnlyOfNewText()
{
    ProgressBar *bar = window->progressBar;
    bar->setRange(0, 100);
    bar->setValue(0); // a bar without a value shows no text
    QSignalSpy told(bar, &ProgressBar::descriptionChanged);
    bar->setFormat(QStringLiteral("Upgrading firmware"));
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.last().first().toString(), QStringLiteral("Upgrading firmware"));
    for (int value = 0; value <= 100; ++value)
        bar->setValue(value); // the same text at every value
    QCOMPARE(told.count(), 1);
    bar->setFormat(QStringLiteral("Writing %p%"));
    QCOMPARE(told.count(), 2);
    QCOMPARE(told.last().first().toString(), QStringLiteral("Writing 100%"));
    for (int value = 0; value <= 10; ++value)
        bar->setValue(value); // a new text at every value
    QCOMPARE(told.count(), 13);
    QCOMPARE(told.last().first().toString(), QStringLiteral("Writing 10%"));
}

// Every state the screen can be in, walked: nothing a user sees or hears is a placeholder,
// an unfilled template or raw markup.
void TestScreenReactions::noPlaceholderInAnyState()
{
    QStringList faults;
    const auto check = [&](const QString &where) {
        QTest::qWait(0); // the settled line, its name and the alert
        for (const QString &item : shownAndTold(window.get())) {
            const QString fault = placeholderIn(item);
            if (!fault.isEmpty())
                faults << where + QStringLiteral(" / ") + fault + QStringLiteral(": ") + item;
        }
    };
    check(QStringLiteral("first screen"));
    connectDevice(fwimage::otpBlock(0, product140), olderImage());
    check(QStringLiteral("offer"));
    QTest::keyClick(window.get(), Qt::Key_A);
    check(QStringLiteral("install off"));
    QTest::keyClick(window.get(), Qt::Key_A);
    screen->stallNoticeMs = 100;
    QTest::mouseClick(window->installButton, Qt::LeftButton);
    check(QStringLiteral("starting"));
    emit flow->sig_Progress(DfuPhase::erase, 40);
    check(QStringLiteral("erasing"));
    emit flow->sig_Progress(DfuPhase::download, 40);
    check(QStringLiteral("writing"));
    QTRY_VERIFY_WITH_TIMEOUT(statusPlainText(window->statusLabel->text()).contains("not answering"), bound);
    check(QStringLiteral("stalled"));
    screen->showFinishingWrite(false);
    check(QStringLiteral("asked to stop"));
    screen->showFinishingWrite(true);
    check(QStringLiteral("asked to end"));
    emit worker->sig_FwDownloaded();
    emit worker->sig_NoDevConn();
    check(QStringLiteral("restarting"));
    emit flow->sig_UploadingVerifying();
    check(QStringLiteral("checking"));
    emit flow->sig_Progress(DfuPhase::upload, 50);
    check(QStringLiteral("checking with progress"));
    for (int ending = int(UpgradeEnding::upgraded); ending <= int(UpgradeEnding::checkNotDone); ++ending) {
        const QString name = QStringLiteral("verdict %1").arg(ending);
        if (ending == int(UpgradeEnding::upgraded) || ending == int(UpgradeEnding::upToDate))
            emit flow->sig_FwMatches();
        else if (ending == int(UpgradeEnding::checkFailed) || ending == int(UpgradeEnding::differs))
            emit flow->sig_FwDiffers();
        emit flow->sig_Verdict(UpgradeEnding(ending));
        check(name);
        emit flow->sig_UpgradeImpossible();
        check(name + QStringLiteral(", unplugged"));
    }
    for (int reason = int(NoDeviceReason::none); reason <= int(NoDeviceReason::lookingAgain); ++reason) {
        emit flow->sig_UpgradeImpossible();
        emit flow->sig_NoDeviceReason(NoDeviceReason(reason));
        check(QStringLiteral("no device: reason %1").arg(reason));
    }
    for (int failure = int(DownloadFailure::toolError); failure <= int(DownloadFailure::imageChanged); ++failure) {
        emit flow->sig_WriteFailed(DownloadFailure(failure));
        check(QStringLiteral("write failed %1").arg(failure));
    }
    emit flow->sig_CheckFailed(CheckFailure::readFailed);
    check(QStringLiteral("check not done"));
    emit flow->sig_InvalidProduct();
    check(QStringLiteral("other product"));
    screen->showStopped();
    check(QStringLiteral("stopped"));
    screen->sayLastWords();
    check(QStringLiteral("last words"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

#include "tst_screenreactions.moc"
