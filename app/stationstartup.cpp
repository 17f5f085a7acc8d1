#include "stationstartup.h"

#include "app/carriedimage.h"
#include "app/commandline.h"
#include "app/startup.h"
#include "app/terminationsignals.h"
#include "base/workingdirectory.h"
#include "device/dfuutil.h"
#include "device/executiontest.h"
#include "history/historyshipthread.h"
#include "history/historystore.h"
#include "info/productinfo.h"
#include "station/station.h"
#include "station/stationhistory.h"
#include "station/stationoutput.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char programName[] = "vantoro-fw-upgrade";

// The bound of each connection to the line's PostgreSQL and of each statement, and how often
// rows that could not go are tried again.
constexpr int shipTimeoutSeconds = 5;
constexpr int shipRetryMs = 10000;

QtMessageHandler defaultHandler = nullptr;

// Without --verbose only warnings reach standard error: the operator's terminal shows the
// station's lines, not the program's diagnostics.
void warningsOnly(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (defaultHandler)
        defaultHandler(type, context, message);
}

// The station's records own standard output. Whatever else writes there with the C
// library's printf (a library's diagnostics) goes to standard error with --verbose, else
// nowhere, and never into the records. Returns the
// descriptor of the real standard output, or -1.
int takeStandardOutput(bool verbose)
{
    std::fflush(stdout);
#ifdef Q_OS_WIN
    const int saved = ::_dup(1);
    const int target = verbose ? ::_dup(2) : ::_open("NUL", _O_WRONLY);
    if (saved < 0 || target < 0 || ::_dup2(target, 1) != 0)
        return saved;
    ::_close(target);
#else
    const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int target = verbose ? ::dup(2) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || target < 0 || ::dup2(target, 1) < 0)
        return saved;
    ::close(target);
#endif
    return saved;
}

} // namespace

