#include "screenreactions.h"

#include "flow/sm_b.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "gui/statustexts.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"

#include <QDebug>
#include <QLabel>
#include <QShortcut>
#include <QTimer>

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
{
    if (!window || !flow)
        return;
    connectFlow();
    addLogShortcut(window);
    if (logWindow && logWindow->dialog())
        addLogShortcut(logWindow->dialog());
    scheduleStatusLog(); // the first screen's text
}

DeviceInfo ScreenReactions::connectedDevice() const
{
    return m_flow ? m_flow->connectedDevice() : DeviceInfo();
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

void ScreenReactions::showRevision()
{
    setStatusText(revisionStatusText(m_settings, connectedDevice()));
}

void ScreenReactions::showProgress(DfuPhase phase, int percent)
{
    ProgressBar *bar = progressBar();
    // Updates only move a bar that shows a transfer; a hidden bar stays hidden.
    if (!bar || bar->isHidden())
        return;
    const DfuProgress update{phase, percent};
    takeOverBar(bar);
    bar->setValue(progressValue(update));
    bar->setFormat(progressFormat(update.phase));
}

void ScreenReactions::showNoDeviceReason(NoDeviceReason reason)
{
    setStatusText(noDeviceStatusText(m_settings, reason));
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
    const QString text = writeFailedStatusText(m_settings, connectedDevice(), reason);
    if (text.isEmpty())
        return;
    setStatusText(text);
    hideBar();
    // The flow offers the upgrade again once the device has been judged afresh.
    if (m_window)
        m_window->disableDownload();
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

// What the user saw goes to the log, for whoever reads a saved one. Several reactions to
// one event may set the line in turn; only the text that stays is written, once. The timer
// belongs to the label, so it goes with its window.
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
        QObject::connect(timer, &QTimer::timeout, label, [label, timer] {
            const QString shown = statusPlainText(label->text());
            const QVariant logged = timer->property("logged");
            if (logged.isValid() && logged.toString() == shown)
                return;
            timer->setProperty("logged", shown);
            qInfo().noquote() << "Status:" << shown;
        });
    }
    timer->start();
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
    setStatusText(m_settings.labelText(QStringLiteral("status_finishingWrite")));
}

void ScreenReactions::showStopped()
{
    setStatusText(m_settings.labelText(QStringLiteral("status_stopped")));
    hideBar();
    if (m_window)
        m_window->disableDownload();
}

void ScreenReactions::connectFlow()
{
    MainWindow *window = m_window;
    SM_B *flow = m_flow;

    // Q and Escape: the machines stop (start-up's action).
    connect(
        window, &MainWindow::finished, this,
        [this] {
            if (m_stopHandling)
                m_stopHandling();
        },
        Qt::DirectConnection);

    connect(flow, &SM_B::sig_UpgradeImpossible, window, &MainWindow::disableDownload);
    connect(flow, &SM_B::sig_UpgradePossible, window, &MainWindow::enableDownload);
    connect(
        flow, &SM_B::sig_DeviceConnected, this,
        [this] { setStatusText(connectedStatusText(m_settings, connectedDevice())); }, Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_DifferingRevision, this,
        [this] { setStatusText(deviceStatusText(m_settings, connectedDevice())); }, Qt::DirectConnection);
    connect(flow, &SM_B::sig_UpgradeImpossible, this, [this] {
        setStatusText(m_settings.labelText(QStringLiteral("status_noDev")));
        if (ProgressBar *bar = progressBar()) {
            // A running progress is only hidden; its timer runs out by itself.
            bar->setRange(0, 100);
            bar->setFormat(QStringLiteral("This text should not be visible!"));
            bar->hide();
        }
    });
    if (window->installButton)
        connect(window->installButton, &QPushButton::clicked, flow, &SM_B::do_download);
    connect(
        flow, &SM_B::sig_DoDownload, this,
        [this] {
            // Runs by time until the tool's first progress update takes over.
            if (ProgressBar *bar = progressBar()) {
                bar->setRange(0, 100);
                bar->startAutoProgress(QStringLiteral("Upgrading firmware"), 100.0);
            }
        },
        Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_UploadingVerifying, this,
        [this] {
            if (ProgressBar *bar = progressBar()) {
                bar->setRange(0, 100);
                bar->startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
            }
        },
        Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_FwMatches, this,
        [this] {
            if (ProgressBar *bar = progressBar()) {
                takeOverBar(bar);
                bar->setValue(bar->maximum());
                bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
                bar->show();
            }
            showRevision();
        },
        Qt::DirectConnection);
    connect(
        flow, &SM_B::sig_FwDiffers, this,
        [this] {
            setStatusText(verifyFailedStatusText(m_settings, connectedDevice()));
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
}
