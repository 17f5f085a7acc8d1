#include "screenreactions.h"

#include "base/docpaths.h"
#include "flow/sm_b.h"
#include "gui/announcer.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "worker/sm_a.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QShortcut>

namespace {

// Stops the bar's own timer and gives it back its percentage range (a busy bar has none).
void takeOverBar(ProgressBar *bar)
{
    bar->timer->stop();
    bar->setRange(0, 100);
}

} // namespace

ScreenReactions::ScreenReactions(MainWindow *window, SM_B *flow, LogWindow *logWindow, const GuiSettings &settings,
                                 std::function<void()> stopHandling)
    : QObject(window)
    , m_window(window)
    , m_flow(flow)
    , m_logWindow(logWindow)
    , m_settings(settings)
    , m_stopHandling(std::move(stopHandling))
    , m_readmePath(readmePath())
{
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &ScreenReactions::showStall);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &ScreenReactions::tick);
    if (!window)
        return;
    describeForAccessibility();
    if (!flow)
        return;
    connectFlow();
    addLogShortcut(window);
    if (logWindow && logWindow->dialog())
        addLogShortcut(logWindow->dialog());
    updateButtonText();
    scheduleStatusLog(); // the first screen's text
}

DeviceInfo ScreenReactions::connectedDevice() const
{
    return m_flow ? m_flow->connectedDevice() : DeviceInfo();
}

UpgradeVersions ScreenReactions::versions() const
{
    if (!m_flow)
        return UpgradeVersions();
    // Before any upgrade (a failed write's text for a device the flow has not written), the
    // device at hand names the model.
    const DeviceInfo &before = m_flow->upgradedDevice().valid ? m_flow->upgradedDevice() : m_flow->connectedDevice();
    return upgradeVersions(m_settings, before, m_flow->desiredRevision());
}

int ScreenReactions::silenceLimitSeconds() const
{
    const SM_A *worker = m_flow ? m_flow->worker() : nullptr;
    return (worker ? worker->downloadSilenceMs : downloadSilenceLimitMs) / 1000;
}

ProgressBar *ScreenReactions::progressBar() const
{
    return m_window ? m_window->progressBar : nullptr;
}

void ScreenReactions::hideBar()
{
    if (ProgressBar *bar = progressBar()) {
        takeOverBar(bar);
        bar->setValue(bar->minimum());
        bar->hide();
    }
}

// Names and descriptions for screen readers; the status line's name is its text.
void ScreenReactions::describeForAccessibility()
{
    const QString carried = m_flow ? m_flow->desiredRevision() : QString();
    if (m_window->statusLabel)
        m_window->statusLabel->setAccessibleDescription(m_settings.labelText(QStringLiteral("a11y_statusLine")));
    if (m_window->progressBar)
        m_window->progressBar->setAccessibleName(m_settings.labelText(QStringLiteral("a11y_progressBar")));
    if (m_window->installButton)
        m_window->installButton->setAccessibleDescription(
            m_settings.labelText(QStringLiteral("a11y_installButton")).arg(carried));
}

void ScreenReactions::updateButtonText()
{
    if (!m_window || !m_window->installButton)
        return;
    const bool retry = m_flow && m_flow->offersRetry();
    const bool enabled = m_window->downloadMode;
    const QString caption = installButtonText(m_settings, enabled, retry);
    // Assistive technology hears of a change of the name, not of every look at it.
    if (m_window->installButton->text() != caption)
        m_window->installButton->setText(caption);
    if (m_window->installButton->accessibleName() != caption)
        m_window->installButton->setAccessibleName(caption);
    // Try again usable again after a failure (the device is back): told once, as an alert.
    const bool usable = enabled && retry;
    const bool failed = m_lastEnding == UpgradeEnding::writeFailed || m_lastEnding == UpgradeEnding::noAnswer
        || m_lastEnding == UpgradeEnding::checkFailed;
    if (usable && !m_retryUsable && failed) {
        m_alertPending = true;
        scheduleStatusLog();
    }
    m_retryUsable = usable;
}

