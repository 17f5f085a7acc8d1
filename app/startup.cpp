#include "startup.h"

#include "app/carriedimage.h"
#include "app/commandline.h"
#include "app/quitguard.h"
#include "app/singleinstance.h"
#include "app/sleepinhibitor.h"
#include "app/terminationsignals.h"
#include "app/windowhistory.h"
#include "app/windowplace.h"
#include "app/windowprogram.h"
#include "base/platform.h"
#include "base/workfiles.h"
#include "device/busscanner.h"
#include "device/dfuutil.h"
#include "device/executiontest.h"
#include "device/hotplugsource.h"
#include "device/simulator.h"
#include "flow/devicesession.h"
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

// The log window exists in every run, with or without the log-window option.
void createLogWindow(WindowProgram &program)
{
    program.logWindow = new LogWindow(); // no parent: lives until the process ends
    program.logWindow->dialog()->setWindowTitle(QStringLiteral("Log \u2014 ") + QString::fromLatin1(windowTitle));
}

// Where the installed message handler sends every message. Qt's handler is a plain
// function, so its target is kept here, beside the window it names.
QPointer<LogWindow> messageTarget;

void sendToLogWindow(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    forwardMessage(messageTarget.data(), type, context, msg);
}

// From here on every message reaches the log window, whatever the options: a
// user asked to save the log has one. The log-window option only shows it at start.
void installMessageHandler(const WindowProgram &program)
{
    routeMessagesTo(program.logWindow);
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

void reportDeviceChoice(const WindowProgram &program)
{
    if (program.options.useSimulator)
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    else
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";
}

// The working folder, made only now that the application object exists; folders that
// killed runs left behind go first. Without it nothing may run: every work file and the
// carried tool live there.
void createWorkingDirectory(WorkingDirectory &workDir)
{
    WorkingDirectory::removeStale();
    // From here there is a folder to remove: a signal waits for the event loop.
    deferTerminationSignals();
    if (!workDir.create()) {
        qInfo() << "Failed to create temporary directory:" << workDir.errorString();
        // The folder the user set, even when Qt does not name it because it does not exist.
        const QString root = qEnvironmentVariable("TMPDIR", QDir::tempPath());
        throw QStringLiteral("Cannot create the program's working folder in %1 (%2).")
            .arg(QDir::toNativeSeparators(root), workDir.errorString());
    }
}

// The simulator takes over the tool's command table, otherwise the tool runs from
// the working directory.
void prepareToolRunner(DfuUtil &tool, const WorkingDirectory &workDir, bool useSimulator)
{
    if (useSimulator) {
        setupSimulator(tool, false);
        reportSimulatorScript(tool);
    } else {
        tool.setToolDirectory(workDir.path());
        tool.setRestorer(&restoreCarriedTool);
    }
}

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
void extractTool(const WorkingDirectory &workDir)
{
    const bool extracted = extractResources(workDir, {firmware_dfu, firmware_bin, dfu_util_exe}, true);
    if (!makeExecutable(toolPath(workDir.path())) || !extracted)
        throw QStringLiteral("Cannot extract the carried tool and firmware into %1.")
            .arg(QDir::toNativeSeparators(workDir.path()));
    checkCarriedImage(carriedImagePath(workDir));
}

// The result is only logged; the tool's version heads a saved log.
QString testTool(const WindowProgram &program)
{
    const DfuUtilCheck check = checkDfuUtil(program.tool);
    if (!check.ran || !check.expected)
        return QStringLiteral("not as expected (see the execution test in the log)");
    return program.options.useSimulator ? check.version + QStringLiteral(" (simulator)") : check.version;
}

// Reads the settings from the embedded file; readTextFile throws if it cannot,
// which runGuarded turns into a start-up failure.
void loadSettings(WindowProgram &program)
{
    const FW_Info desired = carriedFirmwareInfo(carriedImagePath(program.workDir));
    GuiConfig config;
    config.settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    config.productType = desired.product.type;
    config.fwRevision = desired.revision;
    program.gui = std::move(config);
}

void createMainWindow(WindowProgram &program, std::unique_ptr<SingleInstance> instance)
{
    program.mainWindow = MainWindow::create(&program.gui, nullptr, program.options.useSimulator);
    program.mainWindow->setWindowTitle(QString::fromLatin1(windowTitle));
    // Another user's window, centred on the same display, would lie exactly under this one.
    program.place = std::make_unique<WindowPlace>();
    program.mainWindow->move(program.mainWindow->pos() + program.place->offset(program.mainWindow->scale));
    instance->attach(program.mainWindow);
    instance.release()->setParent(program.mainWindow);
}

// Steps 13 to 15: the look at the bus, then the worker and the flow with their poll periods
// and tracing. Where the device manager tells of plugged devices, the window runs no tool
// while nothing changes but a listing now and then.
void createWorkerAndFlow(WindowProgram &program)
{
    DeviceSessionSettings settings;
    settings.imagePath = carriedImagePath(program.workDir);
    settings.imageSha256 = carriedImageFingerprint();
    settings.desiredType = program.gui.productType;
    settings.desiredRevision = program.gui.fwRevision;
    settings.noDevicePollMs = 500;
    settings.connectedPollMs = 1000;
    program.scanner = std::make_unique<BusScanner>(program.tool, int(settings.noDevicePollMs));
    program.scanner->setFastPeriod(int(settings.returnPollMs));
    followSystemHotplug(*program.scanner, hotplugSafetyNetMs);
    program.session = std::make_unique<DeviceSession>(program.tool, *program.scanner, program.workDir.path(), settings);
    addWorkerTracing(program.worker());
    addFlowTracing(program.flow());
}

// What a saved log starts with: when, with which program, firmware and tool, on which
// device (the last one the flow judged).
void headSavedLog(WindowProgram &program, const QString &toolVersion)
{
    const QString started = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString product = ProductInfo(program.gui.productType).full_name();
    const QString revision = program.gui.fwRevision;
    WindowProgram *const objects = &program;
    program.logWindow->dialog()->setSerialSource(
        [objects] { return objects->flow() ? objects->flow()->lastSerial() : QString(); });
    program.logWindow->dialog()->setSaveHeader([objects, started, product, revision, toolVersion] {
        const QString serial = objects->flow() ? objects->flow()->lastSerial() : QString();
        return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(windowTitle), QCoreApplication::applicationVersion())
            + QStringLiteral("Started: %1; log saved: %2\n")
                  .arg(started, QDateTime::currentDateTime().toString(Qt::ISODate))
            + QStringLiteral("Carried firmware: revision %1 for %2\n").arg(revision, product)
            + QStringLiteral("Device tool: %1\n").arg(toolVersion)
            + QStringLiteral("Device serial: %1\n").arg(serial.isEmpty() ? QStringLiteral("none seen") : serial)
            + QStringLiteral("----");
    });
}

