#include "sm_a.h"

#include "device/busscanner.h"
#include "device/discovery.h"
#include "device/evaluation.h"
#include "device/transfers.h"

#include "base/filedigest.h"

#include <QDebug>
#include <QMutexLocker>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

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
}

SM_A::~SM_A()
{
    requestStop();
    qDebug() << "Waiting for the device worker to end";
    wait();
    setKeepAwakeDescriptor(-1);
}

bool SM_A::keepsAwake() const
{
    QMutexLocker locker(&m_mutex);
    return m_keepAwake >= 0;
}

void SM_A::setKeepAwakeDescriptor(int descriptor)
{
#ifdef Q_OS_UNIX
    // Copies close on exec: only a write's tool is handed one (DfuRunOptions).
    const int copy = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    QMutexLocker locker(&m_mutex);
    if (m_keepAwake >= 0)
        ::close(m_keepAwake);
    m_keepAwake = copy;
#else
    Q_UNUSED(descriptor)
#endif
}

void SM_A::setRequest(WorkerRequest request, const QString &serial)
{
    QMutexLocker locker(&m_mutex);
    m_request = qint32(request);
    m_requestSerial = request == WorkerRequest::none ? QString() : serial;
    m_wake.wakeAll();
}

WorkerRequest SM_A::request() const
{
    QMutexLocker locker(&m_mutex);
    return WorkerRequest(m_request);
}

QString SM_A::requestSerial() const
{
    QMutexLocker locker(&m_mutex);
    return m_requestSerial;
}

void SM_A::requestStop()
{
    QMutexLocker locker(&m_mutex);
    m_stop = true;
    m_wake.wakeAll();
}

void SM_A::resetStop()
{
    QMutexLocker locker(&m_mutex);
    m_stop = false;
}

bool SM_A::stopRequested() const
{
    QMutexLocker locker(&m_mutex);
    return m_stop;
}

DeviceInfo SM_A::deviceInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_deviceInfo;
}

QString SM_A::devicePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_devicePath;
}

QString SM_A::writtenPath() const
{
    QMutexLocker locker(&m_mutex);
    return m_writtenPath;
}

void SM_A::onListing(const BusListing &listing)
{
    QMutexLocker locker(&m_mutex);
    m_listing = listing;
    if (m_follower.isFollowing() && listing.listed) {
        QStringList paths;
        for (const DfuBootloader &bootloader : listing.bus.bootloaders) {
            if (bootloader.serial == m_follower.serial())
                paths << bootloader.path;
        }
        m_follower.observe(paths, m_clock.elapsed());
    }
    m_wake.wakeAll();
}

bool SM_A::takeListing(BusListing *listing, bool fresh)
{
    // Fresh: from a list run that started after this call, so it shows the bus as it is now.
    const quint64 startedBefore = fresh && m_activeScanner ? m_activeScanner->runsStarted() : 0;
    QMutexLocker locker(&m_mutex);
    // The wait releases the lock: the scanner hands on listings meanwhile.
    while (!m_stop && (m_listing.sequence == 0 || (fresh && m_listing.run <= startedBefore)))
        m_wake.wait(&m_mutex, 1000);
    if (m_stop)
        return false;
    *listing = m_listing;
    return true;
}

void SM_A::reportAmbiguous()
{
    {
        QMutexLocker locker(&m_mutex);
        m_follower.stop();
        m_devicePath.clear();
    }
    qWarning() << "Another bootloader with the serial" << currentSerial
               << "was attached while that device was written or checked: neither is used";
    emit sig_SerialAmbiguous();
}

QVector<WorkerToolRun> SM_A::plannedRuns(Plan plan, const DeviceWorkFiles &files, const QString &imagePath,
                                         int imageBytes)
{
    const QVector<WorkerToolRun> identify{{DfuCommand::upload_OTP, otpReadArguments(files.otp)},
                                          {DfuCommand::upload_FW_info, fwInfoReadArguments(files.fwInfo)}};
    const WorkerToolRun readBack{DfuCommand::upload_FW, readBackArguments(files.readBack, imageBytes)};
    QVector<WorkerToolRun> runs = identify;
    if (plan == Plan::upgrade) {
        runs += identify; // read again right before the write, which runs only if they are what was judged
        runs.append({DfuCommand::download_FW, downloadArguments(imagePath)});
        runs += identify; // after its restart, on the port it was written on
        runs.append(readBack);
    } else if (plan == Plan::verify) {
        runs.append(readBack);
    }
    return runs;
}

