#pragma once

#include "info/deviceinfo.h"

#include <QState>
#include <QStateMachine>

class SM_A;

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

public slots:
    void do_download();

private:
    QState *addNamedState(const char *name);
    void addTransitions();
    void connectActions();

    DeviceInfo m_connectedDevice;
    SM_A *worker;
};
