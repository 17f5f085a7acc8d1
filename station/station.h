#pragma once

#include "device/discovery.h"
#include "device/hotplugsource.h"
#include "station/devicepipeline.h"
#include "station/stationrecord.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class BusScanner;
class DfuUtil;
class HotplugSource;
class StationHistory;
class StationOutput;

// How many devices are upgraded at once unless --jobs says otherwise: every attached device up
// to the bound. With one look at the bus for all, 64 emulated devices with the part's timing
// finished in 2.2 times one device's time at once, against 9 times in turns of eight
// (README, "Performance").
constexpr int maxStationJobs = 64;
constexpr int defaultStationJobs = maxStationJobs;
// The exit status of a run whose report could not be written whole (sysexits' EX_IOERR).
constexpr int reportFailedStatus = 74;

// The identity written into the first record.
struct StationRunInfo
{
    QString program;        // "vantoro-fw-upgrade"
    QString programVersion; // the project's version
    QString product;        // the carried firmware's model name
    int productCode = 0;
    QString revision;    // the carried firmware's revision
    QString toolVersion; // the first line of the tool's -V banner
    // Who and where, for every verdict's record and the history.
    QString stationId;
    QString operatorName;
    QString imageSha256;    // the carried image's fingerprint
    QString historyPath;    // where the verdicts are kept; empty: nowhere
    QString lot;            // --lot, for every verdict; empty: none given
    QString workOrder;      // --work-order, the same
    bool simulated = false; // the devices are the simulator's (-s), not real ones
};

struct StationSettings
{
    enum class Mode { upgrade, list, dryRun };
    Mode mode = Mode::upgrade;
    bool watch = false; // serve devices plugged in later, until asked to end
    int jobs = defaultStationJobs;
    int scanPeriodMs = 1000;
    // Where the system's device manager tells of changes, the bus is listed when something
    // changes, and periodically only this seldom, as a safety net.
    bool systemHotplug = false;
    int safetyNetPeriodMs = hotplugSafetyNetMs;
    QString workFolder; // each device's reads go into a subfolder of it
    PipelineSettings pipeline;
};

// The service station: finds the bootloaders on the bus and gives each its pipeline (the
// window's worker and flow, without the window), at most `jobs` at once, and reports every
// step and verdict to its output. Without watch it ends when every device attached at the
// start has a verdict; asked to end, it lets the writes in progress complete and be checked.
class Station : public QObject
{
    Q_OBJECT

public:
    // tool and output must outlive the station.
    Station(const DfuUtil &tool, const StationRunInfo &info, const StationSettings &settings, StationOutput &output,
            QObject *parent = nullptr);
    ~Station() override;

    // Another source of hotplug events than the system's (a test's); set before start. The
    // source must outlive the station.
    void setHotplugSource(HotplugSource *source) { m_hotplug = source; }
    // Each verdict is also kept there (set before start; it must outlive the station).
    void setHistory(StationHistory *history) { m_history = history; }

    void start();
    // A termination signal: no new device, no new write; the run ends once the writes in
    // progress are complete and checked. Asked again meanwhile, it says so and goes on.
    void requestEnd();

    bool isEnding() const { return m_ending; }
    // The report can no longer be written: the run ends with reportFailedStatus.
    void noteReportFailure() { m_reportFailed = true; }
    // 0 every device upgraded or up to date; 1 one failed or was refused (or the bus could
    // not be listed); 2 no device attached (without watch); reportFailedStatus when the
    // report could not be written whole.
    int exitStatus() const { return m_exitStatus; }

signals:
    // The run is over: the last record is written and every worker has ended.
    void sig_Finished(int exitStatus);
    // A line for the operator that is no record (a repeated signal).
    void sig_Notice(const QString &text);

private:
    void onScanned(const DfuBus &bus, bool listed);
    void handleBus(const DfuBus &bus, bool initial);
    DevicePipeline *addPipeline(const DfuBootloader &bootloader);
    void startWaiting();
    void writeEvent(const StationRecord &record);
    void reportRefusal(const QString &serial, const QString &path, const QString &reason, const QString &detail);
    void onPipelineFinished(const StationRecord &record, const QString &readBackSha256 = QString());
    // A serial with a verdict shows up on another port than the one it was judged on: the
    // device judged may not have been the one written. A record that corrects it follows.
    void correctVerdict(const QString &serial, const QString &path);
    void onPipelineEnded(DevicePipeline *pipeline);
    void checkEnd();
    void finishRun(int exitStatus, const QString &error = QString());
    DevicePipeline *pipelineFor(const QString &serial) const;
    int runningCount() const;
    // Pipelines whose write was asked for and that have no verdict yet.
    int writesInProgress() const;
    bool judgeOnly() const { return m_settings.mode != StationSettings::Mode::upgrade; }
    QString modeName() const;

    const DfuUtil &m_tool;
    const StationRunInfo m_info;
    const StationSettings m_settings;
    StationOutput &m_output;
    StationHistory *m_history = nullptr;
    BusScanner *m_scanner = nullptr;
    HotplugSource *m_hotplug = nullptr;
    QElapsedTimer m_runClock;
    QList<DevicePipeline *> m_pipelines; // waiting, running, or finished with the worker ending
    // A verdict whose serial is still attached: where it was judged and what was recorded.
    struct Judged
    {
        QString path;
        StationRecord record{QStringLiteral("device")};
        QSet<QString> paths; // every port its serial was told on
        bool corrected = false;
    };
    QMap<QString, Judged> m_done;   // by serial
    QSet<QString> m_refusedPresent; // "path|serial" or "devnum:N" refused and still attached
    int m_nextFolder = 1;
    bool m_firstScanDone = false;
    bool m_ending = false;
    bool m_finished = false;
    bool m_reportFailed = false;
    int m_exitStatus = 0;
    int m_devices = 0;
    int m_corrections = 0;
    QMap<QString, int> m_counts;     // verdicts, or plans of a listing
    QList<StationRecord> m_listings; // a listing's records, written at its end
};
