#include "sm_b.h"

#include "app/programobjects.h"
#include "flow/guardedtransition.h"
#include "worker/sm_a.h"

#include <QDebug>

quint8 SM_B::desiredType = 0;
QString SM_B::desiredRevision;

namespace {

// The guards judge the worker's current record, reached through the program-wide worker.
DeviceInfo currentDevice()
{
    return sm_A ? sm_A->deviceInfo() : DeviceInfo();
}

bool blankOtp()
{
    return device_otp_blank(currentDevice());
}

bool productMismatch()
{
    return device_product_mismatch(currentDevice(), SM_B::desiredType);
}

bool revisionDiffers()
{
    return device_revision_differs(currentDevice(), SM_B::desiredType, SM_B::desiredRevision);
}

bool revisionMatches()
{
    return device_revision_matches(currentDevice(), SM_B::desiredType, SM_B::desiredRevision);
}

void requestFromWorker(WorkerRequest request)
{
    if (sm_A)
        sm_A->setRequest(request);
}

} // namespace

SM_B::SM_B(SM_A *worker, quint8 desiredType, const QString &desiredRevision)
    : QStateMachine(nullptr)
    , worker(worker)
{
    SM_B::desiredType = desiredType;
    SM_B::desiredRevision = desiredRevision;

    B1 = addNamedState("B1: No (DFU-SE) dev. conn.");
    B2 = addNamedState("B2: Conn. to (DFU-SE) dev. with diff. FW rev.");
    B3 = addNamedState("B3: Upgrading FW");
    B4 = addNamedState("B4: Uploading and verifying FW");
    B6 = addNamedState("B6: FW in dev. matches");
    B7 = addNamedState("B7: FW in dev. differs");
    B8 = addNamedState("B8: Invalid (DFU-SE) dev. conn.");
    B9 = addNamedState("B9: Conn. to (DFU-SE) dev. with Empty OTP.");
    setInitialState(B1);

    addTransitions();
    connectActions();
}

SM_B::~SM_B() = default;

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
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B9, blankOtp));
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B8, productMismatch));
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B2, revisionDiffers));
    B1->addTransition(new GuardedTransition(worker, SIGNAL(sig_DevConn()), B4, revisionMatches));
    B2->addTransition(this, &SM_B::sig_DoDownload, B3);
    B2->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B3->addTransition(worker, &SM_A::sig_NoDevConn, B1);
    B4->addTransition(worker, &SM_A::sig_FwUploadedMatches, B6);
    B4->addTransition(worker, &SM_A::sig_FwUploadedDiffers, B7);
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
        emit sig_UpgradeImpossible();
        m_connectedDevice = DeviceInfo();
        // Back to no device: a request still pending was meant for a device that is gone.
        requestFromWorker(WorkerRequest::none);
    });
    connect(B1, &QState::exited, B1, [this] {
        m_connectedDevice = worker ? worker->deviceInfo() : DeviceInfo();
        qInfo().noquote() << "Device connected with:\n" << m_connectedDevice;
        emit sig_DeviceConnected();
    });
    connect(B2, &QState::entered, B2, [this] {
        emit sig_UpgradePossible();
        emit sig_DifferingRevision();
    });
    connect(B3, &QState::entered, B3, [] { requestFromWorker(WorkerRequest::download); });
    connect(B4, &QState::entered, B4, [this] {
        emit sig_UploadingVerifying();
        requestFromWorker(WorkerRequest::verify);
    });
    connect(B6, &QState::entered, B6, [this] { emit sig_FwMatches(); });
    connect(B7, &QState::entered, B7, [this] {
        emit sig_UpgradePossible();
        emit sig_FwDiffers();
    });
    connect(B8, &QState::entered, B8, [this] { emit sig_InvalidProduct(); });
    connect(B9, &QState::entered, B9, [this] {
        emit sig_UpgradeImpossible();
        emit sig_DifferingRevision();
    });
}
