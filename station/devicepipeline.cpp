/*
 * Takes one device from its discovery to a single final record by translating the signals of a
 * worker thread and the state changes of a flow into station records. start() builds the session,
 * wires connectWorker() and connectFlow(), and only then lets it run. From there a judgement
 * passes through onJudged(), an upgrade or repair through askForWrite(), and the result of a
 * read-back through onVerified() and settle(). All endings meet in finish() or finishListing(),
 * which set m_finished, stop the worker and emit sig_Finished. m_wrote decides how most later news
 * is read: before a write a problem refuses the device or lets it go, after one it counts as a
 * failed write.
 */
#include "devicepipeline.h"

#include "base/tooltext.h"
#include "device/busscanner.h"
#include "device/dfuutil.h"
#include "device/evaluation.h"
#include "device/transfers.h"
#include "flow/devicesession.h"
#include "flow/sm_b.h"
#include "info/productinfo.h"
#include "worker/sm_a.h"

#include <QDebug>
#include <QDir>
#include <QJsonObject>

namespace {

// What is kept of a tool's error message in a record.
constexpr int maxDetailLength = 300;

QString phaseName(DfuPhase phase)
{
    switch (phase) {
    case DfuPhase::erase:
        return QStringLiteral("erase");
    case DfuPhase::download:
        return QStringLiteral("download");
    case DfuPhase::upload:
        return QStringLiteral("upload");
    }
    // Reached only by a value that none of the cases names; the record's phase is then empty.
    return QString();
}

// The tool's reason: its last "dfu-util: ..." line, else its last non-empty line.
QString toolReason(const QString &output)
{
    // Only zero-length lines are skipped here; a line of blanks stays in the list, which is why
    // the trimmed text is tested again below.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString reason;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        // The prefix is ten characters long, hence mid(10). Each further prefixed line replaces
        // the reason found before it, so of "dfu-util: A" and "dfu-util: B" the result is "B".
        if (trimmed.startsWith(QLatin1String("dfu-util: ")))
            reason = trimmed.mid(10);
        else if (reason.isEmpty() && !trimmed.isEmpty())
            reason = trimmed;
    }
    if (reason.isEmpty() && !lines.isEmpty())
        reason = lines.last().trimmed();
    return printableText(reason.left(maxDetailLength));
}

// The words for a phase in a progress event's detail.
QString phaseWords(DfuPhase phase)
{
    switch (phase) {
    case DfuPhase::erase:
        return QStringLiteral("erasing:");
    case DfuPhase::download:
        return QStringLiteral("writing:");
    case DfuPhase::upload:
        return QStringLiteral("reading back:");
    }
    return QString();
}

// Shared by the two places that reach this verdict after a write: the worker's sig_SerialAmbiguous
// and the return timer when m_ambiguous is set.
QString ambiguousAfterWriteDetail()
{
    return QStringLiteral("another bootloader with the same serial was attached while it was written or checked: the "
                          "written device cannot be told apart, so it is not checked and the other is not touched");
}

// Milliseconds between two clock marks, where -1 stands for a step that was not reached.
// span(1200, 4700) is 3500; span(-1, 500) and span(1200, -1) are both 0, so a missing step never
// yields a negative duration.
qint64 span(qint64 from, qint64 to)
{
    return from >= 0 && to >= from ? to - from : 0;
}

} // namespace

// Only stores its inputs and prepares the timers; the session is made in start(), so a pipeline
// waiting for its turn has no worker. The clock is a copy of one already running, so all marks
// count from when the device was found.
DevicePipeline::DevicePipeline(const DfuUtil &tool, BusScanner &scanner, const QString &serial, const QString &path,
                               const QString &workFolder, const PipelineSettings &settings, QElapsedTimer foundClock,
                               QObject *parent)
    : QObject(parent)
    , m_tool(tool)
    , m_scanner(scanner)
    , m_serial(serial)
    , m_foundPath(path)
    , m_path(path)
    , m_workFolder(workFolder)
    , m_settings(settings)
    , m_clock(foundClock)
{
    m_goneTimer.setSingleShot(true);
    m_returnTimer.setSingleShot(true);
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        if (m_settling)
            finish(m_settleVerdict, QString(), QString());
    });
    connect(&m_goneTimer, &QTimer::timeout, this, &DevicePipeline::onGone);
    // The most telling cause is tried first: without the tool nobody could have seen the device
    // return, and with a second bearer of the serial its absence proves little. The seconds come
    // from an integer division, so 30000 ms reads as "30 s".
    connect(&m_returnTimer, &QTimer::timeout, this, [this] {
        if (m_toolUnavailable)
            finish(QStringLiteral("failed"), QStringLiteral("tool-unavailable"),
                   QStringLiteral("the device tool could not be run"));
        else if (m_ambiguous)
            finish(QStringLiteral("failed"), QStringLiteral("ambiguous-serial"), ambiguousAfterWriteDetail());
        else
            finish(QStringLiteral("failed"), QStringLiteral("not-back"),
                   withWriteFailure(QStringLiteral("did not come back within %1 s after its write")
                                        .arg(m_settings.returnTimeoutMs / 1000)));
    });
}

