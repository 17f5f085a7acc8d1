#pragma once

#include "base/workfiles.h"
#include "device/checkfailure.h"
#include "device/devicelock.h"
#include "device/dfuprogress.h"
#include "device/dfuutil.h"
#include "device/discovery.h"
#include "info/deviceinfo.h"
#include "worker/devicefollower.h"
#include "worker/downloadfailure.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <memory>
#include <optional>

class BusScanner;

// What the flow asks the worker to do next.
enum class WorkerRequest : qint32 { none = 0, download = 1, verify = 2 };

// One tool run of the worker's: its command and the arguments before the device's address.
struct WorkerToolRun
{
    DfuCommand command;
    QStringList arguments;
};

// The device side: a thread that polls for the device, evaluates each new one, and
// carries out download and verify requests. It never touches the user interface and
// reports through signals only. Its loop is the cycle of states A0 to A7.
//
// It runs the tool through the runner it is given and keeps its reads in a folder of its
// own, so several workers can live in one process, each serving its own device.
class SM_A : public QThread
{
    Q_OBJECT

public:
    // tool must outlive the worker. workFolder receives the worker's reads (identity block,
    // firmware header, read-back); imagePath is the raw image it writes and compares.
    SM_A(const DfuUtil &tool, const QString &imagePath, const QString &workFolder, QObject *parent = nullptr);
    ~SM_A() override;

    // A worker bound to one serial sees only the device with that serial, whatever else is
    // attached; unbound, it serves the one device attached and refuses several. Set before
    // the thread starts.
    void bindToSerial(const QString &serial) { m_boundSerial = serial; }
    QString boundSerial() const { return m_boundSerial; }
    // With it, every transfer also names the USB port the device was last listed on
    // (dfu-util -p), so the tool opens nothing on any other port. The device is still looked
    // for by its serial on every port: it may come back elsewhere after its restart. Set
    // before the thread starts.
    void setAddressByPath(bool on) { m_addressByPath = on; }
    // Whether a written device may come back on another port than the one it was written on
    // (only after the part could have restarted, and while its own port is empty). Off, a
    // bootloader with its serial on another port is another device. Set before the thread
    // starts.
    void setReturnElsewhereAllowed(bool allowed) { m_follower.setReturnElsewhereAllowed(allowed); }
    // The port the device was last listed on; empty while none is attached.
    QString devicePath() const;
    // The port the device was last written on; empty before a write.
    QString writtenPath() const;

    // The worker learns what is on the bus from this scanner's listings, shared with every
    // other worker of the program; without one it makes a scanner of its own that lists
    // every noDevicePollMs. Set before the thread starts; the scanner must outlive it.
    void setBusScanner(BusScanner *scanner) { m_scanner = scanner; }

    // Where the per-device locks live (empty: DeviceLock's default); set before the thread
    // starts. A device is locked from its judgement through its verdict, so that no other
    // program handles it meanwhile; one whose lock another program holds is left alone.
    // The lock is given up at a verdict that matches (nothing more is done to the device), so
    // another program waiting for the device may judge it then.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }
    // Why the attached device's lock could not be taken (where), while the worker reports
    // DfuBusProblem::lockFailed for it.
    QString lockError() const;

    // A request is made for one device: it is carried out only while the device with that
    // serial is the one attached, and dropped otherwise. Setting one ends the worker's pause.
    void setRequest(WorkerRequest request, const QString &serial = QString());
    WorkerRequest request() const;
    QString requestSerial() const;
    void requestStop();
    // Forgets a stop request once the thread has finished, so that start() runs the loop again.
    void resetStop();
    bool stopRequested() const;
    DeviceInfo deviceInfo() const;

    // True while the firmware is being written. A write is never cut by a stop: the worker
    // ends once it is over.
    bool isWriting() const;
    // The user accepted cutting the running write (the device will need another one).
    void abortWrite();
    // No write starts from now on (the program is ending); a request taken already is
    // dropped before its write. Returns false when a write has begun all the same: it runs
    // to its end and is checked as usual.
    bool forbidNewWrites();

    // The SHA-256 (lower-case hex) the image must have: it is checked right before each write,
    // and a write of anything else is refused (DownloadFailure::imageChanged). The read-back
    // is compared with the bytes so checked. Empty: no fingerprint, the image is taken as it
    // is. Set before the thread starts.
    void setImageFingerprint(const QString &sha256) { m_imageFingerprint = sha256; }
    // A descriptor each write's tool keeps open for as long as it runs, as it keeps the
    // device's lock: the sleep inhibitor's, so that a write outliving a killed program still
    // keeps the machine awake. The worker keeps a copy of its own; -1 lets it go. Any thread.
    void setKeepAwakeDescriptor(int descriptor);
    bool keepsAwake() const;
    // The SHA-256 of the last read-back of the current device; empty when none was read.
    QString readBackSha256() const;

    // The tool runs the worker makes for one device, in its order, for a dry run to show:
    // identification (A2); with an upgrade the identity read again and the write (A5), the
    // identification after its return (A2) and the read-back (A6); with a check only the
    // read-back (A6). Any other plan: the identification only. imageBytes is the image's size.
    enum class Plan { identify, upgrade, verify };
    static QVector<WorkerToolRun> plannedRuns(Plan plan, const DeviceWorkFiles &files, const QString &imagePath,
                                              int imageBytes);