qint64 ScreenReactions::now() const
{
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void ScreenReactions::showProgress(DfuPhase phase, int percent)
{
    ProgressBar *bar = progressBar();
    // Updates only move a bar that shows a transfer; a hidden bar stays hidden.
    if (bar && !bar->isHidden()) {
        const DfuProgress update{phase, percent};
        takeOverBar(bar);
        bar->setValue(progressValue(update));
        bar->setFormat(progressFormat(m_settings, update.phase));
    }
    if (!m_flow || !m_flow->upgradeRunning())
        return;

    // The check's read-back gives the last part of the upgrade its own rate.
    if (phase == DfuPhase::upload) {
        if (m_step == UpgradeStep::checking) {
            m_timeLeft.update(now(), TimeLeft::Part::checking, percent);
            showUpgradeMoment();
        }
        return;
    }
    // The write's progress: the moment, the time left, and proof that the device answers.
    const bool writing =
        m_step == UpgradeStep::starting || m_step == UpgradeStep::erasing || m_step == UpgradeStep::writing;
    if (!writeRunning() || !writing)
        return;
    // The rate before a stall says nothing of the rate after it.
    if (m_stalled)
        m_timeLeft.restartRate(now());
    m_stalled = false;
    m_lastProgressMs = now();
    m_stallTimer.start(stallNoticeMs);
    m_step = phase == DfuPhase::erase ? UpgradeStep::erasing : UpgradeStep::writing;
    m_timeLeft.update(now(), phase == DfuPhase::erase ? TimeLeft::Part::erasing : TimeLeft::Part::writing, percent);
    showUpgradeMoment();
}

void ScreenReactions::showUpgradeMoment()
{
    // Announced once per moment; the seconds in it change quietly.
    const bool late = restartLate();
    const QString moment = QStringLiteral("%1/%2/%3/%4").arg(int(m_step)).arg(m_stalled).arg(int(m_asked)).arg(late);
    const bool announce = moment != m_announcedMoment;
    m_announcedMoment = moment;
    if (m_stalled) {
        // A timer may fire a little early: the notice never says less than its own delay.
        const int quiet = qMax(stallNoticeMs / 1000, int((now() - m_lastProgressMs) / 1000));
        setStatusText(stalledStatusText(m_settings, versions(), quiet, silenceLimitSeconds() - quiet, m_asked),
                      announce);
        return;
    }
    if (late) {
        // No estimate any more: how long it is still waited for, and what a pulled cable needs.
        const int waitLeft = (m_flow->returnWaitLeftMs() + 999) / 1000;
        setStatusText(restartingLateStatusText(m_settings, versions(), waitLeft, m_asked), announce);
        return;
    }
    const int secondsLeft = m_timeLeft.shownSeconds(now());
    setStatusText(upgradeStatusText(m_settings, versions(), m_step, secondsLeft, m_asked), announce);
}

bool ScreenReactions::restartLate() const
{
    return m_step == UpgradeStep::restarting && m_restartStartMs >= 0 && m_flow && m_flow->returnWaitLeftMs() > 0
        && now() - m_restartStartMs > restartPatienceMs;
}

void ScreenReactions::tick()
{
    if (!m_flow || !m_flow->upgradeRunning()) {
        m_tick.stop();
        return;
    }
    if (m_stalled && !writeRunning())
        m_stalled = false;
    showUpgradeMoment();
}

void ScreenReactions::startUpgrade()
{
    // Runs by time until the tool's first progress update takes over.
    if (ProgressBar *bar = progressBar()) {
        bar->setRange(0, 100);
        bar->startAutoProgress(barText(m_settings, "bar_starting"), 100.0);
    }
    // Nothing to click or toggle until the verdict; the bar covers the button meanwhile.
    if (m_window)
        m_window->disableDownload();
    m_step = UpgradeStep::starting;
    m_stalled = false;
    m_restartStartMs = -1;
    m_alertPending = false;
    m_lastEnding.reset();
    m_writeFailure.reset();
    m_announcedMoment.clear();
    m_clock.start();
    m_lastProgressMs = 0;
    m_timeLeft.start(now());
    m_stallTimer.start(stallNoticeMs);
    m_tick.start();
    showUpgradeMoment();
}

bool ScreenReactions::writeRunning() const
{
    return m_flow && m_flow->upgradeRunning() && !m_flow->writtenNotChecked();
}

void ScreenReactions::showStall()
{
    if (!writeRunning())
        return;
    qInfo() << "No progress from the tool for" << stallNoticeMs / 1000 << "s";
    m_stalled = true;
    // A bar that moves by itself would look like progress: it stands, and says why.
    if (ProgressBar *bar = progressBar(); bar && !bar->isHidden()) {
        bar->timer->stop();
        bar->setFormat(barText(m_settings, "bar_stalled"));
    }
    showUpgradeMoment();
}

void ScreenReactions::showWritten()
{
    m_stallTimer.stop();
    m_stalled = false;
    m_step = UpgradeStep::restarting;
    m_restartStartMs = now();
    m_timeLeft.enter(now(), TimeLeft::Part::restarting);
    showUpgradeMoment();
}

void ScreenReactions::showDeviceConnected()
{
    if (m_flow && m_flow->checkingUpgrade()) {
        // The written device is back: it is read, then checked.
        m_step = UpgradeStep::checking;
        m_timeLeft.enter(now(), TimeLeft::Part::checking);
        showUpgradeMoment();
        return;
    }
    if (m_flow && m_flow->checkingFailedWrite())
        return; // its write's verdict stays, also once it is unplugged again
    m_lastEnding.reset();
    setStatusText(connectedStatusText(m_settings, connectedDevice()));
}

void ScreenReactions::showChecking()
{
    if (ProgressBar *bar = progressBar()) {
        bar->setRange(0, 100);
        bar->startAutoProgress(barText(m_settings, "bar_checking"), 0.5);
    }
    if (m_flow && m_flow->checkingUpgrade()) {
        m_step = UpgradeStep::checking;
        m_timeLeft.enter(now(), TimeLeft::Part::checking);
        showUpgradeMoment();
    } else if (!(m_flow && m_flow->checkingFailedWrite())) {
        setStatusText(checkingCurrentStatusText(m_settings, connectedDevice()));
    }
}

void ScreenReactions::showNoDeviceReason(NoDeviceReason reason)
{
    if (reason == NoDeviceReason::restarting) {
        if (m_step != UpgradeStep::restarting)
            m_restartStartMs = now();
        m_step = UpgradeStep::restarting;
        m_timeLeft.enter(now(), TimeLeft::Part::restarting);
        showUpgradeMoment();
    } else if (reason == NoDeviceReason::none) {
        showNoDevice();
    } else {
        setStatusText(noDeviceStatusText(m_settings, reason, versions(), m_readmePath));
    }
    ProgressBar *bar = progressBar();
    if (!bar)
        return;
    if (reason == NoDeviceReason::restarting) {
        // The upgrade keeps its place on the screen while the device restarts.
        bar->timer->stop();
        bar->setRange(0, 0);
        bar->show();
    } else {
        hideBar();
    }
}

void ScreenReactions::showNoDevice()
{
    // Gone while the flow has a reason to give (a write that failed, a restart): its words.
    const NoDeviceReason reason = m_flow ? m_flow->noDeviceReason() : NoDeviceReason::none;
    if (reason != NoDeviceReason::none && reason != NoDeviceReason::restarting) {
        setStatusText(noDeviceStatusText(m_settings, reason, versions(), m_readmePath));
        return;
    }
    if (reason == NoDeviceReason::restarting)
        return; // the upgrade's moment is shown
    // The last ending stays, with what to do now that the device is gone, until the next
    // device is judged: a user who unplugged as told still sees how it went.
    const QString kept =
        m_lastEnding ? unpluggedVerdictStatusText(m_settings, *m_lastEnding, m_lastVersions) : QString();
    setStatusText(kept.isEmpty() ? noDeviceStatusText(m_settings, NoDeviceReason::none) : kept);
}

void ScreenReactions::showOffer()
{
    const DeviceInfo device = connectedDevice();
    if (device.valid && device.otp.blank)
        setStatusText(deviceStatusText(m_settings, device));
    else
        setStatusText(offerStatusText(m_settings, device, m_flow->desiredRevision()));
}

void ScreenReactions::installSwitched(bool on)
{
    if (!m_flow)
        return;
    qInfo() << (on ? "A pressed: Install switched on again" : "A pressed: Install switched off");
    if (on)
        showOffer();
    else
        setStatusText(m_settings.labelText(QStringLiteral("status_installOff")));
}

void ScreenReactions::showWriteFailed(DownloadFailure reason)
{
    m_stallTimer.stop();
    m_writeFailure = reason;
    // Try again is offered once the device has been looked at again: not before.
    const QString text = m_flow && m_flow->awaitingFailedDevice()
        ? noDeviceStatusText(m_settings, NoDeviceReason::lookingAgain, versions())
        : writeFailedStatusText(m_settings, versions().model, reason);
    if (text.isEmpty())
        return;
    setStatusText(text);
    hideBar();
    updateButtonText();
}

void ScreenReactions::showVerdict(UpgradeEnding ending)
{
    m_stallTimer.stop();
    m_tick.stop();
    m_stalled = false;
    m_announcedMoment.clear();
    if (ending == UpgradeEnding::notWritten) {
        if (m_writeFailure == DownloadFailure::identityChanged)
            qInfo() << "Another device was connected; nothing was written";
        else
            qInfo() << "Nothing was written: the device had gone";
    } else {
        m_lastEnding = ending;
        m_lastVersions = versions();
        // A write the user cut off ends the program: no Try again to click.
        const bool cut = ending == UpgradeEnding::writeFailed && m_writeFailure == DownloadFailure::cutOff;
        QString text;
        if (cut)
            text = writeFailedStatusText(m_settings, m_lastVersions.model, DownloadFailure::cutOff);
        else if (m_flow && m_flow->awaitingFailedDevice())
            text = noDeviceStatusText(m_settings, NoDeviceReason::lookingAgain, m_lastVersions);
        else if (ending == UpgradeEnding::notBack && m_flow && m_flow->noDeviceReason() == NoDeviceReason::notBack)
            // No device attached: what to do now that it is gone.
            text = noDeviceStatusText(m_settings, NoDeviceReason::notBack, m_lastVersions);
        else
            text = verdictStatusText(m_settings, ending, connectedDevice(), m_lastVersions);
        if (!text.isEmpty()) {
            setStatusText(text, false);
            // Logged now, before Q, Escape or closing can act on the verdict; announced as
            // an alert once its words are true (Try again once it can be clicked).
            m_alertPending = true;
            logStatus();
        }
        updateButtonText();
        askForAttention();
    }
    if (m_stopAfterVerdict) {
        m_stopAfterVerdict = false;
        // After the flow has finished entering its state.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_stopHandling)
                    m_stopHandling();
            },
            Qt::QueuedConnection);
    }
}

