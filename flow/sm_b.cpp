#include "sm_b.h"

#include "device/discovery.h"
#include "flow/guardedtransition.h"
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
    emit sig_DoDownload();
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
        if (m_writeOutcome == WriteOutcome::succeeded && !m_returnTimer.isActive() && !m_notBack)
            m_returnTimer.start(returnTimeoutMs);
        updateNoDeviceReason();
    });
    connect(B1, &QState::exited, B1, [this] {
        m_inB1 = false;
        m_connectedDevice = currentDevice();
        qInfo().noquote() << "Device connected with:\n" << m_connectedDevice;
        m_returnTimer.stop();
        m_notBack = false;
        if (m_connectedDevice.serial != m_upgradeSerial)
            forgetUpgrade();
        if (m_connectedDevice.serial != m_failedWriteSerial)
            m_failedWriteSerial.clear();
        emit sig_DeviceConnected();
    });
    connect(B2, &QState::entered, B2, [this] {
        emit sig_UpgradePossible();
        emit sig_DifferingRevision();
        // The device is offered the upgrade again after a write that did not complete.
        const QString serial = m_connectedDevice.serial;
        if (!serial.isEmpty() && (serial == m_failedWriteSerial || serial == m_upgradeSerial)) {
            m_failedWriteSerial = serial;
            forgetUpgrade();
            emit sig_WriteFailed(DownloadFailure::toolError);
        }
    });
    connect(B3, &QState::entered, B3, [this] {
        m_upgradeSerial = m_connectedDevice.serial;
        m_writeOutcome = WriteOutcome::running;
        requestFromWorker(m_worker, WorkerRequest::download, m_connectedDevice.serial);
    });
    connect(B4, &QState::entered, B4, [this] {
        emit sig_UploadingVerifying();
        requestFromWorker(m_worker, WorkerRequest::verify, m_connectedDevice.serial);
    });
    connect(B5, &QState::entered, B5, [this] {
        forgetUpgrade();
        m_failedWriteSerial.clear();
        emit sig_CheckFailed(m_checkFailure);
    });
    connect(B6, &QState::entered, B6, [this] {
        forgetUpgrade();
        m_failedWriteSerial.clear();
        emit sig_FwMatches();
    });
    connect(B7, &QState::entered, B7, [this] {
        forgetUpgrade();
        emit sig_UpgradePossible();
        emit sig_FwDiffers();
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
        if (reason == DownloadFailure::deviceAbsent || reason == DownloadFailure::identityChanged) {
            // Nothing was written: the device it was meant for had gone.
            forgetUpgrade();
        } else {
            m_failedWriteSerial = m_upgradeSerial;
            m_writeOutcome = WriteOutcome::failed;
        }
        emit sig_WriteFailed(reason);
    });
    connect(worker, &SM_A::sig_FwDownloaded, this, [this] {
        if (m_writeOutcome == WriteOutcome::running)
            m_writeOutcome = WriteOutcome::succeeded;
    });
    connect(worker, &SM_A::sig_BusProblem, this, [this](DfuBusProblem problem) {
        m_busProblem = problem;
        updateNoDeviceReason();
    });
    connect(worker, &SM_A::sig_DeviceError, this, [this] {
        m_unreadable = true;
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
    case DfuBusProblem::none:
        break;
    }
    if (m_writeOutcome == WriteOutcome::succeeded && !m_upgradeSerial.isEmpty())
        return m_notBack ? NoDeviceReason::notBack : NoDeviceReason::restarting;
    return NoDeviceReason::none;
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
}
