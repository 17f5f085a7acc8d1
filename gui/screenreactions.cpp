#include "screenreactions.h"

#include "base/docpaths.h"
#include "flow/sm_b.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "worker/sm_a.h"

#include <QAccessible>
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

void notifyAccessibility(QWidget *widget, QAccessible::Event type)
{
    QAccessibleEvent event(widget, type);
    QAccessible::updateAccessibility(&event);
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
    const QString caption = installButtonText(m_settings, m_window->downloadMode, retry);
    m_window->installButton->setText(caption);
    m_window->installButton->setAccessibleName(caption);
}

void ScreenReactions::showProgress(DfuPhase phase, int percent)
{
    ProgressBar *bar = progressBar();
    // Updates only move a bar that shows a transfer; a hidden bar stays hidden.
    if (bar && !bar->isHidden()) {
        const DfuProgress update{phase, percent};
        takeOverBar(bar);
        bar->setValue(progressValue(update));
        bar->setFormat(progressFormat(update.phase));
    }

    // The write's progress: the moment, the time left, and proof that the device answers.
    const bool writing =
        m_step == UpgradeStep::starting || m_step == UpgradeStep::erasing || m_step == UpgradeStep::writing;
    if (!writeRunning() || !writing)
        return;
    if (phase == DfuPhase::upload)
        return;
    m_stalled = false;
    m_stallTimer.start(stallNoticeMs);
    if (phase == DfuPhase::erase) {
        m_step = UpgradeStep::erasing;
    } else {
        if (m_step != UpgradeStep::writing)
            m_timeLeft.restart();
        m_step = UpgradeStep::writing;
        m_timeLeft.update(m_clock.elapsed(), percent);
        m_secondsLeft = percent >= 100 ? -1 : m_timeLeft.shownSeconds();
    }
    showUpgradeMoment();
}

void ScreenReactions::showUpgradeMoment()
{
    if (m_stalled)
        setStatusText(
            stalledStatusText(m_settings, versions(), stallNoticeMs / 1000, silenceLimitSeconds(), m_endingRequested));
    else
        setStatusText(upgradeStatusText(m_settings, versions(), m_step, m_secondsLeft, m_endingRequested));
}

void ScreenReactions::startUpgrade()
{
    // Runs by time until the tool's first progress update takes over.
    if (ProgressBar *bar = progressBar()) {
        bar->setRange(0, 100);
        bar->startAutoProgress(QStringLiteral("Upgrading firmware"), 100.0);
    }
    // Nothing to click or toggle until the verdict; the bar covers the button meanwhile.
    if (m_window)
        m_window->disableDownload();
    m_step = UpgradeStep::starting;
    m_secondsLeft = -1;
    m_stalled = false;
    m_lastEnding.reset();
    m_timeLeft.restart();
    m_clock.start();
    m_stallTimer.start(stallNoticeMs);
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
    qInfo() << "No progress from the tool for" << stallNoticeMs << "ms";
    m_stalled = true;
    showUpgradeMoment();
}

void ScreenReactions::showWritten()
{
    m_stallTimer.stop();
    m_stalled = false;
    m_step = UpgradeStep::restarting;
    showUpgradeMoment();
}

void ScreenReactions::showDeviceConnected()
{
    if (m_flow && m_flow->checkingUpgrade()) {
        // The written device is back: it is read, then checked.
        m_step = UpgradeStep::checking;
        showUpgradeMoment();
        return;
    }
    m_lastEnding.reset();
    if (m_flow && m_flow->checkingFailedWrite())
        return; // its write's verdict stays
    setStatusText(connectedStatusText(m_settings, connectedDevice()));
}

void ScreenReactions::showChecking()
{
    if (ProgressBar *bar = progressBar()) {
        bar->setRange(0, 100);
        bar->startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
    }
    if (m_flow && m_flow->checkingUpgrade()) {
        m_step = UpgradeStep::checking;
        showUpgradeMoment();
    } else if (!(m_flow && m_flow->checkingFailedWrite())) {
        setStatusText(checkingCurrentStatusText(m_settings, connectedDevice()));
    }
}

