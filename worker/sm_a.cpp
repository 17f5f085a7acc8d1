#include "sm_a.h"

#include "device/discovery.h"
#include "device/evaluation.h"
#include "device/transfers.h"

#include <QDebug>
#include <QMutexLocker>

namespace {
// Cleared by the first pass through A1 in this process, so the first scan is immediate.
bool firstPass = true;
} // namespace

SM_A::SM_A(const QString &imagePath, const QString &readBackPath, QObject *parent)
    : QThread(parent)
    , imagePath(imagePath)
    , readBackPath(readBackPath)
{
    qDebug() << "SM_A created";
}

SM_A::~SM_A()
{
    requestStop();
    qDebug() << "SM_A: Waiting in dtor";
    wait();
}

void SM_A::resetFirstPass()
{
    firstPass = true;
}

void SM_A::setRequest(WorkerRequest request)
{
    QMutexLocker locker(&m_lock);
    m_request = qint32(request);
}

WorkerRequest SM_A::request() const
{
    QMutexLocker locker(&m_lock);
    return WorkerRequest(m_request);
}

void SM_A::requestStop()
{
    QMutexLocker locker(&m_lock);
    m_stop = true;
    m_wake.wakeAll();
}

bool SM_A::stopRequested() const
{
    QMutexLocker locker(&m_lock);
    return m_stop;
}

DeviceInfo SM_A::deviceInfo() const
{
    QMutexLocker locker(&m_lock);
    return m_deviceInfo;
}

void SM_A::dropPendingDownload()
{
    if (m_request == qint32(WorkerRequest::download))
        m_request = qint32(WorkerRequest::none);
}

bool SM_A::pause(quint32 ms)
{
    // The wait releases the lock while sleeping, so the flow's accessors never block on it.
    QMutexLocker locker(&m_lock);
    if (!m_stop)
        m_wake.wait(&m_lock, ms);
    return !m_stop;
}

bool SM_A::listOneDevice(QString *serial)
{
    const DfuDeviceList list = listDfuDevices();
    if (list.error != 0 || list.serials.size() != 1)
        return false;
    *serial = list.serials.first();
    return true;
}

void SM_A::run()
{
    State state = State::A0;
    while (state != State::Leave) {
        switch (state) {
        case State::A0:
            state = enterA0();
            break;
        case State::A1:
            state = enterA1();
            break;
        case State::A2:
            state = enterA2();
            break;
        case State::A4:
            state = enterA4();
            break;
        case State::A5:
            state = enterA5();
            break;
        case State::A6:
            state = enterA6();
            break;
        case State::A7:
            state = enterA7();
            break;
        case State::Leave:
            break;
        }
    }
}

SM_A::State SM_A::enterA0()
{
    emit sig_A0_entered();
    currentSerial.clear();
    return State::A1;
}

SM_A::State SM_A::enterA1()
{
    emit sig_A1_entered();
    if (stopRequested())
        return State::Leave;
    {
        // The device a pending download was meant for is gone: it must never reach the next
        // device plugged in. A verification only reads, and the flow waits for its answer.
        QMutexLocker locker(&m_lock);
        m_deviceInfo = DeviceInfo();
        dropPendingDownload();
    }
    emit sig_NoDevConn();
    if (firstPass)
        firstPass = false;
    else if (!pause(noDevicePollMs))
        return State::Leave;
    return State::A2;
}

SM_A::State SM_A::enterA2()
{
    emit sig_A2_entered();
    emit sig_scanning();
    QString serial;
    if (!listOneDevice(&serial))
        return State::A0;
    if (serial == currentSerial)
        return State::A4;

    emit sig_readingInfo();
    {
        QMutexLocker locker(&m_lock);
        dropPendingDownload(); // a download asked for the previous device is void for this one
    }
    emit sig_NoDevConn();
    currentSerial = serial;
    // The evaluation runs tools for seconds: it works on a copy, stored when complete.
    DeviceInfo working = deviceInfo();
    const DfuResult result = evaluateConnectedDevice(working);
    {
        QMutexLocker locker(&m_lock);
        m_deviceInfo = working;
    }
    if (result.exitCode != 0) {
        emit sig_DeviceError(result.output);
        return State::A7;
    }
    emit sig_DevConn();
    return State::A4;
}

SM_A::State SM_A::enterA4()
{
    emit sig_A4_entered();
    if (stopRequested() || !pause(connectedPollMs))
        return State::Leave;
    switch (request()) {
    case WorkerRequest::download:
        return State::A5;
    case WorkerRequest::verify:
        return State::A6;
    case WorkerRequest::none:
        break;
    }
    return State::A2;
}

SM_A::State SM_A::enterA5()
{
    setRequest(WorkerRequest::none);
    emit sig_A5_entered();
    emit sig_FwDownloading();
    // A failed download is not judged here: the verification after the device is back tells.
    downloadFirmware(imagePath);
    emit sig_FwDownloaded();
    return State::A0;
}

SM_A::State SM_A::enterA6()
{
    setRequest(WorkerRequest::none);
    emit sig_A6_entered();
    emit sig_FwUploading();
    if (uploadAndCompare(imagePath, readBackPath)) {
        qDebug() << "Uploaded FW matches";
        emit sig_FwUploadedMatches();
    } else {
        qDebug() << "Uploaded FW does not match";
        emit sig_FwUploadedDiffers();
    }
    return State::A2;
}

SM_A::State SM_A::enterA7()
{
    emit sig_A7_entered();
    emit sig_scanning();
    // An unusable device is ignored until it is pulled out or replaced, or the program stops.
    for (;;) {
        if (!pause(connectedPollMs))
            return State::Leave;
        QString serial;
        if (!listOneDevice(&serial) || serial != currentSerial)
            return State::A0;
    }
}