int runStation(QCoreApplication &app)
{
    QTextStream err(stderr);
    StationCommandLine options;
    QString usageError;
    if (!parseStationCommandLine(QCoreApplication::arguments(), &options, &usageError)) {
        err << programName << ": " << usageError << '\n' << stationUsage() << '\n';
        return usageErrorStatus;
    }

    QFile out;
    const int outFd = takeStandardOutput(options.verbose);
    if (outFd < 0 || !out.open(outFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        err << programName << ": cannot write to standard output\n";
        return EXIT_FAILURE;
    }
    QTextStream outStream(&out);
    outStream.setCodec("UTF-8");
    err.setCodec("UTF-8");
    if (!options.verbose)
        defaultHandler = qInstallMessageHandler(warningsOnly);

    WorkingDirectory workDir;
    DfuUtil dfuUtil;
    if (!runGuarded([&] { prepareToolAndFirmware(workDir, dfuUtil, options.useSimulator); }))
        return EXIT_FAILURE;
    // Another release than the carried one is only logged; a tool that cannot run ends here.
    const DfuUtilCheck tool = checkDfuUtil(dfuUtil);
    if (!tool.ran) {
        err << "Start-up failed: the device tool (" << dfuUtil.programFor(DfuCommand::version) << ") cannot be run.\n";
        return EXIT_FAILURE;
    }
    const QString imagePath = carriedImagePath(workDir);
    const FW_Info desired = carriedFirmwareInfo(imagePath);

    // With --json the records own standard output and the human lines go to standard error.
    StationOutput output(options.json ? &err : &outStream, options.json ? &outStream : nullptr);
    QString reportError;
    if (!options.reportFolder.isEmpty() && !output.openReport(options.reportFolder, &reportError)) {
        err << "Start-up failed: " << reportError << '\n';
        return EXIT_FAILURE;
    }

    StationRunInfo info;
    info.program = QString::fromLatin1(programName);
    info.programVersion = QStringLiteral(FW_PROGRAM_VERSION);
    info.product = ProductInfo(desired.product.type).model_name();
    info.productCode = desired.product.type;
    info.revision = desired.revision;
    info.toolVersion = tool.version;
    info.stationId = options.history.stationId;
    info.operatorName = options.history.operatorName;
    info.imageSha256 = carriedImageFingerprint();
    info.simulated = options.useSimulator;
    info.lot = options.lot;
    info.workOrder = options.workOrder;

    // The history is kept beside the records: one it cannot open is told, and the run goes
    // on (its records hold every verdict).
    HistoryStore historyStore;
    QString historyError;
    const bool upgrading = options.mode == StationSettings::Mode::upgrade;
    // Named in the first record only when its rows can be kept.
    if (upgrading && historyStore.open(options.history.databasePath, &historyError)
        && historyStore.canWrite(&historyError)) {
        info.historyPath = historyStore.path();
    } else if (upgrading) {
        historyStore.close();
        err << "History: " << historyError << "; this run's verdicts are in its records only\n";
    }
    err.flush();
    StationHistory history(historyStore);
    std::unique_ptr<HistoryShipThread> shipping;
    if (historyStore.isOpen() && !options.shipTo.isEmpty()) {
        shipping =
            std::make_unique<HistoryShipThread>(historyStore.path(), options.shipTo, shipTimeoutSeconds, shipRetryMs);
        QObject::connect(&history, &StationHistory::sig_Kept, shipping.get(), &HistoryShipThread::nudge);
        QObject::connect(shipping.get(), &HistoryShipThread::sig_Report, &app, [&err](const QString &line) {
            err << line << '\n';
            err.flush();
        });
    }
    QObject::connect(&history, &StationHistory::sig_Problem, &app, [&err](const QString &line) {
        err << line << '\n';
        err.flush();
    });

    StationSettings settings;
    settings.mode = options.mode;
    settings.watch = options.watch;
    settings.jobs = options.jobs;
    settings.workFolder = workDir.path();
    settings.systemHotplug = true;
    settings.pipeline.desiredType = desired.product.type;
    settings.pipeline.desiredRevision = desired.revision;
    settings.pipeline.imagePath = imagePath;
    settings.pipeline.imageSha256 = info.imageSha256;
    settings.pipeline.judgeOnly = options.mode != StationSettings::Mode::upgrade;
    settings.pipeline.withCommands = options.mode == StationSettings::Mode::dryRun;
    settings.pipeline.returnElsewhereAllowed = options.returnElsewhereAllowed;

    Station station(dfuUtil, info, settings, output);
    // A report that can no longer be written is told at once, and the run's exit status
    // says so; the devices are still served and their records still reach the other outputs.
    output.setReportFailureAction([&err, &station](const QString &reason) {
        err << programName << ": the report is incomplete from here on: " << reason << '\n';
        err.flush();
        station.noteReportFailure();
    });
    if (historyStore.isOpen())
        station.setHistory(&history);
    QObject::connect(&station, &Station::sig_Finished, &app, [](int status) { QCoreApplication::exit(status); });
    QTextStream &human = options.json ? err : outStream;
    QObject::connect(&station, &Station::sig_Notice, &app, [&human](const QString &text) {
        human << text << '\n';
        human.flush();
    });
    // A signal never cuts a write: the station ends once the writes in progress are checked.
    setTerminationAction([&station] { station.requestEnd(); });
    station.start();
    if (shipping)
        shipping->start();
    int status = app.exec();
    setTerminationAction([] { QCoreApplication::quit(); });
    // One last pass for what waits; a server that does not answer holds the end only this long.
    if (shipping && !shipping->stop(shipTimeoutSeconds * 1000 + 2000))
        err << "History: shipping did not end in time; the rows that wait go with the next ship\n";

    if (!options.reportFolder.isEmpty()) {
        // Named only when whole: every record of the run, the last one included, is on the disk.
        if (output.reportIsWhole()) {
            err << "Report: " << output.reportJsonPath() << ", " << output.reportCsvPath() << '\n';
        } else {
            err << programName << ": the report is not whole: " << output.reportError() << '\n';
            status = reportFailedStatus;
        }
    }
    return status;
}