// Blocks until the worker's thread has ended, so deleting the pipeline before sig_Ended can hold
// up the calling thread.
DevicePipeline::~DevicePipeline()
{
    // Its reads are no use once it has its verdict: a station that serves devices for a
    // shift keeps on disk only those in progress.
    if (m_session)
        m_session->worker()->wait();
    // Must come after the wait, as the worker reads into this folder. A pipeline that was never
    // started removes its folder here too.
    QDir(m_workFolder).removeRecursively();
}

// Prefers the port the worker knows. While the worker names none, or before start(), the last
// known port stands, so records do not lose their path.
QString DevicePipeline::currentPath() const
{
    if (m_session) {
        const QString path = m_session->worker()->devicePath();
        if (!path.isEmpty())
            return path;
    }
    return m_path;
}

// Takes the port from m_path as it is now, so a handler that may have learned a new port updates
// m_path before it calls this.
StationRecord DevicePipeline::event(const QString &name, const QString &detail) const
{
    return stationEvent(m_serial, m_path, name, detail);
}

// Gives for instance "did not come back within 30 s after its write (the tool reported an error
// during the write)"; without a noted failure the detail is returned unchanged.
QString DevicePipeline::withWriteFailure(const QString &detail) const
{
    return m_writeFailure.isEmpty() ? detail : detail + QStringLiteral(" (") + m_writeFailure + QLatin1Char(')');
}

void DevicePipeline::start()
{
    // A second call does nothing, and neither does one after cancelWaiting() has already given the
    // verdict.
    if (m_session || m_finished)
        return;
    // Ends the "waiting" duration and begins "identify".
    m_startMs = m_clock.elapsed();

    DeviceSessionSettings session;
    session.imagePath = m_settings.imagePath;
    session.imageSha256 = m_settings.imageSha256;
    session.desiredType = m_settings.desiredType;
    session.desiredRevision = m_settings.desiredRevision;
    session.boundSerial = m_serial;
    session.addressByPath = true;
    // One program per device: a device another program (a window, another station) holds
    // is left alone.
    session.lockFolder = m_settings.lockFolder;
    session.noDevicePollMs = m_settings.noDevicePollMs;
    session.connectedPollMs = m_settings.connectedPollMs;
    session.returnPollMs = m_settings.returnPollMs;
    session.returnTimeoutMs = m_settings.returnTimeoutMs;
    session.returnElsewhereAllowed = m_settings.returnElsewhereAllowed;
    m_session = std::make_unique<DeviceSession>(m_tool, m_scanner, m_workFolder, session);
    connectWorker();
    connectFlow();
    // Queued, so sig_Ended is emitted from the event loop of this object's thread and not from the
    // worker's. When finish() is what ends the worker, sig_Finished therefore comes before
    // sig_Ended.
    connect(m_session->worker(), &QThread::finished, this, &DevicePipeline::sig_Ended, Qt::QueuedConnection);
    // Counts from here and not from the discovery, so time spent waiting for a turn does not use
    // up the device's time to be seen.
    m_goneTimer.start(m_settings.goneTimeoutMs);
    m_session->start();
    emit sig_Event(
        event(QStringLiteral("identifying"), QStringLiteral("reading its identity block and firmware header")));
}

