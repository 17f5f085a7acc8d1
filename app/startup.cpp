#include "startup.h"

#include "app/carriedimage.h"
#include "app/commandline.h"
#include "app/programobjects.h"
#include "app/quitguard.h"
#include "app/singleinstance.h"
#include "app/sleepinhibitor.h"
#include "app/terminationsignals.h"
#include "app/windowhistory.h"
#include "base/platform.h"
#include "base/workfiles.h"
#include "device/busscanner.h"
#include "device/dfuutil.h"
#include "device/executiontest.h"
#include "device/hotplugsource.h"
#include "device/simulator.h"
#include "flow/flowtracing.h"
#include "flow/sm_b.h"
#include "gui/fonts.h"
#include "gui/guisettings.h"
#include "gui/mainwindow.h"
#include "gui/screenreactions.h"
#include "info/fw_info.h"
#include "info/productinfo.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "log/messagehandler.h"
#include "worker/sm_a.h"
#include "worker/workertracing.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QThread>

#include <memory>

// Each step of the start-up sequence is one function, in the order they run.

namespace {

const char windowTitle[] = "Vantoro Firmware Upgrade Tool";

// Step 3: the log window exists in every run, with or without the log-window option.
void createLogWindow()
{
    logWindow = new LogWindow(); // no parent: lives until the process ends
    logWindow->dialog()->setWindowTitle(QStringLiteral("Log \u2014 ") + QString::fromLatin1(windowTitle));
}

// Where the installed message handler sends every message. Qt's handler is a plain
// function, so its target is kept here, beside the window it names.
QPointer<LogWindow> messageTarget;

void sendToLogWindow(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    forwardMessage(messageTarget.data(), type, context, msg);
}

// Step 4: from here on every message reaches the log window, whatever the options: a
// user asked to save the log has one. The log-window option only shows it at start.
void installMessageHandler()
{
    routeMessagesTo(logWindow);
}

// Thrown by start-up when another window of this user runs: it has been raised instead.
struct HandedOver
{ };

// One window per user session: a second start raises the first and ends. The object
// belongs to the main window once there is one.
std::unique_ptr<SingleInstance> claimTheOnlyWindow()
{
    auto instance = std::make_unique<SingleInstance>(SingleInstance::defaultName());
    if (!instance->claim())
        throw HandedOver();
    return instance;
}

// Step 5.
void reportDeviceChoice()
{
    if (simulator::use)
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    else
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";
}

// The working folder, made only now that the application object exists; folders that
// killed runs left behind go first. Without it nothing may run: every work file and the
// carried tool live there.
void createWorkingDirectory()
{
    WorkingDirectory::removeStale();
    // From here there is a folder to remove: a signal waits for the event loop.
    deferTerminationSignals();
    if (!tempDir.create()) {
        qInfo() << "Failed to create temporary directory:" << tempDir.errorString();
        // The folder the user set, even when Qt does not name it because it does not exist.
        const QString root = qEnvironmentVariable("TMPDIR", QDir::tempPath());
        throw QStringLiteral("Cannot create the program's working folder in %1 (%2).")
            .arg(QDir::toNativeSeparators(root), tempDir.errorString());
    }
}

// Step 6: the simulator takes over the tool's command table, otherwise the tool runs from
// the working directory.
void prepareToolRunner()
{
    if (simulator::use) {
        setupSimulator(dfuUtil, false);
        reportSimulatorScript(dfuUtil);
    } else {
        dfuUtil.setToolDirectory(tempDir.path());
        dfuUtil.setRestorer(&restoreCarriedTool);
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

// Steps 8 and 9: the helpers report what failed. Without the carried tool and image the
// program could only run a foreign tool or write nothing sensible: start-up ends.
void extractTool()
{
    const bool extracted = extractResources(tempDir, {firmware_dfu, firmware_bin, dfu_util_exe}, true);
    if (!makeExecutable(toolPath(tempDir.path())) || !extracted)
        throw QStringLiteral("Cannot extract the carried tool and firmware into %1.")
            .arg(QDir::toNativeSeparators(tempDir.path()));
    checkCarriedImage(carriedImagePath());
}

// Step 10: the result is only logged; the tool's version heads a saved log.
QString testTool()
{
    const DfuUtilCheck check = checkDfuUtil(dfuUtil);
    if (!check.ran || !check.expected)
        return QStringLiteral("not as expected (see the execution test in the log)");
    return simulator::use ? check.version + QStringLiteral(" (simulator)") : check.version;
}

// Step 11: reads the settings from the embedded file; readTextFile throws if it cannot,
// which runGuarded turns into a start-up failure.
void loadSettings()
{
    const FW_Info desired = carriedFirmwareInfo();
    GuiConfig config;
    config.settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    config.productType = desired.product.type;
    config.fwRevision = desired.revision;
    guiSettings = std::move(config);
}

// Step 12.
void createMainWindow(std::unique_ptr<SingleInstance> instance)
{
    mainWindow = MainWindow::create(&guiSettings, nullptr, simulator::use);
    mainWindow->setWindowTitle(QString::fromLatin1(windowTitle));
    instance->attach(mainWindow);
    instance.release()->setParent(mainWindow);
}

// Steps 13 and 14: the worker and its poll periods.
void createWorker()
{
    // deleted by afterExec
    sm_A = new SM_A(dfuUtil, carriedImagePath(), tempDir.path());
    sm_A->setImageFingerprint(carriedImageFingerprint());
    sm_A->connectedPollMs = 1000;
    sm_A->noDevicePollMs = 500;
    // The worker's look at the bus, deleted with the worker once its thread has ended. Where
    // the device manager tells of plugged devices, the window runs no tool while nothing
    // changes but a listing now and then.
    auto *scanner = new BusScanner(dfuUtil, int(sm_A->noDevicePollMs), sm_A);
    scanner->setFastPeriod(int(sm_A->returnPollMs));
    sm_A->setBusScanner(scanner);
    followSystemHotplug(*scanner, hotplugSafetyNetMs);
}

// What a saved log starts with: when, with which program, firmware and tool, on which
// device (the last one the flow judged).
void headSavedLog(const QString &toolVersion)
{
    const QString started = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString product = ProductInfo(guiSettings.productType).full_name();
    const QString revision = guiSettings.fwRevision;
    logWindow->dialog()->setSerialSource([] { return sm_B ? sm_B->lastSerial() : QString(); });
    logWindow->dialog()->setSaveHeader([started, product, revision, toolVersion] {
        const QString serial = sm_B ? sm_B->lastSerial() : QString();
        return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(windowTitle), QCoreApplication::applicationVersion())
            + QStringLiteral("Started: %1; log saved: %2\n")
                  .arg(started, QDateTime::currentDateTime().toString(Qt::ISODate))
            + QStringLiteral("Carried firmware: revision %1 for %2\n").arg(revision, product)
            + QStringLiteral("Device tool: %1\n").arg(toolVersion)
            + QStringLiteral("Device serial: %1\n").arg(serial.isEmpty() ? QStringLiteral("none seen") : serial)
            + QStringLiteral("----");
    });
}

// Step 15: tracing of both machines and the flow machine itself.
void createFlow()
{
    addWorkerTracing(sm_A);
    sm_B = new SM_B(sm_A, guiSettings.productType, guiSettings.fwRevision); // deleted by afterExec
    addFlowTracing(sm_B);
}

// Closing the window and the termination signals wait for a running write.
void guardQuitting()
{
    QPointer<ScreenReactions> screen = screenReactions;
    QPointer<QuitGuard> guard = new QuitGuard(
        sm_A, mainWindow,
        [screen] {
            if (screen)
                screen->showFinishingWrite();
        },
        sm_B); // owned by the window
    guard->setLastWords([screen] {
        if (screen)
            screen->sayLastWords();
    });
    setTerminationAction([guard] {
        if (guard)
            guard->requestQuit();
        else
            QCoreApplication::quit();
    });
}

// Step 16: the reactions belong to the window. Their last words (a firmware written but
// not checked) are said however the program ends.
void wireScreen(QApplication &app)
{
    screenReactions = new ScreenReactions(mainWindow, sm_B, logWindow, guiSettings.settings,
                                          [] { stopDeviceHandling(sm_B, sm_A, screenReactions); });
    // The flow's start starts the worker again (connectWorkerStarter).
    screenReactions->setResumeAction([] { resumeDeviceHandling(sm_B, sm_A); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, screenReactions, &ScreenReactions::sayLastWords);
}

// The machine neither sleeps nor shuts down from the click to the verdict.
void holdOffSleepWhileUpgrading()
{
    auto *inhibitor = new SleepInhibitor(QDBusConnection::systemBus(), mainWindow); // owned by the window
    inhibitor->follow(sm_B);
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
    if (logwindow::use)
        logWindow->toggle_visibility(mainWindow);
}

void startupSequence(QApplication &app)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(FW_PROGRAM_VERSION));
    parseCommandLine(app);
    // Until the main window takes it, a start-up that fails on the way deletes it.
    std::unique_ptr<SingleInstance> instance = claimTheOnlyWindow();
    setupDefaultFont();
    createLogWindow();
    installMessageHandler();
    reportDeviceChoice();
    createWorkingDirectory();
    prepareToolRunner();
    reportBuild();
    extractTool();
    const QString toolVersion = testTool();
    loadSettings();
    headSavedLog(toolVersion);
    createMainWindow(std::move(instance));
    createWorker();
    createFlow();
    attachWindowHistory(sm_B, sm_A, windowHistoryOptions, toolVersion, guiSettings.fwRevision);
    wireScreen(app);
    guardQuitting();
    holdOffSleepWhileUpgrading();
    connectWorkerStarter();
    startFlowAndShowWindow();
}

} // namespace