    // Pauses of the loop; set before the thread starts.
    quint32 noDevicePollMs = 200;
    quint32 connectedPollMs = 200;
    // After a download the device restarts and comes back within seconds: it is looked for
    // this often for that long, then at noDevicePollMs again.
    quint32 returnPollMs = 100;
    quint32 returnWindowMs = 10000;
    // How long a download may stay silent before the device counts as not answering.
    int downloadSilenceMs = downloadSilenceLimitMs;

signals:
    void sig_NoDevConn();
    void sig_DevConn();
    void sig_scanning();
    void sig_readingInfo();
    void sig_DeviceError(const QString &message);
    void sig_FwDownloading();
    void sig_FwDownloaded();
    void sig_FwUploading();
    void sig_FwUploadedDiffers();
    void sig_FwUploadedMatches();
    // The read-back after a write could not be done, twice: no verdict on the firmware.
    void sig_FwCheckFailed(CheckFailure reason);
    void sig_A0_entered();
    void sig_A1_entered();
    void sig_A2_entered();
    void sig_A4_entered();
    void sig_A5_entered();
    void sig_A6_entered();
    void sig_A7_entered();
    // A progress update of the running transfer: its phase and percentage.
    void sig_Progress(DfuPhase phase, int percent);
    // The download did not complete; emitted before sig_FwDownloaded.
    void sig_FwDownloadFailed(DownloadFailure reason);
    // What keeps the user from a device changed; emitted on change only.
    void sig_BusProblem(DfuBusProblem problem);
    // Between the start of a write and its check, another bootloader with the device's
    // serial was on the bus, or the one that came back has another identity block than the
    // one written: the device written cannot be told apart, so neither is read or written
    // any more (no verdict on the firmware).
    void sig_SerialAmbiguous();

protected:
    void run() override;

private:
    enum class State { A0, A1, A2, A4, A5, A6, A7, Leave };

    State enterA0();
    State enterA1();
    State enterA2();
    State enterA4();
    State enterA5();
    State enterA6();
    State enterA7();

    // Sleeps up to ms, waking at once on a stop (and on a request when asked to); returns
    // false on a stop.
    bool pause(quint32 ms, bool wakeOnRequest = false);
    // The listing counts only when it names exactly one usable device; fresh waits for a
    // listing of the bus as it is now. A device followed since its write counts
    // only where it is back.
    bool listOneDevice(QString *serial, bool fresh);
    // Called by the scanner, in its thread, with every listing.
    void onListing(const BusListing &listing);
    // The latest listing; fresh: one whose list run started after the call. False on a stop.
    bool takeListing(BusListing *listing, bool fresh);
    // The device followed since its write was found ambiguous: says so once, and stops
    // following it.
    void reportAmbiguous();
    // After a write, the device found again must have the identity block judged before it;
    // another is another device with the same serial. True when it is the same (or nothing
    // was written).
    bool isTheDeviceWritten(const DeviceInfo &found) const;
    void reportBusProblem(DfuBusProblem problem);
    // Options of a tool run for the current device (by port too when so addressed); a run
    // that only reads is ended at once when the worker is stopping.
    DfuRunOptions runOptions();
    // Takes the lock of the device with this serial, giving up the one held for another.
    bool lockDevice(const QString &serial);
    void releaseDevice();
    // Reads the identity block and header again: no failure when they are what was judged;
    // deviceAbsent when the device is gone, identityChanged when it is not the one judged.
    std::optional<DownloadFailure> confirmIdentity();
    // Passes the tool's progress updates on as sig_Progress; writtenPercent, when given,
    // keeps the highest percentage of the download phase.
    std::function<void(const QByteArray &)> progressReporter(DfuProgressParser &parser, int *writtenPercent = nullptr);
    void reportProgress(const QVector<DfuProgress> &updates, int *writtenPercent = nullptr);
    // Reads the image and checks it against the fingerprint; the bytes are kept for the
    // read-back's comparison. False (with a warning) when it cannot be read or differs.
    bool verifyImage();

    DeviceInfo m_deviceInfo;
    const DfuUtil &tool;
    const QString imagePath;
    const DeviceWorkFiles workFiles;
    QString m_boundSerial;
    bool m_addressByPath = false;
    QString m_devicePath; // guarded by m_mutex; written by the worker thread only
    BusScanner *m_scanner = nullptr;
    BusScanner *m_activeScanner = nullptr; // the one looked through while the thread runs
    QString m_writtenPath;                 // guarded by m_mutex; written by the worker thread only
    OTP_Info m_writtenIdentity;            // guarded by m_mutex: the identity block judged before the write
    BusListing m_listing;                  // the latest listing; guarded by m_mutex
    bool m_lookedAtBus = false;            // worker thread only: a listing was judged
    DeviceFollower m_follower;             // the device from its write to its check; guarded by m_mutex
    QElapsedTimer m_clock;
    QString m_lockFolder;
    std::unique_ptr<DeviceLock> m_deviceLock;
    bool m_waitingForLock = false; // the attached device's lock is held elsewhere or cannot be taken
    DfuBusProblem m_lockProblem = DfuBusProblem::busy; // which of the two, while waiting
    QString m_lockError;                               // guarded by m_mutex
    QString m_loggedLockSerial;                        // the lock failure last logged
    QString m_loggedLockError;
    QString currentSerial;
    qint32 m_request = qint32(WorkerRequest::none);
    QString m_requestSerial;
    bool m_stop = false;
    bool m_writing = false;
    bool m_abortWrite = false;
    bool m_noNewWrites = false; // guarded by m_mutex
    bool m_wroteOnce = false;   // guarded by m_mutex: a write began in this thread's life
    DfuBusProblem m_busProblem = DfuBusProblem::none;
    QDeadlineTimer m_returnWindow; // expired unless a device is expected back
    QString m_imageFingerprint;
    QByteArray m_verifiedImage; // the image's bytes as last checked against the fingerprint
    QString m_readBackSha256;   // guarded by m_mutex
    mutable QMutex m_mutex;
    int m_keepAwake = -1; // setKeepAwakeDescriptor's copy, under m_mutex
    QWaitCondition m_wake;
};