// Screen readers speak an alert when it appears: the window's announcer takes the verdict's
// text and shows itself again.
void ScreenReactions::announceVerdict(const QString &text)
{
    m_lastAlert = text;
    if (m_window && m_window->announcer)
        m_window->announcer->announce(text);
    emit verdictAnnounced(text);
}

void ScreenReactions::settleAlert(const QString &shown)
{
    // While the device of a failed write is looked at again, what to do is not known yet.
    const bool waiting = m_flow && m_flow->awaitingFailedDevice();
    if (m_alertPending && !waiting && !m_lastWordsSaid) {
        m_alertPending = false;
        if (shown != m_lastAlert || !(m_window && m_window->announcer && m_window->announcer->isVisible()))
            announceVerdict(shown);
        return;
    }
    // The alert never says what the screen no longer says.
    if (!m_alertPending && !m_lastAlert.isEmpty() && shown != m_lastAlert) {
        m_lastAlert.clear();
        if (m_window && m_window->announcer)
            m_window->announcer->withdraw();
    }
}

void ScreenReactions::askForAttention()
{
    if (!m_window || m_window->isActiveWindow())
        return;
    QApplication::alert(m_window);
    emit attentionRequested();
}

void ScreenReactions::stopRequested()
{
    if (m_stopped) {
        if (!m_resumeHandling)
            return;
        qInfo() << "Device handling starts again";
        m_stopped = false;
        m_resumeHandling();
        return;
    }
    if (m_flow && m_flow->isRunning() && m_flow->upgradeRunning()) {
        // The upgrade gets its verdict first: stopping in the middle would leave the user
        // with a device written but not checked.
        if (!m_stopAfterVerdict) {
            qInfo() << "Device handling stops once the running upgrade has its verdict";
            m_stopAfterVerdict = true;
            showFinishingWrite(false);
        }
        return;
    }
    if (m_stopHandling)
        m_stopHandling();
}

