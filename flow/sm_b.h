#pragma once

#include "device/checkfailure.h"
#include "device/dfuprogress.h"
#include "device/discovery.h"
#include "flow/nodevicereason.h"
#include "flow/upgradeending.h"
#include "info/deviceinfo.h"
#include "worker/downloadfailure.h"

#include <QState>
#include <QStateMachine>

#include <QElapsedTimer>
#include <QTimer>

class SM_A;

// The user-visible upgrade flow. It follows the worker's signals, judges a newly connected
// device against the carried firmware through guarded transitions, and sends the worker its
// download and verify requests. It lives and runs in the GUI thread.
class SM_B : public QStateMachine
{
    Q_OBJECT

public:
    // The worker it follows and asks, and the identity of the firmware it offers.
    SM_B(SM_A *worker, quint8 desiredType, const QString &desiredRevision);
    ~SM_B() override;

    // The worker's record of the device, copied when the flow left B1; default in B1.
    const DeviceInfo &connectedDevice() const { return m_connectedDevice; }

    // Owned by the machine once added.
    QState *B1 = nullptr;
    QState *B2 = nullptr;
    QState *B3 = nullptr;
    QState *B4 = nullptr;
    QState *B5 = nullptr;
    QState *B6 = nullptr;
    QState *B7 = nullptr;
    QState *B8 = nullptr;
    QState *B9 = nullptr;

    // Identity of the carried firmware.
    quint8 desiredType() const { return m_desiredType; }
    QString desiredRevision() const { return m_desiredRevision; }
    SM_A *worker() const { return m_worker; }

    // How long a device written a moment ago may take to come back before the screen
    // tells the user to replug it.
    int returnTimeoutMs = 30000;

    NoDeviceReason noDeviceReason() const;

    // From the click that starts an upgrade until its verdict: the device is being written,
    // restarts or is checked.
    bool upgradeRunning() const;
    // The firmware of the running upgrade is written and its check is still to come.
    bool writtenNotChecked() const;
    // The device as it was when the upgrade started (its model, the revision before it);
    // kept until another device is judged.
    const DeviceInfo &upgradedDevice() const { return m_upgradeDevice; }
    // The device in B4 is the one this flow has just written (its check is the upgrade's).
    bool checkingUpgrade() const;
    // The device in B4 is one whose write did not complete (its verdict is already given).
    bool checkingFailedWrite() const;
    // The upgrade is offered again after a failed write or check of this device.
    bool offersRetry() const { return m_offersRetry; }
    // A write did not complete and the flow does not know yet whether its device is still
    // attached: it is looked for and read again, and Try again comes once it is judged.
    bool awaitingFailedDevice() const { return m_awaitingFailedDevice; }
    // How long the device written a moment ago is still waited for, in ms; 0 when it is not.
    int returnWaitLeftMs() const;
    // The serial of the last device the flow judged, kept after it has gone.
    QString lastSerial() const { return m_lastSerial; }

signals:
    void sig_UpgradeImpossible();
    void sig_UpgradePossible();
    void sig_DifferingRevision();
    void sig_DoDownload();
    void sig_UploadingVerifying();
    void sig_FwMatches();
    void sig_FwDiffers();
    // The firmware is written, but the read-back could not be done: no verdict on it.
    void sig_CheckFailed(CheckFailure reason);
    void sig_DeviceConnected();
    void sig_InvalidProduct();
    // The running transfer's progress, passed on from the worker.
    void sig_Progress(DfuPhase phase, int percent);
    // While no device is handled: why; emitted when B1 is entered with a reason, and
    // whenever the reason changes in B1.
    void sig_NoDeviceReason(NoDeviceReason reason);
    // The firmware write did not complete; repeated when the device it was meant for is
    // offered the upgrade again.
    void sig_WriteFailed(DownloadFailure reason);
    // The upgrade has started: B3 asked the worker to write (a click in any other state
    // starts nothing).
    void sig_UpgradeStarted();
    // The tool reported the firmware written; the device restarts to be checked.
    void sig_Written();
    // How an upgrade or the check of a device ended; emitted once per ending, after the
    // other signals of the state it ends in.
    void sig_Verdict(UpgradeEnding ending);

public slots:
    void do_download();

private:
    QState *addNamedState(const char *name);
    void addTransitions();
    void connectActions();
    void connectWorkerReports();
    void updateNoDeviceReason();
    void forgetUpgrade();
    // After a write that did not complete: follows the worker's next look at the bus.
    void lookForFailedDevice();
    void stopLookingForFailedDevice();
    bool isUpgradeOf(const QString &serial) const;
    // The worker's current record, as the guards judge it.
    DeviceInfo currentDevice() const;

    DeviceInfo m_connectedDevice;
    SM_A *m_worker;
    const quint8 m_desiredType;
    const QString m_desiredRevision;

    // The upgrade the user started: the device written, and how its write ended.
    enum class WriteOutcome { none, running, succeeded, failed };
    QString m_upgradeSerial;
    WriteOutcome m_writeOutcome = WriteOutcome::none;
    QString m_failedWriteSerial; // its last write did not complete
    DownloadFailure m_lastFailure = DownloadFailure::toolError;
    DeviceInfo m_upgradeDevice; // as it was when the upgrade started
    bool m_offersRetry = false;
    bool m_awaitingFailedDevice = false; // see awaitingFailedDevice()
    bool m_failedDeviceGone = false;     // the device of the failed write is known to be gone
    bool m_failedDeviceJudged = false;   // ... and was judged since its write
    int m_emptyLooks = 0;                // looks at the bus since the failure that found nothing
    bool m_sawScan = false;              // the worker began a look at the bus
    QElapsedTimer m_sinceFailure;
    QList<QMetaObject::Connection> m_presenceWatch;
    bool m_checkBegan = false; // the read-back of the upgrade's device has been asked for
    QString m_lastSerial;
    DfuBusProblem m_busProblem = DfuBusProblem::none; // reported by the worker
    bool m_unreadable = false;                        // the attached device could not be read
    QMetaObject::Connection m_unreadableWatch;        // clears m_unreadable when the device goes
    bool m_notBack = false;
    NoDeviceReason m_shownReason = NoDeviceReason::none;
    bool m_inB1 = false;
    QTimer m_returnTimer;
    CheckFailure m_checkFailure = CheckFailure::readFailed; // why B5 was entered
};
