#include "sm_a.h"

#include "device/discovery.h"
#include "device/evaluation.h"
#include "device/transfers.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

// What dfu-util says when the device named by -S is not on the bus.
bool deviceWasAbsent(const DfuResult &result)
{
    return result.errorOutput.contains(QLatin1String("No DFU capable USB device available"))
        || result.output.contains(QLatin1String("No DFU capable USB device available"));
}
} // namespace

SM_A::SM_A(const DfuUtil &tool, const QString &imagePath, const QString &workFolder, QObject *parent)
    : QThread(parent)
    , tool(tool)
    , imagePath(imagePath)
    , workFiles(DeviceWorkFiles::in(workFolder))
{
    // The signals' own types, for the queued connections into the GUI thread.
    qRegisterMetaType<DfuPhase>();
    qRegisterMetaType<DownloadFailure>();
    qRegisterMetaType<DfuBusProblem>();
    qDebug() << "SM_A created";
}

SM_A::~SM_A()
{
    requestStop();
    qDebug() << "SM_A: Waiting in dtor";
    wait();
}

void SM_A::setRequest(WorkerRequest request, const QString &serial)
{
    QMutexLocker locker(&m_lock);
    m_request = qint32(request);
    m_requestSerial = request == WorkerRequest::none ? QString() : serial;
    m_wake.wakeAll();
}

WorkerRequest SM_A::request() const
{
    QMutexLocker locker(&m_lock);
    return WorkerRequest(m_request);
}

QString SM_A::requestSerial() const
{
    QMutexLocker locker(&m_lock);
    return m_requestSerial;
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

QString SM_A::devicePath() const
{
    QMutexLocker locker(&m_lock);
    return m_devicePath;
}

bool SM_A::isWriting() const
{
    QMutexLocker locker(&m_lock);
    return m_writing;
}

void SM_A::abortWrite()
{
    QMutexLocker locker(&m_lock);
    m_abortWrite = true;
}

bool SM_A::pause(quint32 ms, bool wakeOnRequest)
{
    // The wait releases the lock while sleeping, so the flow's accessors never block on it.
    QMutexLocker locker(&m_lock);
    const bool requestPending = wakeOnRequest && m_request != qint32(WorkerRequest::none);
    if (!m_stop && !requestPending)
        m_wake.wait(&m_lock, ms);
    return !m_stop;
}

DfuRunOptions SM_A::readOptions()
{
    DfuRunOptions options;
    options.shouldEnd = [this] { return stopRequested(); };
    if (m_addressByPath)
        options.devicePath = devicePath();
    return options;
}

std::function<void(const QByteArray &)> SM_A::progressReporter(DfuProgressParser &parser)
{
    return [this, &parser](const QByteArray &chunk) {
        for (const DfuProgress &update : parser.feed(chunk))
            emit sig_Progress(update.phase, update.percent);
    };
}

void SM_A::reportBusProblem(DfuBusProblem problem)
{
    if (problem == m_busProblem)
        return;
    m_busProblem = problem;
    emit sig_BusProblem(problem);
}

bool SM_A::listOneDevice(QString *serial)
{
    const DfuDeviceList list = listDfuDevices(tool, readOptions(), m_boundSerial);
    // Addressed by port too, a device whose port cannot be read is not used.
    const bool one = list.error == 0 && list.serials.size() == 1 && (!m_addressByPath || !list.path.isEmpty());
    reportBusProblem(one ? DfuBusProblem::none : list.problem);
    {
        QMutexLocker locker(&m_lock);
        m_devicePath = one ? list.path : QString();
    }
    if (!one)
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
        // The device every pending request was made for is gone.
        QMutexLocker locker(&m_lock);
        m_deviceInfo = DeviceInfo();
        m_request = qint32(WorkerRequest::none);
        m_requestSerial.clear();
    }
    emit sig_NoDevConn();
    if (m_firstPass) {
        m_firstPass = false;
    } else {
        // A device that has just left DFU mode after its download is back within seconds.
        const quint32 ms = m_returnWindow.hasExpired() ? noDevicePollMs : qMin(returnPollMs, noDevicePollMs);
        if (!pause(ms))
            return State::Leave;
    }
    return State::A2;
}

