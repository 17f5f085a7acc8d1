#pragma once

#include "device/dfuprogress.h"
#include "device/dfuutil.h"
#include "info/deviceinfo.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

// What the flow asks the worker to do next.
enum class WorkerRequest : qint32 { none = 0, download = 1, verify = 2 };

// Why a download did not complete (the argument of sig_FwDownloadFailed).
enum class DownloadFailure : int {
    toolError = 0,    // the tool reported an error (its reason is in the log)
    noAnswer = 1,     // the device stopped answering; the run was ended after its silence limit
    deviceAbsent = 2, // the device the request was made for was not on the bus: nothing written
};

// The device side: a thread that polls for the device, evaluates each new one, and
// carries out download and verify requests. It never touches the user interface and
// reports through signals only. Its loop is the cycle of states A0 to A7.
class SM_A : public QThread
{
    Q_OBJECT

public:
    SM_A(const QString &imagePath, const QString &readBackPath, QObject *parent = nullptr);
    ~SM_A() override;

    // A request is made for one device: it is carried out only while the device with that
    // serial is the one attached, and dropped otherwise. Setting one ends the worker's pause.
    void setRequest(WorkerRequest request, const QString &serial = QString());
    WorkerRequest request() const;
    QString requestSerial() const;
    void requestStop();
    bool stopRequested() const;
    DeviceInfo deviceInfo() const;

    // True while the firmware is being written. A write is never cut by a stop: the worker
    // ends once it is over.
    bool isWriting() const;
    // The user accepted cutting the running write (the device will need another one).
    void abortWrite();

    // Pauses of the loop; set before the thread starts.
    quint32 noDevicePollMs = 200;
    quint32 connectedPollMs = 200;
    // After a download the device restarts and comes back within seconds: it is looked for
    // this often for that long, then at noDevicePollMs again.
    quint32 returnPollMs = 100;
    quint32 returnWindowMs = 10000;
    // How long a download may stay silent before the device counts as not answering.
    int downloadSilenceMs = downloadSilenceLimitMs;

    // The very first scan of the process runs without a pause; tests start afresh with this.
    static void resetFirstPass();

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
    void sig_A0_entered();
    void sig_A1_entered();
    void sig_A2_entered();
    void sig_A4_entered();
    void sig_A5_entered();
    void sig_A6_entered();
    void sig_A7_entered();
    // A progress update of the running transfer: phase (DfuPhase) and its percentage.
    void sig_Progress(int phase, int percent);
    // The download did not complete (DownloadFailure); emitted before sig_FwDownloaded.
    void sig_FwDownloadFailed(int reason);
    // What keeps the user from a device changed (DfuBusProblem); emitted on change only.
    void sig_BusProblem(int problem);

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
    // The listing counts only when it names exactly one usable device.
    bool listOneDevice(QString *serial);
    void reportBusProblem(int problem);
    // Options of a run that only reads: ended at once when the worker is stopping.
    DfuRunOptions readOptions();
    // Passes the tool's progress updates on as sig_Progress.
    std::function<void(const QByteArray &)> progressReporter(DfuProgressParser &parser);

    DeviceInfo m_deviceInfo;
    const QString imagePath;
    const QString readBackPath;
    QString currentSerial;
    qint32 m_request = qint32(WorkerRequest::none);
    QString m_requestSerial;
    bool m_stop = false;
    bool m_writing = false;
    bool m_abortWrite = false;
    int m_busProblem = 0;
    QDeadlineTimer m_returnWindow; // expired unless a device is expected back
    mutable QMutex m_lock;
    QWaitCondition m_wake;
};