// Closing the window and the termination signals wait for a running write.
void guardQuitting(const WindowProgram &program)
{
    QPointer<ScreenReactions> screen = program.screen;
    QPointer<QuitGuard> guard = new QuitGuard(
        program.worker(), program.mainWindow,
        [screen] {
            if (screen)
                screen->showFinishingWrite();
        },
        program.flow()); // owned by the window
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

// The reactions belong to the window. Their last words (a firmware written but
// not checked) are said however the program ends.
void wireScreen(QApplication &app, WindowProgram &program)
{
    WindowProgram *const objects = &program;
    program.screen =
        new ScreenReactions(program.mainWindow, program.flow(), program.logWindow, program.gui.settings,
                            [objects] { stopDeviceHandling(objects->flow(), objects->worker(), objects->screen); });
    // The flow's start starts the worker again.
    program.screen->setResumeAction([objects] { resumeDeviceHandling(objects->flow(), objects->worker()); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, program.screen, &ScreenReactions::sayLastWords);
}

// The machine neither sleeps nor shuts down from the click to the verdict.
void holdOffSleepWhileUpgrading(const WindowProgram &program)
{
    auto *inhibitor = new SleepInhibitor(QDBusConnection::systemBus(), program.mainWindow); // owned by the window
    inhibitor->follow(program.flow());
}

// The worker's thread starts only once the flow machine runs, i.e. inside exec().
void startFlowAndShowWindow(const WindowProgram &program)
{
    program.session->start();
    program.mainWindow->show();
    if (program.options.showLogWindow)
        program.logWindow->toggle_visibility(program.mainWindow);
}

void startupSequence(QApplication &app, WindowProgram &program)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(FW_PROGRAM_VERSION));
    parseCommandLine(app, &program.options);
    // Until the main window takes it, a start-up that fails on the way deletes it.
    std::unique_ptr<SingleInstance> instance = claimTheOnlyWindow();
    setupDefaultFont();
    createLogWindow(program);
    installMessageHandler(program);
    reportDeviceChoice(program);
    createWorkingDirectory(program.workDir);
    prepareToolRunner(program.tool, program.workDir, program.options.useSimulator);
    reportBuild();
    extractTool(program.workDir);
    const QString toolVersion = testTool(program);
    loadSettings(program);
    headSavedLog(program, toolVersion);
    createMainWindow(program, std::move(instance));
    createWorkerAndFlow(program);
    attachWindowHistory(program.flow(), program.worker(), program.options.history, toolVersion, program.gui.fwRevision);
    wireScreen(app, program);
    guardQuitting(program);
    holdOffSleepWhileUpgrading(program);
    startFlowAndShowWindow(program);
}

} // namespace

QString carriedImagePath(const WorkingDirectory &workDir)
{
    return workFilePath(workDir.path(), firmwareBinName);
}

FW_Info carriedFirmwareInfo(const QString &imagePath)
{
    qDebug() << "Reading desired FW_Info from " << imagePath;
    const FW_Info desired = FW_Info::fromFile(imagePath);
    qInfo().noquote() << "Desired (embedded)" << desired;
    return desired;
}

void prepareToolAndFirmware(WorkingDirectory &workDir, DfuUtil &tool, bool useSimulator)
{
    createWorkingDirectory(workDir);
    prepareToolRunner(tool, workDir, useSimulator);
    extractTool(workDir);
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

bool runStartup(QApplication &app, WindowProgram &program)
{
    int exitCode = EXIT_FAILURE;
    return runStartup(app, program, &exitCode);
}

bool runStartup(QApplication &app, WindowProgram &program, int *exitCode)
{
    QString failure;
    *exitCode = EXIT_FAILURE;
    bool handedOver = false;
    const bool started = runGuarded(
        [&app, &program, &handedOver]() {
            try {
                startupSequence(app, program);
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

int afterExec(WindowProgram &program, int exitCode)
{
    qInfo() << "The window's event loop ended with" << exitCode;
    if (program.flow())
        program.flow()->stop();
    if (program.worker())
        program.worker()->requestStop();
    qInfo() << "Waiting 2 s before deleting objects";
    QThread::sleep(2);
    program.session.reset(); // the worker's destructor waits for its thread
    // The worker's last messages wait as queued calls for the log dialog: deliver them now
    // that the event loop has ended (only those: other queued calls may name the worker).
    if (program.logWindow && program.logWindow->dialog())
        QCoreApplication::sendPostedEvents(program.logWindow->dialog(), QEvent::MetaCall);
    return exitCode;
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
            screen->showFinishingWrite(false);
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