void DevicePipeline::connectWorker()
{
    SM_A *worker = m_session->worker();
    // The worker's thread emits these; they arrive queued, in the order they were sent.
    connect(worker, &SM_A::sig_readingInfo, this, [this] {
        // The worker is reading the device, so it is on the bus and the wait for it is over.
        m_goneTimer.stop();
        m_path = currentPath();
        // True only for the first reading after a write: the first identification comes with
        // m_wrote still false, and m_backMs, once set, keeps "back" from being reported again.
        if (m_wrote && m_backMs < 0) {
            m_returnTimer.stop();
            m_backMs = m_clock.elapsed();
            emit sig_Event(event(QStringLiteral("back"), QStringLiteral("on %1").arg(m_path)));
        }
    });
    connect(worker, &SM_A::sig_DeviceError, this, [this](const QString &message) {
        const QString detail = QStringLiteral("could not be read: ") + toolReason(message);
        // The two kinds of run end in different records: a judge-only run gives a listing with
        // plan "none", the others a device verdict. The same choice recurs in the handlers below.
        if (m_settings.judgeOnly)
            finishListing(QStringLiteral("none"), QStringLiteral("read-failed"), detail);
        else
            finish(QStringLiteral("failed"), QStringLiteral("read-failed"), detail);
    });
    connect(worker, &SM_A::sig_FwDownloading, this, [this] {
        // Nothing ever clears this flag. From here on isCommitted() stays true, interrupt() lets
        // the device go on, and the flow's states are read as the outcome of the write.
        m_wrote = true;
        m_writeStartMs = m_clock.elapsed();
        m_path = currentPath();
        QString writtenPath = m_session->worker()->writtenPath();
        if (writtenPath.isEmpty())
            writtenPath = m_path;
        emit sig_Event(event(QStringLiteral("writing"), QStringLiteral("writing the firmware on %1").arg(writtenPath)));
    });
    connect(worker, &SM_A::sig_Progress, this, [this](DfuPhase phase, int percent) {
        const int index = int(phase);
        // Keeps the index within the three entries of m_lastQuarter.
        if (index < 0 || index > 2)
            return;
        // Whole quarters from 0 to 4: 49 gives 1 and is reported as 25 %, 100 gives 4. Values
        // outside 0 to 100 are clamped first.
        const int quarter = qBound(0, percent, 100) / 25;
        // At most one event for a run of equal quarters, and none below 25 %. A jump from 10 to 80
        // skips the steps between and reports 75 % alone.
        if (quarter == m_lastQuarter[index] || quarter == 0)
            return;
        m_lastQuarter[index] = quarter;
        StationRecord record =
            event(QStringLiteral("progress"), QStringLiteral("%1 %2% done").arg(phaseWords(phase)).arg(quarter * 25));
        record.set(QStringLiteral("phase"), phaseName(phase)).set(QStringLiteral("percent"), quarter * 25);
        emit sig_Event(record);
    });
    connect(worker, &SM_A::sig_FwDownloadFailed, this, &DevicePipeline::onWriteFailed);
    connect(worker, &SM_A::sig_SerialAmbiguous, this, [this] {
        m_ambiguous = true;
        finish(QStringLiteral("failed"), QStringLiteral("ambiguous-serial"), ambiguousAfterWriteDetail());
    });
    connect(worker, &SM_A::sig_FwDownloaded, this, [this] {
        // Also reported when the write never began (the device was not the one judged).
        if (m_finished || !m_wrote)
            return;
        m_writeEndMs = m_clock.elapsed();
        // Forgets the progress reported so far, so that the read-back after the write reports its
        // quarters anew even if the flash was already read back before it.
        for (int &quarter : m_lastQuarter)
            quarter = -1;
        // With a failure noted, onWriteFailed() has already sent "write_failed". The wait for the
        // device's return begins in both cases.
        if (m_writeFailure.isEmpty())
            emit sig_Event(event(QStringLiteral("written"), QStringLiteral("firmware written; the device restarts")));
        // Found again by its serial, on whatever port; the read-back decides.
        m_returnTimer.start(m_settings.returnTimeoutMs);
    });
    connect(worker, &SM_A::sig_BusProblem, this, [this](DfuBusProblem problem) {
        // Overwritten by each reported problem, so it tells whether the latest one was a missing
        // tool. onGone() and the return timer choose their reason by it.
        m_toolUnavailable = problem == DfuBusProblem::toolUnavailable;
        // Counts only before a write: once m_wrote is set, a lock that cannot be taken gives no
        // verdict here.
        if (problem == DfuBusProblem::lockFailed && !m_finished && !m_wrote) {
            // Nobody else holds it, but it cannot be locked: what is wrong, and where.
            const QString detail = QStringLiteral("its lock cannot be taken: ") + m_session->worker()->lockError();
            if (m_settings.judgeOnly)
                finishListing(QStringLiteral("none"), QStringLiteral("lock-failed"), detail);
            else
                finish(QStringLiteral("refused"), QStringLiteral("lock-failed"), detail);
            return;
        }
        // Other problems give no verdict by themselves; if they last, the gone or return timer
        // ends the pipeline.
        if (problem != DfuBusProblem::busy || m_finished)
            return;
        // Its lock is held elsewhere: the worker read nothing and leaves it alone.
        const QString detail = QStringLiteral("another program is handling this device");
        if (m_settings.judgeOnly)
            finishListing(QStringLiteral("none"), QStringLiteral("busy"), detail);
        else if (!m_wrote)
            finish(QStringLiteral("refused"), QStringLiteral("busy"), detail);
    });
}