SM_A::State SM_A::enterA2()
{
    emit sig_A2_entered();
    emit sig_scanning();
    QString serial;
    if (!listOneDevice(&serial))
        return stopRequested() ? State::Leave : State::A0; // a stop ends the listing at once
    if (serial == currentSerial)
        return State::A4;

    emit sig_readingInfo();
    emit sig_NoDevConn();
    currentSerial = serial;
    m_returnWindow = QDeadlineTimer();
    // Another device: a fresh record, so that nothing of the previous one is inherited. The
    // evaluation runs tools for seconds: it works on a copy, stored when complete.
    DeviceInfo working;
    working.serial = serial;
    const DfuResult result = evaluateConnectedDevice(tool, workFiles, working, readOptions());
    if (stopRequested())
        return State::Leave; // cut short by the stop: says nothing about the device
    {
        QMutexLocker locker(&m_lock);
        m_deviceInfo = working;
    }
    if (result.exitCode != 0) {
        // The tool's reason is on its standard error.
        emit sig_DeviceError(result.output + result.errorOutput);
        return State::A7;
    }
    emit sig_DevConn();
    return State::A4;
}

SM_A::State SM_A::enterA4()
{
    emit sig_A4_entered();
    if (stopRequested() || !pause(connectedPollMs, true))
        return State::Leave;
    QMutexLocker locker(&m_lock);
    const WorkerRequest request = WorkerRequest(m_request);
    if (request == WorkerRequest::none)
        return State::A2;
    const QString serial = m_requestSerial;
    m_request = qint32(WorkerRequest::none);
    m_requestSerial.clear();
    if (serial != currentSerial) {
        // Made for a device that is no longer the one attached: never carried out here.
        qInfo() << "Request" << int(request) << "for device" << serial << "dropped; attached:" << currentSerial;
        return State::A2;
    }
    return request == WorkerRequest::download ? State::A5 : State::A6;
}

SM_A::State SM_A::enterA5()
{
    {
        // Decided under the lock that requestStop takes: either the stop comes first and no
        // write starts, or the write is under way and the stopper sees it.
        QMutexLocker locker(&m_lock);
        if (m_stop)
            return State::Leave;
        m_writing = true;
        m_abortWrite = false;
    }
    emit sig_A5_entered();
    emit sig_FwDownloading();
    DfuProgressParser parser;
    DfuRunOptions options;
    options.limitMs = downloadSilenceMs;
    if (m_addressByPath)
        options.devicePath = devicePath();
    options.shouldEnd = [this] {
        QMutexLocker locker(&m_lock);
        return m_abortWrite;
    };
    options.onOutput = progressReporter(parser);
    const DfuResult result = downloadFirmware(tool, imagePath, currentSerial, options);
    for (const DfuProgress &update : parser.finish())
        emit sig_Progress(update.phase, update.percent);
    {
        QMutexLocker locker(&m_lock);
        m_writing = false;
    }

    State next = State::A0;
    if (result.exitCode == 0) {
        // The device leaves DFU mode to start its new firmware; look for it closely.
        m_returnWindow.setRemainingTime(returnWindowMs);
    } else if (result.ended) {
        // A device that stopped answering is left alone until it is replugged.
        emit sig_FwDownloadFailed(DownloadFailure::noAnswer);
        next = State::A7;
    } else if (deviceWasAbsent(result)) {
        emit sig_FwDownloadFailed(DownloadFailure::deviceAbsent);
    } else {
        emit sig_FwDownloadFailed(DownloadFailure::toolError);
    }
    emit sig_FwDownloaded();
    return next;
}

SM_A::State SM_A::enterA6()
{
    emit sig_A6_entered();
    emit sig_FwUploading();
    DfuProgressParser parser;
    DfuRunOptions options = readOptions();
    options.onOutput = progressReporter(parser);
    int readExitCode = -1;
    const bool matches = uploadAndCompare(tool, imagePath, workFiles.readBack, currentSerial, options, &readExitCode);
    for (const DfuProgress &update : parser.finish())
        emit sig_Progress(update.phase, update.percent);
    if (!matches && stopRequested())
        return State::Leave; // cut short by the stop: no verdict
    if (matches) {
        qDebug() << "Uploaded FW matches";
        emit sig_FwUploadedMatches();
        return State::A2;
    }
    QString serial;
    if (readExitCode != 0 && !stopRequested() && !(listOneDevice(&serial) && serial == currentSerial)) {
        // Not a verdict on the firmware: the device went away during the read-back.
        qDebug() << "Read-back failed: device" << currentSerial << "is gone";
        return State::A0;
    }
    qDebug() << "Uploaded FW does not match";
    emit sig_FwUploadedDiffers();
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
            return stopRequested() ? State::Leave : State::A0;
    }
}
