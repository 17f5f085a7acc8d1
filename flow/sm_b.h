#pragma once

#include "info/deviceinfo.h"

#include <QState>
#include <QStateMachine>

#include <QTimer>

class SM_A;

// What the screen says while no device is being handled, most urgent first.
enum class NoDeviceReason : int {
    none = 0,            // nothing attached: the first screen
    restarting = 1,      // the device just written is restarting; it is waited for
    notBack = 2,         // ... and has not come back in time
    multipleDevices = 3, // more than one bootloader attached
    noAccess = 4,        // a bootloader is attached but may not be opened
    toolUnavailable = 5, // the device tool cannot be run
    unreadableDevice = 6,// the attached device could not be read
};

// The user-visible upgrade flow. It follows the worker's signals, judges a newly connected
// device against the carried firmware through guarded transitions, and sends the worker its
// download and verify requests. It lives and runs in the GUI thread.
class SM_B : public QStateMachine
{
    Q_OBJECT

public:
    SM_B(SM_A *worker, quint8 desiredType, const QString &desiredRevision);
    ~SM_B() override;

    // The worker's record of the device, copied when the flow left B1; default in B1.
    const DeviceInfo &connectedDevice() const { return m_connectedDevice; }

    // Owned by the machine once added.
    QState *B1 = nullptr;
    QState *B2 = nullptr;
    QState *B3 = nullptr;
    QState *B4 = nullptr;
    QState *B6 = nullptr;
    QState *B7 = nullptr;
    QState *B8 = nullptr;
    QState *B9 = nullptr;

    // Identity of the carried firmware; written by the constructor, read by the guards.
    static quint8 desiredType;
    static QString desiredRevision;

    // How long a device written a moment ago may take to come back before the screen
    // tells the user to replug it.
    int returnTimeoutMs = 30000;

    NoDeviceReason noDeviceReason() const;

signals:
    void sig_UpgradeImpossible();
    void sig_UpgradePossible();
    void sig_DifferingRevision();
    void sig_DoDownload();
    void sig_UploadingVerifying();
    void sig_FwMatches();
    void sig_FwDiffers();
    void sig_DeviceConnected();
    void sig_InvalidProduct();
    // The running transfer's progress (DfuPhase, percentage), passed on from the worker.
    void sig_Progress(int phase, int percent);
    // While no device is handled: why (NoDeviceReason); emitted when B1 is entered with a
    // reason, and whenever the reason changes in B1.
    void sig_NoDeviceReason(int reason);
    // The firmware write did not complete (DownloadFailure); repeated when the device it was
    // meant for is offered the upgrade again.
    void sig_WriteFailed(int reason);

public slots:
    void do_download();

private:
    QState *addNamedState(const char *name);
    void addTransitions();
    void connectActions();
    void connectWorkerReports();
    void updateNoDeviceReason();
    void forgetUpgrade();

    DeviceInfo m_connectedDevice;
    SM_A *worker;

    // The upgrade the user started: the device written, and how its write ended.
    enum class WriteOutcome { none, running, succeeded, failed };
    QString m_upgradeSerial;
    WriteOutcome m_writeOutcome = WriteOutcome::none;
    QString m_failedWriteSerial; // its last write did not complete
    int m_busProblem = 0;        // DfuBusProblem reported by the worker
    bool m_unreadable = false;   // the attached device could not be read
    QMetaObject::Connection m_unreadableWatch; // clears m_unreadable when the device goes
    bool m_notBack = false;
    int m_shownReason = 0;
    bool m_inB1 = false;
    QTimer m_returnTimer;
};