void DevicePipeline::connectFlow()
{
    SM_B *flow = m_session->flow();
    // Connected after the flow's own entry actions, so they run after them.
    connect(flow->B1, &QState::entered, this, [this] {
        // After the verdict the timer must not be armed again, since stopWorker() has already
        // stopped it.
        if (m_finished)
            return;
        // Nothing written: a request made for the device died with it.
        if (!m_wrote)
            m_committed = false;
        // The timer was stopped when the device was read and judged. Armed anew, it gives a judged
        // but unwritten device goneTimeoutMs to be read again before onGone() ends it as removed.
        if (m_judged && !m_wrote)
            m_goneTimer.start(m_settings.goneTimeoutMs);
    });
    // A state machine leaves the old state before it enters the next, so m_from, m_product and
    // m_productListed are filled before the entry handlers below use them.
    connect(flow->B1, &QState::exited, this, &DevicePipeline::readDeviceIdentity);
    connect(flow->B2, &QState::entered, this, [this] {
        if (m_wrote) {
            // Back from its write with another revision than the carried one.
            finish(QStringLiteral("failed"), QStringLiteral("write-failed"),
                   withWriteFailure(QStringLiteral("after its write it still reports firmware %1")
                                        .arg(m_session->flow()->connectedDevice().FW_revision)));
            return;
        }
        onJudged(QStringLiteral("upgrade"), QString(),
                 QStringLiteral("runs firmware %1: it is upgraded to %2").arg(m_from, m_settings.desiredRevision));
        // In a judge-only run onJudged() has already finished the pipeline with its listing, so
        // this test is what keeps such a run from writing.
        if (!m_finished)
            askForWrite();
    });
    // From here interrupt() can no longer simply end the pipeline; it first asks the worker
    // whether a write can still be held back.
    connect(flow->B3, &QState::entered, this, [this] { m_committed = true; });
    connect(flow->B4, &QState::entered, this, [this] {
        // Skipped for the check that follows a write, and for a device already judged. In a
        // judge-only run onJudged() finishes the pipeline, and the next test then keeps
        // "verifying" from being reported.
        if (!m_wrote && !m_judged)
            onJudged(QStringLiteral("verify"), QString(),
                     QStringLiteral("runs the carried firmware %1: its flash is read back and compared").arg(m_from));
        if (m_finished)
            return;
        m_verifyStartMs = m_clock.elapsed();
        emit sig_Event(event(QStringLiteral("verifying"), QStringLiteral("reading the flash back and comparing")));
    });
    // A check that could not be done says nothing about the flash, so it gets a reason of its own,
    // apart from "readback-differs". The detail tells whether the device had been written by then.
    connect(flow, &SM_B::sig_CheckFailed, this, [this](CheckFailure failure) {
        m_verifyEndMs = m_clock.elapsed();
        const QString what = m_wrote ? QStringLiteral("the firmware was written, but the check could not be done: ")
                                     : QStringLiteral("the check could not be done: ");
        finish(QStringLiteral("failed"), QStringLiteral("check-failed"), what + checkFailureWords(failure));
    });
    connect(flow->B6, &QState::entered, this, [this] { onVerified(true); });
    connect(flow->B7, &QState::entered, this, [this] { onVerified(false); });
    connect(flow->B8, &QState::entered, this, [this] {
        // Set by readDeviceIdentity(); separates a listed product that is not the carried one from
        // a code the catalogue does not name.
        const bool known = m_productListed;
        const QString carried = ProductInfo(m_settings.desiredType).model_name();
        if (m_wrote) {
            finish(QStringLiteral("failed"), QStringLiteral("write-failed"),
                   QStringLiteral("after its write its identity block names another product"));
            return;
        }
        if (known)
            onJudged(QStringLiteral("none"), QStringLiteral("other-product"),
                     QStringLiteral("another product (%1); the firmware is for the %2").arg(m_product, carried));
        else
            onJudged(QStringLiteral("none"), QStringLiteral("unidentified"),
                     QStringLiteral("cannot be identified: its identity block names no listed product"));
    });
    connect(flow->B9, &QState::entered, this, [this] {
        if (m_wrote) {
            finish(QStringLiteral("failed"), QStringLiteral("write-failed"),
                   QStringLiteral("after its write its identity block is blank"));
            return;
        }
        // Plan "none" makes onJudged() end the pipeline: refused, or listed in a judge-only run.
        onJudged(QStringLiteral("none"), QStringLiteral("blank-identity"),
                 QStringLiteral("cannot be identified: its identity block is blank"));
    });
}

