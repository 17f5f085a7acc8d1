#include "sm_b.h"

#include "device/discovery.h"
#include "flow/guardedtransition.h"
#include "worker/devicefollower.h"
#include "worker/sm_a.h"

#include <QDebug>

namespace {

void requestFromWorker(SM_A *worker, WorkerRequest request, const QString &serial = QString())
{
    if (worker)
        worker->setRequest(request, serial);
}

} // namespace

SM_B::SM_B(SM_A *worker, quint8 desiredType, const QString &desiredRevision)
    : QStateMachine(nullptr)
    , m_worker(worker)
    , m_desiredType(desiredType)
    , m_desiredRevision(desiredRevision)
{
    qRegisterMetaType<DfuPhase>();
    qRegisterMetaType<NoDeviceReason>();
    qRegisterMetaType<DownloadFailure>();
    qRegisterMetaType<UpgradeEnding>();
    qRegisterMetaType<CheckFailure>();

    B1 = addNamedState("B1: No (DFU-SE) dev. conn.");
    B2 = addNamedState("B2: Conn. to (DFU-SE) dev. with diff. FW rev.");
    B3 = addNamedState("B3: Upgrading FW");
    B4 = addNamedState("B4: Uploading and verifying FW");
    B5 = addNamedState("B5: FW written, check could not be done");
    B6 = addNamedState("B6: FW in dev. matches");
    B7 = addNamedState("B7: FW in dev. differs");
    B8 = addNamedState("B8: Invalid (DFU-SE) dev. conn.");
    B9 = addNamedState("B9: Conn. to (DFU-SE) dev. with Empty OTP.");
    setInitialState(B1);

    m_returnTimer.setSingleShot(true);
    connect(&m_returnTimer, &QTimer::timeout, this, [this] {
        m_notBack = true;
        updateNoDeviceReason();
        emit sig_Verdict(UpgradeEnding::notBack);
    });

    addTransitions();
    connectActions();
    connectWorkerReports();
}

SM_B::~SM_B() = default;

DeviceInfo SM_B::currentDevice() const
{
    return m_worker ? m_worker->deviceInfo() : DeviceInfo();
}

void SM_B::do_download()
{
    // Only B2, B7 and B9 act on it; anywhere else the click starts nothing.
    if (!B2->active() && !B7->active() && !B9->active())
        qInfo() << "Install clicked where no upgrade can start: nothing is done";
    emit sig_DoDownload();
}

bool SM_B::upgradeRunning() const
{
    return m_writeOutcome == WriteOutcome::running || writtenNotChecked();
}

bool SM_B::writtenNotChecked() const
{
    return m_writeOutcome == WriteOutcome::succeeded && !m_notBack;
}

bool SM_B::isUpgradeOf(const QString &serial) const
{
    return !serial.isEmpty() && serial == m_upgradeSerial && m_writeOutcome == WriteOutcome::succeeded;
}

bool SM_B::checkingUpgrade() const
{
    return isUpgradeOf(m_connectedDevice.serial);
}

bool SM_B::checkingFailedWrite() const
{
    return !m_failedWriteSerial.isEmpty() && m_connectedDevice.serial == m_failedWriteSerial;
}

QState *SM_B::addNamedState(const char *name)
{
    auto *state = new QState(); // the machine takes ownership in addState
    state->setObjectName(QString::fromLatin1(name));
    addState(state);
    return state;
}

void SM_B::addTransitions()
{
    // B1's guarded routes are tried in this order; a blank OTP block wins over the
    // product mismatch it also is.
    const auto blankOtp = [this] { return device_otp_blank(currentDevice()); };
    const auto productMismatch = [this] { return device_product_mismatch(currentDevice(), m_desiredType); };
    const auto revisionDiffers = [this] {
        return device_revision_differs(currentDevice(), m_desiredType, m_desiredRevision);
    };
    const auto revisionMatches = [this] {
        return device_revision_matches(currentDevice(), m_desiredType, m_desiredRevision);
    };
    SM_A *worker = m_worker;
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B9, blankOtp));
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B8, productMismatch));
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B2, revisionDiffers));
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B4, revisionMatches));
    B2->addTransition(this, &SM_B::sig_DoDownload, B3);
    B2->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B3->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B4->addTransition(worker, &SM_A::sig_FwUploadedMatches, B6);
    B4->addTransition(worker, &SM_A::sig_FwUploadedDiffers, B7);
    B4->addTransition(worker, &SM_A::sig_FwCheckFailed, B5);
    // Reconnecting the device checks it again; nothing is offered meanwhile.
    B5->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    // A device pulled before or during its verification: the worker drops the request and
    // starts looking afresh, and so does the flow.
    B4->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B6->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B7->addTransition(this, &SM_B::sig_DoDownload, B3);
    B7->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B8->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B9->addTransition(this, &SM_B::sig_DoDownload, B3);
    B9->addTransition(worker, &SM_A::sig_NoDevConn, B1);
}

