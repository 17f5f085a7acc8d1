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

#include <QCoreApplication>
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

void setStatus(const QString &text)
{
    if (mainWindow && mainWindow->statusLabel)
        mainWindow->statusLabel->setText(text);
}

ProgressBar *progressBar()
{
    return mainWindow ? mainWindow->progressBar : nullptr;
}

void showRevision()
{
    if (sm_B)
        setStatus(revisionStatusText(settings(), sm_B->connectedDevice()));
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

QString revisionStatusText(const GuiSettings &settings, const DeviceInfo &device)
{
    const QString model = device.otp.product.model_name();
    if (!device.FW_revision.isEmpty())
        return settings.labelText(QStringLiteral("status_devRev")).arg(model).arg(device.FW_revision);
    return settings.labelText(QStringLiteral("status_devRevUnknown")).arg(model);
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
        setStatus(settings().labelText(QStringLiteral("status_devConn")).arg(modelName()));
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_DifferingRevision, flow, &showRevision, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_UpgradeImpossible, window, [] {
        setStatus(settings().labelText(QStringLiteral("status_noDev")));
        if (ProgressBar *bar = progressBar()) {
            // A running progress is only hidden; its timer runs out by itself.
            bar->setFormat(QStringLiteral("This text should not be visible!"));
            bar->hide();
        }
    });
    if (window->installButton)
        QObject::connect(window->installButton, &QPushButton::clicked, flow, &SM_B::do_download);
    QObject::connect(flow, &SM_B::sig_DoDownload, flow, [] {
        if (ProgressBar *bar = progressBar())
            bar->startAutoProgress(QStringLiteral("Upgrading firmware"), 100.0);
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_UploadingVerifying, flow, [] {
        if (ProgressBar *bar = progressBar())
            bar->startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_FwMatches, flow, [] {
        if (ProgressBar *bar = progressBar()) {
            bar->timer->stop();
            bar->setValue(bar->maximum());
            bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
        }
        showRevision();
    }, Qt::DirectConnection);
    QObject::connect(flow, &SM_B::sig_FwDiffers, flow, [] {
        showRevision();
        if (ProgressBar *bar = progressBar()) {
            bar->timer->stop();
            bar->setValue(bar->minimum());
            bar->setFormat(QStringLiteral("FW differs"));
            bar->hide();
        }
    }, Qt::DirectConnection);

    addLogShortcut(window);
    if (logWindow && logWindow->dialog())
        addLogShortcut(logWindow->dialog());
}