void ScreenReactions::showNoDeviceReason(NoDeviceReason reason)
{
    if (reason == NoDeviceReason::restarting) {
        m_step = UpgradeStep::restarting;
        showUpgradeMoment();
    } else {
        if (reason == NoDeviceReason::none)
            m_lastEnding.reset();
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

void ScreenReactions::showWriteFailed(DownloadFailure reason)
{
    m_stallTimer.stop();
    const QString text = writeFailedStatusText(m_settings, versions().model, reason);
    if (text.isEmpty())
        return;
    setStatusText(text);
    hideBar();
    updateButtonText();
}

void ScreenReactions::showVerdict(UpgradeEnding ending)
{
    m_stallTimer.stop();
    m_stalled = false;
    if (ending == UpgradeEnding::notWritten) {
        qInfo() << "Nothing was written: the device had gone";
    } else {
        m_lastEnding = ending;
        const QString text = verdictStatusText(m_settings, ending, connectedDevice(), versions());
        if (!text.isEmpty())
            setStatusText(text);
        updateButtonText();
        if (m_window && m_window->statusLabel)
            notifyAccessibility(m_window->statusLabel, QAccessible::Alert);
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

void ScreenReactions::askForAttention()
{
    if (!m_window || m_window->isActiveWindow())
        return;
    QApplication::alert(m_window);
    emit attentionRequested();
}

void ScreenReactions::stopRequested()
{
    if (m_flow && m_flow->isRunning() && m_flow->upgradeRunning()) {
        // The upgrade gets its verdict first: stopping in the middle would leave the user
        // with a device written but not checked.
        if (!m_stopAfterVerdict) {
            qInfo() << "Device handling stops once the running upgrade has its verdict";
            m_stopAfterVerdict = true;
            showFinishingWrite();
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
    if (logged.isValid() && logged.toString() == shown)
        return;
    label->setProperty("loggedStatus", shown);
    qInfo().noquote() << "Status:" << shown;
    label->setAccessibleName(shown);
    notifyAccessibility(label, QAccessible::NameChanged);
    emit statusAnnounced(shown);
}

void ScreenReactions::setStatusText(const QString &text)
{
    if (!m_window || !m_window->statusLabel)
        return;
    if (m_window->statusLabel->text() == text)
        return;
    m_window->statusLabel->setText(text);
    scheduleStatusLog();
}

void ScreenReactions::showFinishingWrite()
{
    m_endingRequested = true;
    if (m_flow && m_flow->upgradeRunning())
        showUpgradeMoment();
    else
        setStatusText(m_settings.labelText(QStringLiteral("status_finishingWrite")));
}

void ScreenReactions::showStopped()
{
    m_stallTimer.stop();
    setStatusText(stoppedStatusText(m_settings, m_lastEnding, connectedDevice(), versions()));
    hideBar();
    if (m_window)
        m_window->disableDownload();
}

void ScreenReactions::sayLastWords()
{
    if (m_flow && m_flow->writtenNotChecked()) {
        qWarning() << "The program ends with the firmware written but not checked";
        setStatusText(writtenNotCheckedStatusText(m_settings, versions()));
    }
    logStatus();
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
    connect(
        flow, &SM_B::sig_DifferingRevision, this,
        [this] {
            const DeviceInfo device = connectedDevice();
            if (device.valid && device.otp.blank)
                setStatusText(deviceStatusText(m_settings, device));
            else
                setStatusText(offerStatusText(m_settings, device, m_flow->desiredRevision()));
        },
        Qt::DirectConnection);
    connect(flow, &SM_B::sig_UpgradeImpossible, this, [this] {
        setStatusText(noDeviceStatusText(m_settings, NoDeviceReason::none));
        if (ProgressBar *bar = progressBar()) {
            // A running progress is only hidden; its timer runs out by itself.
            bar->setRange(0, 100);
            bar->setFormat(QStringLiteral("This text should not be visible!"));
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
                bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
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
                bar->setFormat(QStringLiteral("FW differs"));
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