void ScreenReactions::toggleLogWindow()
{
    if (m_logWindow)
        m_logWindow->toggle_visibility(m_window);
}

void ScreenReactions::addLogShortcut(QWidget *parent)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_L), parent); // owned by parent
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &ScreenReactions::toggleLogWindow, Qt::DirectConnection);
}

// What the user saw goes to the log, for whoever reads a saved one, and to assistive
// technology. Several reactions to one event may set the line in turn; only the text that
// stays is written and announced, once. The timer belongs to the label, so it goes with
// its window.
void ScreenReactions::scheduleStatusLog()
{
    if (!m_window || !m_window->statusLabel)
        return;
    QLabel *label = m_window->statusLabel;
    const QString name = QStringLiteral("statusLog");
    auto *timer = label->findChild<QTimer *>(name, Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(label); // owned by the label
        timer->setObjectName(name);
        timer->setSingleShot(true);
        timer->setInterval(0);
        connect(timer, &QTimer::timeout, this, &ScreenReactions::logStatus);
    }
    timer->start();
}

void ScreenReactions::logStatus()
{
    if (!m_window || !m_window->statusLabel)
        return;
    QLabel *label = m_window->statusLabel;
    const QString shown = statusPlainText(label->text());
    const QVariant logged = label->property("loggedStatus");
    if (!logged.isValid() || logged.toString() != shown) {
        label->setProperty("loggedStatus", shown);
        qInfo().noquote() << "Status:" << shown;
        // Setting the name tells assistive technology of the change itself, once.
        label->setAccessibleName(shown);
        emit statusAnnounced(shown);
    }
    settleAlert(shown);
}

