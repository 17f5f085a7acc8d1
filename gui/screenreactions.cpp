#include "screenreactions.h"

#include "app/programobjects.h"
#include "app/startup.h"
#include "flow/sm_b.h"
#include "gui/guisettings.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "worker/sm_a.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QShortcut>
#include <QTimer>

namespace {

const GuiSettings &settings()
{
    return guiSettings.settings;
}

QString modelName()
{
    return sm_B ? sm_B->connectedDevice().otp.product.model_name() : QString();
}

DeviceInfo connectedDevice()
{
    return sm_B ? sm_B->connectedDevice() : DeviceInfo();
}

ProgressBar *progressBar()
{
    return mainWindow ? mainWindow->progressBar : nullptr;
}

// Stops the bar's own timer and gives it back its percentage range (a busy bar has none).
void takeOverBar(ProgressBar *bar)
{
    bar->timer->stop();
    bar->setRange(0, 100);
}

void hideBar()
{
    if (ProgressBar *bar = progressBar()) {
        takeOverBar(bar);
        bar->setValue(bar->minimum());
        bar->hide();
    }
}

void showRevision()
{
    setStatusText(revisionStatusText(settings(), connectedDevice()));
}

void showProgress(int phase, int percent)
{
    ProgressBar *bar = progressBar();
    // Updates only move a bar that shows a transfer; a hidden bar stays hidden.
    if (!bar || bar->isHidden())
        return;
    const DfuProgress update{DfuPhase(phase), percent};
    takeOverBar(bar);
    bar->setValue(progressValue(update));
    bar->setFormat(progressFormat(update.phase));
}

void showNoDeviceReason(int reason)
{
    setStatusText(noDeviceStatusText(settings(), reason));
    ProgressBar *bar = progressBar();
    if (!bar)
        return;
    if (NoDeviceReason(reason) == NoDeviceReason::restarting) {
        // The upgrade keeps its place on the screen while the device restarts.
        bar->timer->stop();
        bar->setRange(0, 0);
        bar->show();
    } else {
        hideBar();
    }
}

void showWriteFailed(int reason)
{
    const QString text = writeFailedStatusText(settings(), connectedDevice(), reason);
    if (text.isEmpty())
        return;
    setStatusText(text);
    hideBar();
    // The flow offers the upgrade again once the device has been judged afresh.
    if (mainWindow)
        mainWindow->disableDownload();
}

void toggleLogWindow()
{
    if (logWindow)
        logWindow->toggle_visibility(mainWindow);
}

void addLogShortcut(QWidget *parent)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_L), parent); // owned by parent
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, shortcut, &toggleLogWindow, Qt::DirectConnection);
}

} // namespace

namespace {

// What the user saw goes to the log, for whoever reads a saved one. Several reactions to
// one event may set the line in turn; only the text that stays is written, once. The timer
// belongs to the label, so it goes with its window.
void scheduleStatusLog()
{
    if (!mainWindow || !mainWindow->statusLabel)
        return;
    QLabel *label = mainWindow->statusLabel;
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

} // namespace

void setStatusText(const QString &text)
{
    if (!mainWindow || !mainWindow->statusLabel)
        return;
    if (mainWindow->statusLabel->text() == text)
        return;
    mainWindow->statusLabel->setText(text);
    scheduleStatusLog();
}

void showFinishingWrite()
{
    setStatusText(settings().labelText(QStringLiteral("status_finishingWrite")));
}

void showStopped()
{
    setStatusText(settings().labelText(QStringLiteral("status_stopped")));
    hideBar();
    if (mainWindow)
        mainWindow->disableDownload();
}

void connectScreenReactions(QCoreApplication *app)
{
    Q_UNUSED(app);
    if (!mainWindow || !sm_B)
        return;
    MainWindow *window = mainWindow;
    SM_B *flow = sm_B;

    // Q and Escape: messages back to the default output, then both machines stop.
    QObject::connect(window, &MainWindow::finished, window, &resetMessageHandler, Qt::DirectConnection);
    QObject::connect(window, &MainWindow::finished, flow, &QStateMachine::stop);
    QObject::connect(window, &MainWindow::finished, window, &stopWorker, Qt::DirectConnection);

    QObject::connect(flow, &SM_B::sig_UpgradeImpossible, window, &MainWindow::disableDownload);
    QObject::connect(flow, &SM_B::sig_UpgradePossible, window, &MainWindow::enableDownload);
    QObject::connect(flow, &SM_B::sig_DeviceConnected, flow, [] {
        setStatusText(settings().labelText(QStringLiteral("status_devConn")).arg(modelName()));
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_DifferingRevision, flow, [] {
        setStatusText(deviceStatusText(settings(), connectedDevice()));
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_UpgradeImpossible, window, [] {
        setStatusText(settings().labelText(QStringLiteral("status_noDev")));
        if (ProgressBar *bar = progressBar()) {
            // A running progress is only hidden; its timer runs out by itself.
            bar->setRange(0, 100);
            bar->setFormat(QStringLiteral("This text should not be visible!"));
            bar->hide();
        }
    });
    if (window->installButton)
        QObject::connect(window->installButton, &QPushButton::clicked, flow, &SM_B::do_download);
    QObject::connect(flow, &SM_B::sig_DoDownload, flow, [] {
        // Runs by time until the tool's first progress update takes over.
        if (ProgressBar *bar = progressBar()) {
            bar->setRange(0, 100);
            bar->startAutoProgress(QStringLiteral("Upgrading firmware"), 100.0);
        }
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_UploadingVerifying, flow, [] {
        if (ProgressBar *bar = progressBar()) {
            bar->setRange(0, 100);
            bar->startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
        }
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_FwMatches, flow, [] {
        if (ProgressBar *bar = progressBar()) {
            takeOverBar(bar);
            bar->setValue(bar->maximum());
            bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
            bar->show();
        }
        showRevision();
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_FwDiffers, flow, [] {
        setStatusText(verifyFailedStatusText(settings(), connectedDevice()));
        if (ProgressBar *bar = progressBar()) {
            takeOverBar(bar);
            bar->setValue(bar->minimum());
            bar->setFormat(QStringLiteral("FW differs"));
            bar->hide();
        }
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_InvalidProduct, flow, [] {
        setStatusText(otherProductStatusText(settings(), connectedDevice(), SM_B::desiredType));
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_Progress, flow, &showProgress, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_NoDeviceReason, flow, &showNoDeviceReason, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_WriteFailed, flow, &showWriteFailed, Qt::DirectConnection);

    addLogShortcut(window);
    if (logWindow && logWindow->dialog())
        addLogShortcut(logWindow->dialog());
    scheduleStatusLog(); // the first screen's text
}