void SM_B::connectActions()
{
    connect(B1, &QState::entered, B1, [this] {
        // QState::active turns true only after its entered() handlers have run.
        m_inB1 = true;
        emit sig_UpgradeImpossible();
        m_connectedDevice = DeviceInfo();
        // Back to no device: a request still pending was meant for a device that is gone.
        requestFromWorker(m_worker, WorkerRequest::none);
        m_shownReason = NoDeviceReason::none;
        if (m_writeOutcome == WriteOutcome::running) {
            // Back to no device before the worker wrote anything: the request was dropped.
            forgetUpgrade();
            emit sig_Verdict(UpgradeEnding::notWritten);
        }
        // Gone again after it was judged: the device of the failed write was unplugged.
        if (m_failedDeviceJudged)
            m_failedDeviceGone = true;
        // Pulled in the middle of its check: waiting for it to come back by itself is pointless.
        const bool checkCut = m_writeOutcome == WriteOutcome::succeeded && m_checkBegan && !m_notBack;
        m_checkBegan = false;
        if (checkCut) {
            qInfo() << "The device went away during its check";
            m_returnTimer.stop();
            m_notBack = true;
        }
        if (m_writeOutcome == WriteOutcome::succeeded && !m_returnTimer.isActive() && !m_notBack)
            m_returnTimer.start(returnTimeoutMs);
        updateNoDeviceReason();
        if (checkCut)
            emit sig_Verdict(UpgradeEnding::notBack);
    });
    connect(B1, &QState::exited, B1, [this] {
        m_inB1 = false;
        m_connectedDevice = currentDevice();
        qInfo().noquote() << "Device connected with:\n" << m_connectedDevice;
        m_returnTimer.stop();
        m_notBack = false;
        m_lastSerial = m_connectedDevice.serial;
        m_offersRetry = false;
        if (m_connectedDevice.serial != m_upgradeSerial)
            forgetUpgrade();
        if (m_connectedDevice.serial != m_failedWriteSerial) {
            m_failedWriteSerial.clear();
            m_awaitingFailedDevice = false;
            stopLookingForFailedDevice();
        } else {
            m_failedDeviceJudged = true;
        }
        if (m_connectedDevice.serial != m_upgradeDevice.serial)
            m_upgradeDevice = DeviceInfo();
        emit sig_DeviceConnected();
    });
    connect(B2, &QState::entered, B2, [this] {
        // The device is offered the upgrade again after a write that did not complete (or
        // that the tool called complete, but the device came back with its old firmware).
        const QString serial = m_connectedDevice.serial;
        const bool notTaken = isUpgradeOf(serial);
        const bool failedBefore = !serial.isEmpty() && (serial == m_failedWriteSerial || notTaken);
        m_offersRetry = failedBefore;
        m_awaitingFailedDevice = false;
        emit sig_UpgradePossible();
        emit sig_DifferingRevision();
        if (failedBefore) {
            m_failedWriteSerial = serial;
            m_failedDeviceJudged = true; // unplugged from here, it is gone
            forgetUpgrade();
            emit sig_WriteFailed(DownloadFailure::toolError);
            if (notTaken)
                emit sig_Verdict(UpgradeEnding::writeFailed);
        }
    });
    connect(B3, &QState::entered, B3, [this] {
        // Tried again on the same device: the upgrade is still the one from its old firmware.
        const bool retry = m_offersRetry && m_upgradeDevice.serial == m_connectedDevice.serial;
        m_upgradeSerial = m_connectedDevice.serial;
        if (!retry)
            m_upgradeDevice = m_connectedDevice;
        m_writeOutcome = WriteOutcome::running;
        m_offersRetry = false;
        requestFromWorker(m_worker, WorkerRequest::download, m_connectedDevice.serial);
        emit sig_UpgradeStarted();
    });
    connect(B4, &QState::entered, B4, [this] {
        m_checkBegan = checkingUpgrade();
        emit sig_UploadingVerifying();
        requestFromWorker(m_worker, WorkerRequest::verify, m_connectedDevice.serial);
    });
    connect(B5, &QState::entered, B5, [this] {
        forgetUpgrade();
        m_failedWriteSerial.clear();
        m_awaitingFailedDevice = false;
        emit sig_CheckFailed(m_checkFailure);
        emit sig_Verdict(UpgradeEnding::checkNotDone);
    });
    connect(B6, &QState::entered, B6, [this] {
        // A write that the tool called failed but whose read-back matches did complete.
        const bool written = checkingUpgrade() || checkingFailedWrite();
        forgetUpgrade();
        m_failedWriteSerial.clear();
        m_awaitingFailedDevice = false;
        emit sig_FwMatches();
        emit sig_Verdict(written ? UpgradeEnding::upgraded : UpgradeEnding::upToDate);
    });
    connect(B7, &QState::entered, B7, [this] {
        const bool failedWrite = checkingFailedWrite();
        const bool upgrade = checkingUpgrade();
        forgetUpgrade();
        m_offersRetry = failedWrite || upgrade;
        m_awaitingFailedDevice = false;
        emit sig_UpgradePossible();
        emit sig_FwDiffers();
        if (failedWrite) // its verdict was given when the write failed: said again
            emit sig_WriteFailed(DownloadFailure::toolError);
        else
            emit sig_Verdict(upgrade ? UpgradeEnding::checkFailed : UpgradeEnding::differs);
    });
    connect(B8, &QState::entered, B8, [this] { emit sig_InvalidProduct(); });
    connect(B9, &QState::entered, B9, [this] {
        emit sig_UpgradeImpossible();
        emit sig_DifferingRevision();
    });
}