void ScreenReactions::setStatusText(const QString &text, bool announce)
{
    if (!m_window || !m_window->statusLabel || m_lastWordsSaid)
        return;
    if (m_window->statusLabel->text() == text)
        return;
    m_window->statusLabel->setText(text);
    if (announce)
        scheduleStatusLog();
}

void ScreenReactions::setResumeAction(std::function<void()> resumeHandling)
{
    m_resumeHandling = std::move(resumeHandling);
}

void ScreenReactions::showFinishingWrite(bool programEnds)
{
    // Ending wins over stopping: the words never take back what closing asked for.
    if (m_asked != AskedTo::end)
        m_asked = programEnds ? AskedTo::end : AskedTo::stop;
    if (m_flow && m_flow->upgradeRunning())
        showUpgradeMoment();
    else
        setStatusText(finishingStatusText(m_settings, m_asked));
}

void ScreenReactions::showStopped()
{
    m_stallTimer.stop();
    m_tick.stop();
    m_stopped = true;
    const UpgradeVersions shown = m_lastEnding ? m_lastVersions : versions();
    setStatusText(stoppedStatusText(m_settings, m_lastEnding, connectedDevice(), shown));
    // A verdict keeps its place: the "Done" of a success stays.
    const bool done = m_lastEnding == UpgradeEnding::upgraded || m_lastEnding == UpgradeEnding::upToDate;
    if (!done)
        hideBar();
    if (m_window)
        m_window->disableDownload();
}

