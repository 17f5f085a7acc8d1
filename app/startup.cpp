#include "startup.h"

#include "app/commandline.h"
#include "app/platform.h"
#include "app/programobjects.h"
#include "app/workdir.h"
#include "device/dfuutil.h"
#include "device/executiontest.h"
#include "device/simulator.h"
#include "flow/flowtracing.h"
#include "flow/sm_b.h"
#include "gui/fonts.h"
#include "gui/guisettings.h"
#include "gui/mainwindow.h"
#include "gui/screenreactions.h"
#include "info/fw_info.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "log/messagehandler.h"
#include "worker/sm_a.h"
#include "worker/workertracing.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QThread>

// Each step of the start-up sequence is one function, in the order they run.

namespace {

const char windowTitle[] = "Vantoro Firmware Upgrade Tool";

// Step 3: the log window exists in every run, with or without the log-window option.
void createLogWindow()
{
    logWindow = new LogWindow(); // no parent: lives until the process ends
}

// Step 4: from here on messages reach the log window when the option is given.
void installMessageHandler()
{
    if (!logwindow::use)
        return;
    qInstallMessageHandler(messageHandler);
}

// Step 5.
void reportDeviceChoice()
{
    if (simulator::use)
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    else
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";
}

// Step 6: the simulator takes over the tool's command table, otherwise the tool runs from
// the working directory.
void prepareToolRunner()
{
    if (simulator::use) {
        setupSimulator(false);
        reportSimulatorScript();
    } else {
        toolDirectory = tempDir.path();
    }
}

// Step 7.
void reportBuild()
{
#ifdef DEBUG
    const char debugState[] = "defined";
#else
    const char debugState[] = "not defined";
#endif
    qInfo() << "Compiled for platform (OS):" << currentOS() << "with 'DEBUG'" << debugState;
}

// Steps 8 and 9: failures are reported by the helpers themselves; start-up goes on.
void extractTool()
{
    extractResources({firmware_dfu, firmware_bin, dfu_util_exe}, true);
    makeExecutable(toolPath());
}

// Step 10: the result is only logged.
void testTool()
{
    testDfuUtilExecution();
}

// Step 11: reads the settings from the embedded file; readTextFile throws if it cannot,
// which runGuarded turns into a start-up failure.
void loadSettings()
{
    const FW_Info &desired = desired_FW_Info();
    qInfo().noquote() << "Desired (embedded)" << desired;
    GuiConfig config;
    config.settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    config.productType = desired.product.type;
    config.fwRevision = desired.revision;
    guiSettings = std::move(config);
}

// Step 12.
void createMainWindow()
{
    mainWindow = MainWindow::create(&guiSettings, nullptr, simulator::use);
    mainWindow->setWindowTitle(QString::fromLatin1(windowTitle));
}

// Steps 13 and 14: the worker and its poll periods.
void createWorker()
{
    sm_A = new SM_A(workPath(firmwareBinName), workPath(uploadedFwBinName)); // deleted by afterExec
    sm_A->connectedPollMs = 1000;
    sm_A->noDevicePollMs = 500;
}

// Step 15: tracing of both machines and the flow machine itself.
void createFlow()
{
    addWorkerTracing(sm_A);
    sm_B = new SM_B(sm_A, guiSettings.productType, guiSettings.fwRevision); // deleted by afterExec
    addFlowTracing(sm_B);
}

// Step 16.
void wireScreen(QApplication &app)
{
    connectScreenReactions(&app);
}

// Step 17: the worker thread starts only once the flow machine runs, i.e. inside exec().
void connectWorkerStarter()
{
    QObject::connect(sm_B, &QStateMachine::started, sm_B, &startWorker, Qt::DirectConnection);
}

// Step 18.
void startFlowAndShowWindow()
{
    sm_B->start();
    mainWindow->show();
}

void startupSequence(QApplication &app)
{
    parseCommandLine(app);
    setupDefaultFont();
    createLogWindow();
    installMessageHandler();
    reportDeviceChoice();
    prepareToolRunner();
    reportBuild();
    extractTool();
    testTool();
    loadSettings();
    createMainWindow();
    createWorker();
    createFlow();
    wireScreen(app);
    connectWorkerStarter();
    startFlowAndShowWindow();
}

} // namespace

bool runGuarded(const std::function<void()> &work, std::FILE *err)
{
    try {
        work();
        return true;
    } catch (const QString &reason) {
        std::fprintf(err, "Start-up failed: %s\n", reason.toLocal8Bit().constData());
        std::fflush(err);
        return false;
    }
}

bool runStartup(QApplication &app)
{
    return runGuarded([&app]() { startupSequence(app); });
}

int afterExec(int exitCode)
{
    qInfo() << "app.exec() returns: " << exitCode;
    if (sm_B)
        sm_B->stop();
    if (sm_A)
        sm_A->requestStop();
    qInfo() << "Waiting 2 s before deleting objects";
    QThread::sleep(2);
    delete sm_A; // its destructor waits for the thread
    sm_A = nullptr;
    // The worker's last messages wait as queued calls for the log dialog: deliver them now
    // that the event loop has ended (only those: other queued calls may name the worker).
    if (logWindow && logWindow->dialog())
        QCoreApplication::sendPostedEvents(logWindow->dialog(), QEvent::MetaCall);
    delete sm_B;
    sm_B = nullptr;
    return exitCode;
}

void startWorker()
{
    qInfo() << "Starting sm_A";
    if (sm_A)
        sm_A->start(QThread::InheritPriority);
}

void resetMessageHandler()
{
    qInstallMessageHandler(nullptr);
    qInfo() << "Msg-handler reset";
}

void stopWorker()
{
    qInfo() << "Trying to stop sm_A";
    if (!sm_A)
        return;
    sm_A->requestStop();
    if (!sm_A->wait(1000)) {
        qWarning() << "Oops, SM_A not dead yet";
        sm_A->terminate();
        sm_A->wait();
    }
}
