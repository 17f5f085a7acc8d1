#pragma once

#include "base/workfiles.h"
#include "device/checkfailure.h"
#include "device/dfuprogress.h"
#include "station/stationrecord.h"
#include "worker/downloadfailure.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class BusScanner;
class DeviceSession;
class DfuUtil;

// What every pipeline of one station run shares.
struct PipelineSettings
{
    quint8 desiredType = 0;    // the carried firmware's product code
    QString desiredRevision;   // ... and revision
    QString imagePath;         // the carried raw image
    QString imageSha256;       // its fingerprint, checked before each write (empty: none)
    QString lockFolder;        // where the per-serial locks live; empty: DeviceLock's default
    bool judgeOnly = false;    // --list and --dry-run: stop at the judgement, write nothing
    bool withCommands = false; // --dry-run: the listing carries the tool command lines

    // The worker's pauses, as in the window.
    quint32 noDevicePollMs = 500;
    quint32 connectedPollMs = 1000;
    quint32 returnPollMs = 100;
    // A device not listed again for this long after it was found (before its write) has
    // left the bus; one written not back for this long did not come back.
    int goneTimeoutMs = 15000;
    int returnTimeoutMs = 30000;
    // Whether a written device may come back on another port than the one it was written on
    // (some hubs give a port another path when a device enumerates again). Off, a bootloader
    // with its serial on any other port is another device, and the verdict is
    // ambiguous-serial.
    bool returnElsewhereAllowed = false;
    // A device found good is watched this long after its check before its verdict is
    // recorded: another bootloader with its serial appearing meanwhile makes it ambiguous.
    int settleMs = 500;
};

// One device's way through the station: the window's own worker (bound to the device's
// serial, addressing it by port and serial, reading into a folder of its own) and flow,
// driven without a window: the upgrade is asked for as soon as the flow offers it. Lives in
// the station's thread; reports each step and, once, the verdict.
class DevicePipeline : public QObject
{
    Q_OBJECT

public:
    // tool and scanner (the station's one look at the bus) must outlive the pipeline.
    // foundClock runs from when the station found the device on path. The work folder is
    // the device's own: it is removed once its worker has ended.
    DevicePipeline(const DfuUtil &tool, BusScanner &scanner, const QString &serial, const QString &path,
                   const QString &workFolder, const PipelineSettings &settings, QElapsedTimer foundClock,
                   QObject *parent = nullptr);
    ~DevicePipeline() override;

    QString serial() const { return m_serial; }
    QString path() const { return m_path; }
    // The port the station found it on.
    QString foundPath() const { return m_foundPath; }
    bool isStarted() const { return bool(m_session); }
    bool isFinished() const { return m_finished; }
    // The upgrade was asked of the worker: the write runs or has run; it is seen through.
    bool isCommitted() const { return m_committed || m_wrote; }
    // The SHA-256 of what the device's last read-back returned; empty when none was read.
    QString readBackSha256() const;

    // Starts the worker and the flow.
    void start();
    // The run is ending: a pipeline that has not committed a write ends now ("interrupted");
    // one that has goes on to its verdict. Returns whether it ended.
    bool interrupt();
    // Ends a pipeline that never started (the run ended while it waited).
    void cancelWaiting();
    // Another bootloader with the same serial is on the bus.
    void ambiguous();
    // A listing shows its serial on this port (the station's look at the bus).
    void listedAt(const QString &path);
    // Checked and found good, it is watched a moment before its verdict is recorded.
    bool isSettling() const { return m_settling; }

    // The tool command lines of this device's transfers for a plan ("upgrade", "verify" or
    // anything else: the identification only), each as its program and arguments.
    static QJsonArray plannedCommands(const DfuUtil &tool, const DeviceWorkFiles &files, const QString &imagePath,
                                      const QString &serial, const QString &path, const QString &plan);

signals:
    // A step: a "event" record.
    void sig_Event(const StationRecord &record);
    // Once: the "device" verdict, or with judgeOnly the "listing" record. The pipeline may
    // be deleted once its worker has ended (sig_Ended).
    void sig_Finished(const StationRecord &record);
    void sig_Ended();

private:
    void connectWorker();
    void connectFlow();
    void askForWrite();
    void onJudged(const QString &plan, const QString &reason, const QString &detail);
    void onVerified(bool matches);
    // A verdict of a device found good: recorded once it has been watched a moment.
    void settle(const QString &verdict);
    void failAmbiguousAfterCheck(const QString &path);
    void onWriteFailed(DownloadFailure failure);
    void onGone();
    void finish(const QString &verdict, const QString &reason, const QString &detail);
    // The run ended before the device was written: detail says at which point.
    void finishInterrupted(const QString &detail);
    void finishListing(const QString &plan, const QString &reason, const QString &detail);
    void stopWorker();
    StationRecord event(const QString &name, const QString &detail = QString()) const;
    // detail, followed by why the write did not complete when it did not.
    QString withWriteFailure(const QString &detail) const;
    QString currentPath() const;
    void readDeviceIdentity();

    const DfuUtil &m_tool;
    BusScanner &m_scanner;
    const QString m_serial;
    const QString m_foundPath;
    QString m_path; // where it was last seen
    const QString m_workFolder;
    const PipelineSettings m_settings;
    const QElapsedTimer m_clock;
    std::unique_ptr<DeviceSession> m_session; // the device's worker and flow

    bool m_finished = false;
    bool m_stopping = false;
    bool m_committed = false; // the flow has asked the worker to write
    bool m_wrote = false;     // the worker began a write
    bool m_judged = false;
    bool m_ambiguous = false;
    bool m_toolUnavailable = false;
    bool m_settling = false;
    QString m_settleVerdict;
    QString m_settlePath;   // where it was checked
    QString m_writeFailure; // why the write did not complete, if it did not
    QString m_product;      // model name from the identity block; empty when unknown
    int m_productCode = 0;
    bool m_productListed = false;        // the catalogue names its product
    QString m_from;                      // revision found before anything was written
    int m_lastQuarter[3] = {-1, -1, -1}; // progress reported per phase, in steps of 25 %

    qint64 m_startMs = -1;
    qint64 m_judgedMs = -1;
    qint64 m_writeStartMs = -1;
    qint64 m_writeEndMs = -1;
    qint64 m_backMs = -1;
    qint64 m_verifyStartMs = -1;
    qint64 m_verifyEndMs = -1;

    QTimer m_goneTimer;
    QTimer m_returnTimer;
    QTimer m_settleTimer;
};