void ScreenReactions::sayLastWords()
{
    if (m_lastWordsSaid)
        return;
    m_stallTimer.stop();
    m_tick.stop();
    if (m_flow && m_flow->writtenNotChecked() && !m_saidLastWords) {
        qWarning() << "The program ends with the firmware written but not checked";
        setStatusText(writtenNotCheckedStatusText(m_settings, versions()));
        m_saidLastWords = true;
    }
    logStatus();
    // What is said now stays: a device coming back meanwhile starts no step on the screen.
    m_lastWordsSaid = true;
}

void ScreenReactions::connectFlow()
{
    MainWindow *window = m_window;
    SM_B *flow = m_flow;

    // Q and Escape: the machines stop (start-up's action), after a running upgrade's verdict.
    connect(window, &MainWindow::finished, this, &ScreenReactions::stopRequested, Qt::DirectConnection);
    // After the window's own reaction, which enables or disables the button.
    connect(window, &MainWindow::downloadModeChanged, this, &ScreenReactions::updateButtonText);

    connect(flow, &SM_B::sig_UpgradeImpossible, window, &MainWindow::disableDownload);
    connect(flow, &SM_B::sig_UpgradePossible, window, &MainWindow::enableDownload);
    connect(flow, &SM_B::sig_DeviceConnected, this, &ScreenReactions::showDeviceConnected, Qt::DirectConnection);
    connect(window, &MainWindow::installSwitched, this, &ScreenReactions::installSwitched);

    connect(flow, &SM_B::sig_DifferingRevision, this, &ScreenReactions::showOffer, Qt::DirectConnection);
    connect(flow, &SM_B::sig_UpgradeImpossible, this, [this] {
        showNoDevice();
        if (ProgressBar *bar = progressBar()) {
            // A running progress is only hidden; its timer runs out by itself.
            bar->setRange(0, 100);
            bar->setFormat(QString());
            bar->hide();
        }
    });
    if (window->installButton)
        connect(window->installButton, &QPushButton::clicked, flow, &SM_B::do_download);
    // The upgrade's screen starts with the upgrade, never with a click the flow cannot act on.
    connect(flow, &SM_B::sig_UpgradeStarted, this, &ScreenReactions::startUpgrade, Qt::DirectConnection);
    connect(flow, &SM_B::sig_Written, this, &ScreenReactions::showWritten, Qt::DirectConnection);
    connect(flow, &SM_B::sig_UploadingVerifying, this, &ScreenReactions::showChecking, Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_FwMatches, this,
        [this] {
            if (ProgressBar *bar = progressBar()) {
                takeOverBar(bar);
                bar->setValue(bar->maximum());
                bar->setFormat(barText(m_settings, "bar_done"));
                bar->show();
            }
        },
        Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_FwDiffers, this,
        [this] {
            if (ProgressBar *bar = progressBar()) {
                takeOverBar(bar);
                bar->setValue(bar->minimum());
                bar->setFormat(QString());
                bar->hide();
            }
        },
        Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_InvalidProduct, this,
        [this] { setStatusText(otherProductStatusText(m_settings, connectedDevice(), m_flow->desiredType())); },
        Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_CheckFailed, this,
        [this](CheckFailure reason) {
            setStatusText(checkFailedStatusText(m_settings, reason));
            hideBar();
            // Nothing is offered: the firmware is written; reconnecting checks it.
            if (m_window)
                m_window->disableDownload();
        },
        Qt::DirectConnection);
    connect(flow, &SM_B::sig_Progress, this, &ScreenReactions::showProgress, Qt::DirectConnection);
    connect(flow, &SM_B::sig_NoDeviceReason, this, &ScreenReactions::showNoDeviceReason, Qt::DirectConnection);
    connect(flow, &SM_B::sig_WriteFailed, this, &ScreenReactions::showWriteFailed, Qt::DirectConnection);
    connect(flow, &SM_B::sig_Verdict, this, &ScreenReactions::showVerdict, Qt::DirectConnection);
}
