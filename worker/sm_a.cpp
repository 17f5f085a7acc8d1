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
    qRegisterMetaType<CheckFailure>();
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

void SM_A::resetStop()
{
    QMutexLocker locker(&m_lock);
    m_stop = false;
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

DfuRunOptions SM_A::runOptions()
{
    DfuRunOptions options;
    options.shouldEnd = [this] { return stopRequested(); };
    if (m_addressByPath)
        options.devicePath = devicePath();
    return options;
}

std::function<void(const QByteArray &)> SM_A::progressReporter(DfuProgressParser &parser, int *writtenPercent)
{
    return [this, &parser, writtenPercent](const QByteArray &chunk) {
        reportProgress(parser.feed(chunk), writtenPercent);
    };
}

void SM_A::reportProgress(const QVector<DfuProgress> &updates, int *writtenPercent)
{
    for (const DfuProgress &update : updates) {
        if (writtenPercent && update.phase == DfuPhase::download)
            *writtenPercent = qMax(*writtenPercent, update.percent);
        emit sig_Progress(update.phase, update.percent);
    }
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
    const DfuDeviceList list = listDfuDevices(tool, runOptions(), m_boundSerial);
    // Addressed by port too, a device whose port cannot be read is not used.
    const bool one = list.error == 0 && list.serials.size() == 1 && (!m_addressByPath || !list.path.isEmpty());
    // A device another program handles stays reported as such while it is attached.
    const bool stillBusy = one && m_waitingForLock && list.serials.first() == currentSerial;
    reportBusProblem(one ? (stillBusy ? DfuBusProblem::busy : DfuBusProblem::none) : list.problem);
    {
        QMutexLocker locker(&m_lock);
        m_devicePath = one ? list.path : QString();
    }
    if (!one)
        return false;
    *serial = list.serials.first();
    return true;
}

bool SM_A::lockDevice(const QString &serial)
{
    if (m_deviceLock && m_deviceLock->serial() == serial && m_deviceLock->isLocked())
        return true;
    releaseDevice();
    auto lock = std::make_unique<DeviceLock>(serial, m_lockFolder);
    if (!lock->tryLock()) {
        if (lock->isBusy())
            qInfo() << "Device" << serial << "is being handled by another program: left alone";
        else
            qWarning() << "Cannot lock device" << serial << "-" << lock->errorString() << "- left alone";
        return false;
    }
    m_deviceLock = std::move(lock);
    return true;
}

void SM_A::releaseDevice()
{
    m_deviceLock.reset();
}

std::optional<DownloadFailure> SM_A::confirmIdentity()
{
    const DeviceInfo judged = deviceInfo();
    DeviceInfo now;
    now.serial = currentSerial;
    qInfo() << "Reading the identity of device" << currentSerial << "again before the write";
    const DfuResult result = evaluateConnectedDevice(tool, workFiles, now, runOptions());
    if (result.exitCode != 0)
        return deviceWasAbsent(result) ? DownloadFailure::deviceAbsent : DownloadFailure::identityChanged;
    const bool same = now.valid == judged.valid && now.otp.toString() == judged.otp.toString()
        && now.fw.toString() == judged.fw.toString() && now.FW_revision == judged.FW_revision;
    if (!same)
        return DownloadFailure::identityChanged;
    return std::nullopt;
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
    releaseDevice();
}

SM_A::State SM_A::enterA0()
{
    emit sig_A0_entered();
    currentSerial.clear();
    m_waitingForLock = false;
    // A device written a moment ago keeps its lock while it restarts: its check is to come.
    if (m_returnWindow.hasExpired())
        releaseDevice();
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

    currentSerial = serial;
    if (!lockDevice(serial)) {
        // Judged and written by another program meanwhile: nothing is read or written here.
        m_waitingForLock = true;
        m_returnWindow = QDeadlineTimer();
        reportBusProblem(DfuBusProblem::busy);
        return State::A7;
    }
    m_waitingForLock = false;
    emit sig_readingInfo();
    emit sig_NoDevConn();
    m_returnWindow = QDeadlineTimer();
    // Another device: a fresh record, so that nothing of the previous one is inherited. The
    // evaluation runs tools for seconds: it works on a copy, stored when complete.
    DeviceInfo working;
    working.serial = serial;
    const DfuResult result = evaluateConnectedDevice(tool, workFiles, working, runOptions());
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
    // The device judged a while ago may have been swapped for another with the same serial:
    // its identity is read again right before the write, which runs only if it is the same.
    if (const std::optional<DownloadFailure> failure = confirmIdentity()) {
        if (stopRequested())
            return State::Leave; // cut short by the stop: says nothing about the device
        if (*failure == DownloadFailure::deviceAbsent)
            qInfo() << "Device" << currentSerial << "is gone: nothing written";
        else
            qInfo() << "Device" << currentSerial << "is not the device judged: nothing written, judging it afresh";
        emit sig_FwDownloadFailed(*failure);
        emit sig_FwDownloaded();
        return State::A0;
    }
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
    DfuRunOptions options = runOptions();
    options.limitMs = downloadSilenceMs;
    // Never cut by a stop request: only the user's choice ends a write, or its silence.
    options.shouldEnd = [this] {
        QMutexLocker locker(&m_lock);
        return m_abortWrite;
    };
    int writtenPercent = -1; // as far as the tool reported the download
    options.onOutput = progressReporter(parser, &writtenPercent);
    const DfuResult result = downloadFirmware(tool, imagePath, currentSerial, options);
    reportProgress(parser.finish(), &writtenPercent);
    {
        QMutexLocker locker(&m_lock);
        m_writing = false;
    }

    // dfu-util 0.11 may end with an error after the last block of a download with :leave
    // ("Error during download get_status") as the device resets: every byte was written
    // then, and the read-back decides, as after any complete write.
    const bool everyByteWritten = writtenPercent >= 100 && !result.ended;
    if (result.exitCode != 0 && everyByteWritten)
        qInfo() << "The tool ended with" << result.exitCode
                << "after reporting the whole image written: the read-back decides";

    State next = State::A0;
    if (result.exitCode == 0 || everyByteWritten) {
        // The device leaves DFU mode to start its new firmware; look for it closely.
        m_returnWindow.setRemainingTime(returnWindowMs);
    } else if (result.ended) {
        // A device whose write was ended (silent, or cut by the user) is left alone until it
        // is replugged.
        bool cut = false;
        {
            QMutexLocker locker(&m_lock);
            cut = m_abortWrite;
        }
        emit sig_FwDownloadFailed(cut ? DownloadFailure::cutOff : DownloadFailure::noAnswer);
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
    // A read that could not be done says nothing about the firmware: it is tried once more
    // as a read, never answered with another write.
    ReadBack readBack;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        DfuProgressParser parser;
        DfuRunOptions options = runOptions();
        options.onOutput = progressReporter(parser);
        readBack = readBackAndCompare(tool, imagePath, workFiles.readBack, currentSerial, options);
        reportProgress(parser.finish());
        if (readBack.outcome != ReadBack::Outcome::notRead)
            break;
        if (stopRequested())
            return State::Leave; // cut short by the stop: no verdict
        QString serial;
        if (!(listOneDevice(&serial) && serial == currentSerial)) {
            // Not a verdict on the firmware: the device went away during the read-back.
            qDebug() << "Read-back failed: device" << currentSerial << "is gone";
            return State::A0;
        }
        qInfo() << "Read-back of device" << currentSerial << "could not be done (" << int(readBack.failure) << ")"
                << (attempt == 1 ? "- reading again" : "- giving up");
    }
    switch (readBack.outcome) {
    case ReadBack::Outcome::matches:
        qDebug() << "Uploaded FW matches";
        emit sig_FwUploadedMatches();
        break;
    case ReadBack::Outcome::differs:
        qDebug() << "Uploaded FW does not match";
        emit sig_FwUploadedDiffers();
        break;
    case ReadBack::Outcome::notRead:
        emit sig_FwCheckFailed(readBack.failure);
        break;
    }
    return State::A2;
}

SM_A::State SM_A::enterA7()
{
    emit sig_A7_entered();
    emit sig_scanning();
    // An unusable device is ignored until it is pulled out or replaced, or the program stops;
    // one that another program handles is taken up once that program lets it go.
    for (;;) {
        if (!pause(connectedPollMs))
            return State::Leave;
        QString serial;
        if (!listOneDevice(&serial) || serial != currentSerial)
            return stopRequested() ? State::Leave : State::A0;
        if (m_waitingForLock && lockDevice(serial)) {
            m_waitingForLock = false;
            currentSerial.clear(); // judged afresh, as a device just plugged in
            return State::A2;
        }
    }
}