QString carriedImagePath()
{
    return workFilePath(tempDir.path(), firmwareBinName);
}

FW_Info carriedFirmwareInfo()
{
    const QString imagePath = carriedImagePath();
    qDebug() << "Reading desired FW_Info from " << imagePath;
    const FW_Info desired = FW_Info::fromFile(imagePath);
    qInfo().noquote() << "Desired (embedded)" << desired;
    return desired;
}

void prepareToolAndFirmware()
{
    createWorkingDirectory();
    prepareToolRunner();
    extractTool();
}

bool runGuarded(const std::function<void()> &work, std::FILE *err, QString *failure)
{
    try {
        work();
        return true;
    } catch (const QString &reason) {
        std::fprintf(err, "Start-up failed: %s\n", reason.toLocal8Bit().constData());
        std::fflush(err);
        if (failure)
            *failure = reason;
        return false;
    }
}

bool runStartup(QApplication &app)
{
    int exitCode = EXIT_FAILURE;
    return runStartup(app, &exitCode);
}

bool runStartup(QApplication &app, int *exitCode)
{
    QString failure;
    *exitCode = EXIT_FAILURE;
    bool handedOver = false;
    const bool started = runGuarded(
        [&app, &handedOver]() {
            try {
                startupSequence(app);
            } catch (const HandedOver &) {
                handedOver = true;
            }
        },
        stderr, &failure);
    if (handedOver) {
        std::fprintf(stderr, "The program's window is open already: it was brought to the front.\n");
        *exitCode = EXIT_SUCCESS;
        return false;
    }
    if (started)
        return true;
    // Standard error is not seen by a user who started the program from a menu.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QString::fromLatin1(windowTitle), failure);
    return false;
}

