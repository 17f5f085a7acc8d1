#pragma once

#include "info/deviceinfo.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

// What the flow asks the worker to do next.
enum class WorkerRequest : qint32 { none = 0, download = 1, verify = 2 };

// The device side: a thread that polls for the device, evaluates each new one, and
// carries out download and verify requests. It never touches the user interface and
// reports through signals only. Its loop is the cycle of states A0 to A7.
class SM_A : public QThread
{
    Q_OBJECT

public:
    SM_A(const QString &imagePath, const QString &readBackPath, QObject *parent = nullptr);
    ~SM_A() override;

    void setRequest(WorkerRequest request);
    WorkerRequest request() const;
    void requestStop();
    bool stopRequested() const;
    DeviceInfo deviceInfo() const;

    // Pauses of the loop; set before the thread starts.
    quint32 noDevicePollMs = 200;
    quint32 connectedPollMs = 200;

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

    // Called with the lock held.
    void dropPendingDownload();
    // Sleeps up to ms, waking at once when a stop is requested; returns false on a stop.
    bool pause(quint32 ms);
    // The listing counts only when it names exactly one usable device.
    static bool listOneDevice(QString *serial);

    DeviceInfo m_deviceInfo;
    const QString imagePath;
    const QString readBackPath;
    QString currentSerial;
    qint32 m_request = qint32(WorkerRequest::none);
    bool m_stop = false;
    mutable QMutex m_lock;
    QWaitCondition m_wake;
};