void SM_B::connectWorkerReports()
{
    SM_A *worker = m_worker;
    if (!worker)
        return;
    // The worker's thread emits these; they arrive here queued, in the order they were sent.
    connect(worker, &SM_A::sig_Progress, this, &SM_B::sig_Progress);
    // Runs before B4's transition on the same signal: B5 tells why.
    connect(worker, &SM_A::sig_FwCheckFailed, this, [this](CheckFailure reason) { m_checkFailure = reason; });
    connect(worker, &SM_A::sig_FwDownloadFailed, this, [this](DownloadFailure reason) {
        UpgradeEnding ending = UpgradeEnding::notWritten;
        if (reason == DownloadFailure::deviceAbsent || reason == DownloadFailure::identityChanged) {
            // Nothing was written: the device it was meant for had gone.
            forgetUpgrade();
        } else {
            m_failedWriteSerial = m_upgradeSerial;
            m_lastFailure = reason;
            m_writeOutcome = WriteOutcome::failed;
            m_offersRetry = true;
            ending = reason == DownloadFailure::noAnswer ? UpgradeEnding::noAnswer : UpgradeEnding::writeFailed;
            // A device the worker left alone (silent, or its image refused) is replugged
            // before anything else happens; after a tool's error it may still be attached.
            m_failedDeviceJudged = false;
            m_failedDeviceGone = reason != DownloadFailure::toolError;
            m_awaitingFailedDevice = reason == DownloadFailure::toolError;
            if (m_awaitingFailedDevice)
                lookForFailedDevice();
        }
        emit sig_WriteFailed(reason);
        emit sig_Verdict(ending);
    });
    connect(worker, &SM_A::sig_FwDownloaded, this, [this] {
        if (m_writeOutcome != WriteOutcome::running)
            return;
        m_writeOutcome = WriteOutcome::succeeded;
        emit sig_Written();
    });
    connect(worker, &SM_A::sig_BusProblem, this, [this](DfuBusProblem problem) {
        m_busProblem = problem;
        updateNoDeviceReason();
    });
    connect(worker, &SM_A::sig_DeviceError, this, [this] {
        m_unreadable = true;
        m_awaitingFailedDevice = false;
        stopLookingForFailedDevice();
        updateNoDeviceReason();
        // The worker reports no device on every idle poll: listened to only while an
        // unreadable device is shown, so that idle polls never wake this thread.
        if (!m_unreadableWatch) {
            m_unreadableWatch = connect(m_worker, &SM_A::sig_NoDevConn, this, [this] {
                // The unreadable device was pulled, or another one is being read.
                disconnect(m_unreadableWatch);
                m_unreadableWatch = {};
                m_unreadable = false;
                updateNoDeviceReason();
            });
        }
    });
}