int afterExec(int exitCode)
{
    qInfo() << "The window's event loop ended with" << exitCode;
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
    qInfo() << "Starting the device worker";
    if (sm_A)
        sm_A->start(QThread::InheritPriority);
}

QtMessageHandler routeMessagesTo(LogWindow *window)
{
    messageTarget = window;
    return qInstallMessageHandler(sendToLogWindow);
}

void resetMessageHandler()
{
    qInstallMessageHandler(nullptr);
    qInfo() << "Msg-handler reset";
}

void stopWorker(SM_A *worker, ScreenReactions *screen)
{
    qInfo() << "Stopping the device worker";
    if (!worker)
        return;
    worker->requestStop();
    if (worker->isWriting()) {
        // Never cut a write: the worker leaves its loop as soon as the write is over.
        qInfo() << "The device worker is writing the firmware: it stops once the write is complete";
        if (screen) {
            screen->showFinishingWrite();
            QObject::connect(worker, &QThread::finished, screen, &ScreenReactions::showStopped);
        }
        return;
    }
    // Read-only tool runs end at once on a stop, so the worker is normally gone by now.
    if (!worker->wait(1000)) {
        qWarning() << "Oops, SM_A not dead yet";
        worker->terminate();
        worker->wait();
    }
    if (screen)
        screen->showStopped();
}

void stopDeviceHandling(SM_B *flow, SM_A *worker, ScreenReactions *screen)
{
    if (flow)
        flow->stop();
    stopWorker(worker, screen);
}

void resumeDeviceHandling(SM_B *flow, SM_A *worker)
{
    if (!flow || !worker)
        return;
    // Stopped by Q or Escape: the thread has ended (stopWorker saw to it).
    worker->wait();
    worker->resetStop();
    if (flow->isRunning())
        worker->start(QThread::InheritPriority);
    else
        flow->start(); // its start starts the worker
}