bool SM_A::isTheDeviceWritten(const DeviceInfo &found) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_follower.isFollowing() || !m_follower.isWriteOver() || m_follower.serial() != found.serial)
        return true;
    return found.otp == m_writtenIdentity;
}

QString SM_A::lockError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lockError;
}

bool SM_A::isWriting() const
{
    QMutexLocker locker(&m_mutex);
    return m_writing;
}

void SM_A::abortWrite()
{
    QMutexLocker locker(&m_mutex);
    m_abortWrite = true;
}

bool SM_A::forbidNewWrites()
{
    QMutexLocker locker(&m_mutex);
    m_noNewWrites = true;
    return !m_wroteOnce;
}

bool SM_A::pause(quint32 ms, bool wakeOnRequest)
{
    // The wait releases the lock while sleeping, so the flow's accessors never block on it.
    // Listings wake the thread too; they do not end the pause.
    QMutexLocker locker(&m_mutex);
    QDeadlineTimer until(ms);
    while (!m_stop && !(wakeOnRequest && m_request != qint32(WorkerRequest::none)) && !until.hasExpired())
        m_wake.wait(&m_mutex, until);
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

bool SM_A::listOneDevice(QString *serial, bool fresh)
{
    BusListing listing;
    if (!takeListing(&listing, fresh))
        return false;
    m_lookedAtBus = true;
    DeviceFollower::Where where = DeviceFollower::Where::notBack;
    QString backPath;
    bool followed = false;
    {
        QMutexLocker locker(&m_mutex);
        followed = m_follower.isFollowing() && m_follower.isWriteOver();
        where = m_follower.where();
        backPath = m_follower.backPath();
    }
    if (followed && where == DeviceFollower::Where::ambiguous) {
        reportAmbiguous();
        reportBusProblem(DfuBusProblem::multipleDevices);
        return false;
    }
    DfuDeviceList list = judgeListing(listing, m_boundSerial);
    // After its write the device counts only where it is back, never a namesake elsewhere.
    if (followed && list.error == 0 && list.path != backPath)
        list = DfuDeviceList();
    // Addressed by port too, a device whose port cannot be read is not used.
    const bool one = list.error == 0 && list.serials.size() == 1 && (!m_addressByPath || !list.path.isEmpty());
    // A device another program handles, or whose lock cannot be taken, stays reported as such
    // while it is attached.
    const bool stillWaiting = one && m_waitingForLock && list.serials.first() == currentSerial;
    reportBusProblem(one ? (stillWaiting ? m_lockProblem : DfuBusProblem::none) : list.problem);
    {
        QMutexLocker locker(&m_mutex);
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
    auto lock = std::make_unique<DeviceLock>(
        serial, m_lockFolder, tool.isSimulated() ? DeviceLock::Kind::simulated : DeviceLock::Kind::device);
    if (!lock->tryLock()) {
        m_lockProblem = lock->isBusy() ? DfuBusProblem::busy : DfuBusProblem::lockFailed;
        const QString error = lock->isBusy() ? QString() : lock->errorString();
        const QString what = lock->isBusy() ? QStringLiteral("busy") : error;
        // Tried again on every poll while the device waits: said once, and again on a change.
        if (serial != m_loggedLockSerial || what != m_loggedLockError) {
            if (lock->isBusy())
                qInfo() << "Device" << serial << "is being handled by another program: left alone";
            else
                qWarning().noquote() << "Cannot lock device" << serial << "-" << error << "- left alone";
        }
        m_loggedLockSerial = serial;
        m_loggedLockError = what;
        QMutexLocker locker(&m_mutex);
        m_lockError = error;
        return false;
    }
    if (serial == m_loggedLockSerial)
        qInfo() << "Device" << serial << "is free again: judging it afresh";
    m_loggedLockSerial.clear();
    m_loggedLockError.clear();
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
    const bool same = now.valid == judged.valid && now.otp == judged.otp && now.fw.toString() == judged.fw.toString()
        && now.FW_revision == judged.FW_revision;
    if (!same)
        return DownloadFailure::identityChanged;
    return std::nullopt;
}

void SM_A::run()
{
    m_clock.start();
    // One look at the bus for every worker of the program; alone, a look of its own.
    std::unique_ptr<BusScanner> ownScanner;
    BusScanner *scanner = m_scanner;
    if (!scanner) {
        ownScanner = std::make_unique<BusScanner>(tool, int(noDevicePollMs));
        ownScanner->setFastPeriod(int(qMin(returnPollMs, noDevicePollMs)));
        scanner = ownScanner.get();
    }
    m_activeScanner = scanner;
    const int subscription = scanner->subscribe([this](const BusListing &listing) { onListing(listing); });
    const BusListing latest = scanner->latest();
    {
        QMutexLocker locker(&m_mutex);
        if (latest.sequence > m_listing.sequence)
            m_listing = latest;
    }
    // A scanner handed in starts with its first follower.
    if (!scanner->isRunning())
        scanner->start();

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
    scanner->unsubscribe(subscription);
    m_activeScanner = nullptr;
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
        QMutexLocker locker(&m_mutex);
        m_deviceInfo = DeviceInfo();
        m_request = qint32(WorkerRequest::none);
        m_requestSerial.clear();
    }
    emit sig_NoDevConn();
    // The next listing paces the loop: the scanner lists faster while a device restarts.
    // The first look takes the listing there is: had the scanner just begun one, waiting
    // for a newer one would cost a whole period (5 s where udev is followed) at start-up.
    BusListing next;
    if (!takeListing(&next, m_lookedAtBus))
        return State::Leave;
    return State::A2;
}

SM_A::State SM_A::enterA2()
{
    emit sig_A2_entered();
    emit sig_scanning();
    QString serial;
    if (!listOneDevice(&serial, false))
        return stopRequested() ? State::Leave : State::A0;
    if (serial == currentSerial)
        return State::A4;

    currentSerial = serial;
    {
        // Another device than the one followed since its write: that story is over.
        QMutexLocker locker(&m_mutex);
        if (m_follower.isFollowing() && m_follower.serial() != serial)
            m_follower.stop();
        m_readBackSha256.clear(); // nothing of the previous device is inherited
    }
    if (!lockDevice(serial)) {
        // Judged and written by another program meanwhile, or its lock cannot be taken at all:
        // nothing is read or written here.
        m_waitingForLock = true;
        m_returnWindow = QDeadlineTimer();
        reportBusProblem(m_lockProblem);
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
    if (result.exitCode == 0 && !isTheDeviceWritten(working)) {
        // Its serial came back, but not the device written: no verdict on either, and it is
        // left alone until it is pulled.
        {
            QMutexLocker locker(&m_mutex);
            m_follower.stop();
            m_devicePath.clear();
        }
        qWarning() << "The bootloader with the serial" << serial
                   << "found after the write has another identity block than the device written: another device, "
                      "left alone";
        emit sig_SerialAmbiguous();
        return State::A7;
    }
    {
        QMutexLocker locker(&m_mutex);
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
    QMutexLocker locker(&m_mutex);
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
    locker.unlock();
    // Its lock was given up at its verdict: another program may have taken the device since.
    if (!lockDevice(serial)) {
        qInfo() << "Request" << int(request) << "for device" << serial << "dropped: its lock cannot be taken again";
        currentSerial.clear(); // judged afresh, as a device just plugged in
        return State::A0;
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
    if (!verifyImage()) {
        // The image in the working folder is not the carried one: nothing is written, and
        // the device is left alone until it is replugged.
        emit sig_FwDownloadFailed(DownloadFailure::imageChanged);
        emit sig_FwDownloaded();
        return State::A7;
    }
    {
        // Decided under the lock that requestStop takes: either the stop comes first and no
        // write starts, or the write is under way and the stopper sees it.
        QMutexLocker locker(&m_mutex);
        if (m_stop)
            return State::Leave;
        if (m_noNewWrites) {
            qInfo() << "The program is ending: nothing is written to device" << currentSerial;
            return State::A7;
        }
        m_writing = true;
        m_wroteOnce = true;
        m_abortWrite = false;
        // From here to its check the device is followed on the bus, port by port.
        m_writtenPath = m_devicePath;
        m_writtenIdentity = m_deviceInfo.otp;
        m_follower.writeBegan(currentSerial, m_devicePath);
        m_readBackSha256.clear();
    }
    emit sig_A5_entered();
    emit sig_FwDownloading();
    DfuProgressParser parser;
    DfuRunOptions options = runOptions();
    options.limitMs = downloadSilenceMs;
    // Never cut by a stop request: only the user's choice ends a write, or its silence.
    options.shouldEnd = [this] {
        QMutexLocker locker(&m_mutex);
        return m_abortWrite;
    };
    int writtenPercent = -1; // as far as the tool reported the download
    options.onOutput = progressReporter(parser, &writtenPercent);
    // The tool holds the device's lock with the worker: were the program killed, the device
    // stays locked until the write has ended.
    options.inheritedDescriptor = m_deviceLock ? m_deviceLock->descriptor() : -1;
#ifdef Q_OS_UNIX
    {
        // A copy for this write, so that letting the inhibitor go meanwhile closes nothing the
        // tool is being handed.
        QMutexLocker locker(&m_mutex);
        options.keepAwakeDescriptor = m_keepAwake >= 0 ? ::fcntl(m_keepAwake, F_DUPFD_CLOEXEC, 0) : -1;
    }
#endif
    const DfuResult result = downloadFirmware(tool, imagePath, currentSerial, options);
#ifdef Q_OS_UNIX
    if (options.keepAwakeDescriptor >= 0)
        ::close(options.keepAwakeDescriptor);
#endif
    reportProgress(parser.finish(), &writtenPercent);
    {
        QMutexLocker locker(&m_mutex);
        m_writing = false;
        m_follower.writeEnded(m_clock.elapsed());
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
        if (m_activeScanner)
            m_activeScanner->hurry(int(returnWindowMs));
    } else if (result.ended) {
        // A device whose write was ended (silent, or cut by the user) is left alone until it
        // is replugged.
        bool cut = false;
        {
            QMutexLocker locker(&m_mutex);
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
    // After a write of this device: the bytes checked right before it; else checked now.
    if (m_verifiedImage.isEmpty() && !verifyImage()) {
        emit sig_FwCheckFailed(CheckFailure::readFailed);
        return State::A2;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        DfuProgressParser parser;
        DfuRunOptions options = runOptions();
        options.onOutput = progressReporter(parser);
        readBack = readBackAndCompare(tool, m_verifiedImage, workFiles.readBack, currentSerial, options);
        reportProgress(parser.finish());
        if (readBack.outcome != ReadBack::Outcome::notRead)
            break;
        if (stopRequested())
            return State::Leave; // cut short by the stop: no verdict
        QString serial;
        if (!(listOneDevice(&serial, true) && serial == currentSerial)) {
            // Not a verdict on the firmware: the device went away during the read-back.
            qDebug() << "Read-back failed: device" << currentSerial << "is gone";
            return State::A0;
        }
        qInfo() << "Read-back of device" << currentSerial << "could not be done (" << int(readBack.failure) << ")"
                << (attempt == 1 ? "- reading again" : "- giving up");
    }
    {
        // Followed since its write: a namesake that came meanwhile leaves no verdict at all,
        // since what was read may not be the device written.
        QMutexLocker locker(&m_mutex);
        const bool ambiguous = m_follower.where() == DeviceFollower::Where::ambiguous;
        if (!ambiguous)
            m_follower.stop();
        locker.unlock();
        if (ambiguous) {
            reportAmbiguous();
            return State::A0;
        }
    }
    if (readBack.outcome != ReadBack::Outcome::notRead) {
        QMutexLocker locker(&m_mutex);
        m_readBackSha256 = readBack.sha256;
    }
    switch (readBack.outcome) {
    case ReadBack::Outcome::matches:
        qDebug() << "The read-back matches the carried firmware";
        // Its verdict is reached and nothing more is done to it: another program waiting for
        // it may judge it now (a request taken later locks it again first).
        releaseDevice();
        emit sig_FwUploadedMatches();
        break;
    case ReadBack::Outcome::differs:
        qDebug() << "The read-back differs from the carried firmware";
        emit sig_FwUploadedDiffers();
        break;
    case ReadBack::Outcome::notRead:
        emit sig_FwCheckFailed(readBack.failure);
        break;
    }
    return State::A2;
}

bool SM_A::verifyImage()
{
    // Far above any flash this program serves; a larger file is not its image.
    constexpr qint64 maxImageBytes = 64 * 1024 * 1024;
    QByteArray bytes;
    QString error;
    m_verifiedImage.clear();
    if (!readWholeFile(imagePath, maxImageBytes, &bytes, &error)) {
        qWarning().noquote() << "Refusing to write: the firmware image" << error;
        return false;
    }
    const QString digest = sha256Hex(bytes);
    if (!m_imageFingerprint.isEmpty() && digest != m_imageFingerprint) {
        qWarning().noquote() << "Refusing to write: the firmware image" << imagePath
                             << "is not the carried one (SHA-256" << digest << "instead of" << m_imageFingerprint
                             << ")";
        return false;
    }
    m_verifiedImage = bytes;
    return true;
}

QString SM_A::readBackSha256() const
{
    QMutexLocker locker(&m_mutex);
    return m_readBackSha256;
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
        if (!listOneDevice(&serial, true) || serial != currentSerial)
            return stopRequested() ? State::Leave : State::A0;
        if (m_waitingForLock && lockDevice(serial)) {
            m_waitingForLock = false;
            currentSerial.clear(); // judged afresh, as a device just plugged in
            return State::A2;
        }
    }
}