// Notes what the device was before the station touched it. Once it is judged or written the values
// stay, so "from" keeps the old revision after an upgrade; when onWriteFailed() clears m_judged,
// the next device read replaces them.
void DevicePipeline::readDeviceIdentity()
{
    if (m_judged || m_wrote)
        return;
    const DeviceInfo &device = m_session->flow()->connectedDevice();
    // What it runs is kept also for a device that is refused: an unlisted product keeps its
    // own code, and its firmware header's revision counts even if it names another product.
    const ProductInfo &product = device.otp.product;
    const bool listed = product_code_is_known(product.type);
    m_productListed = listed;
    // The condition groups as (listed or raw_type is 0). An unlisted device whose raw_type is 200
    // is recorded with 200; a listed one, or one with raw_type 0, with its type.
    m_productCode = listed || product.raw_type == 0 ? product.type : product.raw_type;
    m_product = device.otp.blank || !listed ? QString() : product.model_name();
    // The revision the flow reports goes first; the one in the firmware header fills in when that
    // is empty.
    m_from = printableText(!device.FW_revision.isEmpty() ? device.FW_revision : device.fw.revision);
}

// Records the judgement and acts on plan "none"; for "upgrade" and "verify" the caller goes on by
// itself. The "identified" event is sent once per judgement, so it can appear again after
// onWriteFailed() has cleared m_judged.
void DevicePipeline::onJudged(const QString &plan, const QString &reason, const QString &detail)
{
    if (m_finished)
        return;
    m_goneTimer.stop();
    if (!m_judged) {
        m_judged = true;
        m_judgedMs = m_clock.elapsed();
        StationRecord record = event(QStringLiteral("identified"), detail);
        record.set(QStringLiteral("product"), m_product)
            .set(QStringLiteral("product_code"), m_productCode)
            .set(QStringLiteral("revision"), m_from)
            .set(QStringLiteral("plan"), plan);
        if (plan == QLatin1String("upgrade"))
            record.set(QStringLiteral("to"), m_settings.desiredRevision);
        if (!reason.isEmpty())
            record.set(QStringLiteral("reason"), reason);
        if (!m_settings.judgeOnly)
            emit sig_Event(record);
    }
    // The listing carries the same judgement, so a judge-only run ends here for whatever plan and
    // sends no "identified" event.
    if (m_settings.judgeOnly) {
        finishListing(plan, reason, detail);
        return;
    }
    if (plan == QLatin1String("none"))
        finish(QStringLiteral("refused"), reason, detail);
}

void DevicePipeline::askForWrite()
{
    // Asked from the event loop, and only while the run is not ending: a write is never
    // started once a signal has asked the station to end.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested when the call runs, not when it was queued: interrupt() or a verdict may have
            // come in between. With this object as context, Qt drops the call if the pipeline is
            // destroyed first.
            if (m_stopping || m_finished || !m_session)
                return;
            m_session->flow()->do_download();
        },
        Qt::QueuedConnection);
}

// Four outcomes. A match is "upgraded" after a write and "up-to-date" without one. A difference
// after a write is a failure; without one it leads to a repair write, whose own read-back comes
// here again with m_wrote set, so a second difference ends the pipeline.
void DevicePipeline::onVerified(bool matches)
{
    if (m_finished)
        return;
    m_verifyEndMs = m_clock.elapsed();
    if (matches) {
        settle(m_wrote ? QStringLiteral("upgraded") : QStringLiteral("up-to-date"));
        return;
    }
    if (m_wrote) {
        // A write the tool gave up on is a failed write, whatever the flash then holds.
        finish(QStringLiteral("failed"),
               m_writeFailure.isEmpty() ? QStringLiteral("readback-differs") : QStringLiteral("write-failed"),
               withWriteFailure(QStringLiteral("the flash read back after the write differs from the carried image")));
        return;
    }
    // It reports the carried revision but its flash differs: written, as the window offers.
    emit sig_Event(
        event(QStringLiteral("repairing"), QStringLiteral("its flash differs from the carried image: writing it")));
    // The flow's handlers then run as for an upgrade, and the device ends as "upgraded" if the
    // next read-back matches.
    askForWrite();
}