NoDeviceReason SM_B::noDeviceReason() const
{
    if (m_unreadable)
        return NoDeviceReason::unreadableDevice;
    switch (m_busProblem) {
    case DfuBusProblem::toolUnavailable:
        return NoDeviceReason::toolUnavailable;
    case DfuBusProblem::noAccess:
        return NoDeviceReason::noAccess;
    case DfuBusProblem::multipleDevices:
        return NoDeviceReason::multipleDevices;
    case DfuBusProblem::busy:
        return NoDeviceReason::busy;
    case DfuBusProblem::unusableSerial:
        return NoDeviceReason::unusableSerial;
    case DfuBusProblem::lockFailed:
        return NoDeviceReason::lockFailed;
    case DfuBusProblem::none:
        break;
    }
    if (m_writeOutcome == WriteOutcome::succeeded && !m_upgradeSerial.isEmpty())
        return m_notBack ? NoDeviceReason::notBack : NoDeviceReason::restarting;
    // A failed write's verdict stays until another device is judged, also once its device
    // was offered Try again and unplugged.
    if (!m_failedWriteSerial.isEmpty() && (m_inB1 || m_writeOutcome == WriteOutcome::failed)) {
        if (!m_failedDeviceGone)
            return NoDeviceReason::lookingAgain;
        return m_lastFailure == DownloadFailure::noAnswer ? NoDeviceReason::noAnswer : NoDeviceReason::writeFailed;
    }
    return NoDeviceReason::none;
}

int SM_B::returnWaitLeftMs() const
{
    return m_returnTimer.isActive() ? qMax(0, m_returnTimer.remainingTime()) : 0;
}

void SM_B::lookForFailedDevice()
{
    stopLookingForFailedDevice();
    if (!m_worker)
        return;
    // The worker's signals arrive in the order they were sent: after the failure it looks at
    // the bus (sig_scanning) and either reads the device it found or, finding none, reports
    // no device again. Its first look may see the bus as it was during the write, and a
    // device counts as back only a moment after it: gone is two empty looks begun after that
    // moment. Followed only until then, so that idle polls never wake this thread.
    m_sawScan = false;
    m_emptyLooks = 0;
    m_sinceFailure.start();
    m_presenceWatch << connect(m_worker, &SM_A::sig_scanning, this,
                               [this] { m_sawScan = m_sinceFailure.elapsed() > DeviceFollower::plausibleRestartMs; });
    m_presenceWatch << connect(m_worker, &SM_A::sig_readingInfo, this, [this] { stopLookingForFailedDevice(); });
    m_presenceWatch << connect(m_worker, &SM_A::sig_NoDevConn, this, [this] {
        if (!m_sawScan)
            return;
        m_sawScan = false;
        if (++m_emptyLooks < 2)
            return;
        stopLookingForFailedDevice();
        m_failedDeviceGone = true;
        m_awaitingFailedDevice = false;
        updateNoDeviceReason();
    });
}

void SM_B::stopLookingForFailedDevice()
{
    for (const QMetaObject::Connection &connection : qAsConst(m_presenceWatch))
        disconnect(connection);
    m_presenceWatch.clear();
}

void SM_B::updateNoDeviceReason()
{
    if (!m_inB1)
        return;
    const NoDeviceReason reason = noDeviceReason();
    if (reason == m_shownReason)
        return;
    m_shownReason = reason;
    emit sig_NoDeviceReason(reason);
}

void SM_B::forgetUpgrade()
{
    m_upgradeSerial.clear();
    m_writeOutcome = WriteOutcome::none;
    m_returnTimer.stop();
    m_notBack = false;
    m_checkBegan = false;
}