void DevicePipeline::settle(const QString &verdict)
{
    if (m_settling || m_finished)
        return;
    m_path = currentPath();
    // Zero or less turns the watch off: the verdict is recorded at once.
    if (m_settings.settleMs <= 0) {
        finish(verdict, QString(), QString());
        return;
    }
    // The unit written may have been swapped for one with its serial while it was away (its
    // identity block copied too): were the unit written to come back now, the device checked
    // was not it. Listings come often meanwhile.
    m_settling = true;
    m_settleVerdict = verdict;
    // listedAt() compares each listing with this port for as long as the watch lasts.
    m_settlePath = m_path;
    // The scanner is asked to hurry for as long as the watch lasts; at a slower pace a second
    // device could appear and not be listed before the verdict.
    m_scanner.hurry(m_settings.settleMs);
    m_settleTimer.start(m_settings.settleMs);
}

// Replaces the good verdict that was waiting in m_settleVerdict. An empty path comes from
// ambiguous(), which knows no port, and reads as "the bus". The three values go in through one
// arg() call, so a percent sign in a port name cannot be taken for a placeholder.
void DevicePipeline::failAmbiguousAfterCheck(const QString &path)
{
    m_settling = false;
    m_settleTimer.stop();
    finish(QStringLiteral("failed"), QStringLiteral("ambiguous-serial"),
           QStringLiteral("another bootloader with the same serial appeared on %1 right after the check on %2: "
                          "the device checked may not be the one %3, so it is not counted as good")
               .arg(path.isEmpty() ? QStringLiteral("the bus") : path, m_settlePath,
                    m_wrote ? QStringLiteral("written") : QStringLiteral("found")));
}

void DevicePipeline::listedAt(const QString &path)
{
    if (m_finished || !m_settling)
        return;
    // A listing on the checked port is the device itself and changes nothing. Any other port fails
    // it, also when returnElsewhereAllowed is set.
    if (path != m_settlePath)
        failAmbiguousAfterCheck(path);
}

// Three ways out. "No answer" and a changed image end the pipeline at once. A device absent before
// the write, or no longer the one judged, is reported as "not_written" and handled further. The
// rest only note m_writeFailure and go on, so that the read-back or the return timer gives the
// verdict.
void DevicePipeline::onWriteFailed(DownloadFailure failure)
{
    if (m_finished)
        return;
    switch (failure) {
    case DownloadFailure::noAnswer:
        // The worker leaves a device that stopped answering alone until it is replugged.
        finish(QStringLiteral("failed"), QStringLiteral("no-answer"),
               QStringLiteral("the device stopped answering during the write; replug it and run again"));
        return;
    case DownloadFailure::deviceAbsent:
        if (!m_wrote) {
            // Gone before the write: nothing written; it is looked for as any removed device.
            emit sig_Event(
                event(QStringLiteral("not_written"), QStringLiteral("the device was gone before the write")));
            return;
        }
        m_writeFailure = QStringLiteral("the device was not on the bus when the write began");
        break;
    case DownloadFailure::identityChanged:
        // Read again right before the write, it was not the device judged: judged afresh.
        emit sig_Event(event(QStringLiteral("not_written"),
                             QStringLiteral("read again before the write, it was not the device judged: nothing "
                                            "written, judging it afresh")));
        // Lets readDeviceIdentity() and onJudged() run again, so the next device read gets its own
        // product, revision and plan.
        m_judged = false;
        return;
    case DownloadFailure::toolError:
        m_writeFailure = QStringLiteral("the tool reported an error during the write");
        break;
    case DownloadFailure::cutOff: // the station never cuts a write; told as it is all the same
        m_writeFailure = QStringLiteral("the write was cut off");
        break;
    case DownloadFailure::imageChanged:
        // Refused before the tool ran: the worker leaves the device alone, nothing is tried again.
        finish(QStringLiteral("failed"), QStringLiteral("write-failed"),
               QStringLiteral("the image to write is not the carried one (its SHA-256 differs): nothing written"));
        return;
    }
    emit sig_Event(event(QStringLiteral("write_failed"), m_writeFailure));
}

// The gone timer ran out. When the tool could not be run, missing listings say nothing about the
// device, so the tool is named as the reason instead of a removal.
void DevicePipeline::onGone()
{
    if (m_finished)
        return;
    const QString detail = m_toolUnavailable ? QStringLiteral("the device tool could not be run")
                                             : QStringLiteral("the device left the bus before it was written");
    const QString reason = m_toolUnavailable ? QStringLiteral("tool-unavailable") : QStringLiteral("removed");
    if (m_settings.judgeOnly)
        finishListing(QStringLiteral("none"), reason, detail);
    else
        finish(QStringLiteral("failed"), reason, detail);
}

bool DevicePipeline::interrupt()
{
    // Set first and never cleared, so a write already queued by askForWrite() is dropped when its
    // turn comes.
    m_stopping = true;
    if (m_finished)
        return true;
    if (m_settling) {
        // Checked already: its verdict stands.
        finish(m_settleVerdict, QString(), QString());
        return true;
    }
    // Asked to write but not yet writing: the worker is told to start no write, and says
    // whether one had begun all the same.
    if (m_committed && !m_wrote && m_session && m_session->worker()->forbidNewWrites()) {
        finishInterrupted(QStringLiteral("the run was ended before the device was written"));
        return true;
    }
    // Also reached when the worker had begun a write whose sig_FwDownloading is still queued:
    // m_wrote is false then, but m_committed keeps the device going to its verdict.
    if (isCommitted())
        return false;
    finishInterrupted(QStringLiteral("the run was ended before the device was written"));
    return true;
}

void DevicePipeline::cancelWaiting()
{
    m_stopping = true;
    if (m_finished)
        return;
    finishInterrupted(QStringLiteral("the run was ended before the device's turn came"));
    // Without a session there is no thread whose end could report this, so it is sent here, right
    // after sig_Finished.
    emit sig_Ended();
}

void DevicePipeline::finishInterrupted(const QString &detail)
{
    // In a listing the point of interest is the judgement, so the caller's detail about the write
    // is replaced.
    if (m_settings.judgeOnly)
        finishListing(QStringLiteral("none"), QStringLiteral("interrupted"),
                      QStringLiteral("the run was ended before the device was judged"));
    else
        finish(QStringLiteral("failed"), QStringLiteral("interrupted"), detail);
}

void DevicePipeline::ambiguous()
{
    if (m_finished)
        return;
    // Kept even when the device is seen through: if it then fails to return, the return timer says
    // "ambiguous-serial" and not "not-back".
    m_ambiguous = true;
    // Must come before the isCommitted() test, which is true for a device just written and would
    // let its good verdict pass.
    if (m_settling) {
        failAmbiguousAfterCheck(QString());
        return;
    }
    if (isCommitted())
        return; // seen through: its port and serial name it until it restarts
    const QString detail = QStringLiteral("another bootloader with the same serial is attached");
    if (m_settings.judgeOnly)
        finishListing(QStringLiteral("none"), QStringLiteral("ambiguous-serial"), detail);
    else
        finish(QStringLiteral("refused"), QStringLiteral("ambiguous-serial"), detail);
}

// Asks for the end without waiting for it, so the station's thread is not held up; sig_Ended
// follows later. The timers go first, so none of them can fire for a pipeline that has its
// verdict.
void DevicePipeline::stopWorker()
{
    m_goneTimer.stop();
    m_returnTimer.stop();
    m_settleTimer.stop();
    m_settling = false;
    if (!m_session)
        return;
    m_session->hold();
    if (m_session->flow()->isRunning())
        m_session->flow()->stop();
    SM_A *worker = m_session->worker();
    // The worker holds the device's lock until its thread ends.
    worker->requestStop();
    // A worker that never started never reports its end.
    if (!worker->isRunning() && !worker->isFinished())
        QMetaObject::invokeMethod(this, &DevicePipeline::sig_Ended, Qt::QueuedConnection);
}

void DevicePipeline::finish(const QString &verdict, const QString &reason, const QString &detail)
{
    if (m_finished)
        return;
    // Set before the worker is stopped, so the first verdict wins and whatever the stopping sets
    // off finds the pipeline finished.
    m_finished = true;
    stopWorker();
    const qint64 now = m_clock.elapsed();
    const bool verified = verdict == QLatin1String("upgraded") || verdict == QLatin1String("up-to-date");

    QJsonObject durations;
    // A device that never got its turn has waited all its time. Found at 0, started at 2000 and
    // judged at 3500, it has waited 2000 ms and taken 1500 ms to identify.
    durations.insert(QStringLiteral("waiting"), stationSeconds(m_startMs >= 0 ? m_startMs : now));
    durations.insert(QStringLiteral("identify"), stationSeconds(span(m_startMs, m_judgedMs)));
    durations.insert(QStringLiteral("write"), stationSeconds(span(m_writeStartMs, m_writeEndMs)));
    durations.insert(QStringLiteral("restart"), stationSeconds(span(m_writeEndMs, m_backMs)));
    // A repaired device is checked twice and the second check overwrites the marks. If that one
    // was begun at 9000 but not ended, the old end of 4000 lies before it and the span is 0.
    durations.insert(QStringLiteral("verify"), stationSeconds(span(m_verifyStartMs, m_verifyEndMs)));

    StationRecord record = stationDeviceRecord(QStringLiteral("device"), m_serial, m_path);
    // "to" is filled only for the two good verdicts, so a failed device does not claim the new
    // revision even if it was written; "written" tells that separately.
    record.set(QStringLiteral("found_path"), m_foundPath)
        .set(QStringLiteral("product"), m_product)
        .set(QStringLiteral("product_code"), m_productCode)
        .set(QStringLiteral("verdict"), verdict)
        .set(QStringLiteral("reason"), reason)
        .set(QStringLiteral("detail"), detail)
        .set(QStringLiteral("from"), m_from)
        .set(QStringLiteral("to"), verified ? m_settings.desiredRevision : QString())
        .set(QStringLiteral("written"), m_wrote)
        .set(QStringLiteral("seconds"), stationSeconds(now))
        .set(QStringLiteral("durations"), durations);
    emit sig_Finished(record);
}

// The counterpart of finish() for judge-only runs. Both share m_finished, so a pipeline emits one
// final record, of one kind or the other.
void DevicePipeline::finishListing(const QString &plan, const QString &reason, const QString &detail)
{
    if (m_finished)
        return;
    m_finished = true;
    stopWorker();
    StationRecord record = stationDeviceRecord(QStringLiteral("listing"), m_serial, m_path);
    record.set(QStringLiteral("product"), m_product)
        .set(QStringLiteral("product_code"), m_productCode)
        .set(QStringLiteral("revision"), m_from)
        .set(QStringLiteral("plan"), plan)
        .set(QStringLiteral("reason"), reason)
        .set(QStringLiteral("detail"), detail)
        .set(QStringLiteral("to"), plan == QLatin1String("upgrade") ? m_settings.desiredRevision : QString());
    if (m_settings.withCommands)
        record.set(
            QStringLiteral("commands"),
            plannedCommands(m_tool, DeviceWorkFiles::in(m_workFolder), m_settings.imagePath, m_serial, m_path, plan));
    emit sig_Finished(record);
}

// Only describes runs and starts none. Being static, it works from its arguments alone, without a
// pipeline.
QJsonArray DevicePipeline::plannedCommands(const DfuUtil &tool, const DeviceWorkFiles &files, const QString &imagePath,
                                           const QString &serial, const QString &path, const QString &plan)
{
    // The worker's own description of its runs, addressed as the worker addresses them.
    DfuRunOptions options;
    options.deviceSerial = serial;
    options.devicePath = path;
    // Any other word, "none" included, gives the identification runs only, as a refused device is
    // read but not checked or written.
    const SM_A::Plan planned = plan == QLatin1String("upgrade") ? SM_A::Plan::upgrade
        : plan == QLatin1String("verify")                       ? SM_A::Plan::verify
                                                                : SM_A::Plan::identify;
    QJsonArray commands;
    // A negative file size is raised to 0 before it is passed on.
    for (const WorkerToolRun &run : SM_A::plannedRuns(planned, files, imagePath, qMax(0, fileSize(imagePath))))
        commands.append(QJsonArray::fromStringList(tool.commandLine(run.command, run.arguments, options)));
    return commands;
}

// Can still be asked after the verdict, since the session is kept until the pipeline is destroyed.
QString DevicePipeline::readBackSha256() const
{
    return m_session ? m_session->worker()->readBackSha256() : QString();
}
