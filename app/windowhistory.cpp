/*
 * Turns the flow's signals about one device into a row of the window's history. Each connected
 * device or started upgrade fills an attempt and restarts a clock; the written and write-failed
 * signals add to it, and the verdict closes it. The row is then built from the ending, the attempt
 * and the fixed identity of this station and program, and appended to the store. The flow, the
 * worker and the attempt are read at the moment of each signal, so both objects must still exist
 * when the flow emits.
 */
#include "windowhistory.h"

#include "app/carriedimage.h"
#include "flow/sm_b.h"
#include "history/historystore.h"
#include "info/productinfo.h"
#include "worker/sm_a.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>

// Gives the verdict and its reason; the reason stays empty for the two good endings. The switch
// has no default, so a compiler can point out an ending added later, which also needs its text in
// endingDetail.
QPair<QString, QString> windowVerdict(UpgradeEnding ending)
{
    const QString failed = QStringLiteral("failed");
    switch (ending) {
    case UpgradeEnding::upgraded:
        return {QStringLiteral("upgraded"), QString()};
    case UpgradeEnding::upToDate:
        return {QStringLiteral("up-to-date"), QString()};
    case UpgradeEnding::checkFailed:
        return {failed, QStringLiteral("readback-differs")};
    case UpgradeEnding::differs:
        return {failed, QStringLiteral("flash-differs")};
    case UpgradeEnding::writeFailed:
        return {failed, QStringLiteral("write-failed")};
    case UpgradeEnding::noAnswer:
        return {failed, QStringLiteral("no-answer")};
    case UpgradeEnding::notBack:
        return {failed, QStringLiteral("not-back")};
    case UpgradeEnding::notWritten:
        return {failed, QStringLiteral("removed")};
    case UpgradeEnding::checkNotDone:
        return {failed, QStringLiteral("check-failed")};
    }
    // Reached by a value that none of the cases names.
    return {failed, QStringLiteral("unknown")};
}

namespace {

QString endingDetail(UpgradeEnding ending, const WindowAttempt &attempt)
{
    // A refused image outranks the ending: with writeFailed the row's reason is still
    // write-failed, but the detail tells that nothing was written.
    if (attempt.refusedImage)
        return QStringLiteral("the image to write is not the carried one (its SHA-256 differs): nothing written");
    switch (ending) {
    case UpgradeEnding::upgraded:
        return QStringLiteral("written and checked");
    case UpgradeEnding::upToDate:
        return QStringLiteral("it already holds the carried firmware");
    case UpgradeEnding::checkFailed:
        return QStringLiteral("written, but the read-back differs from the image");
    case UpgradeEnding::differs:
        return QStringLiteral("its flash differs from the carried firmware; not written here");
    case UpgradeEnding::writeFailed:
        return QStringLiteral("the write did not complete");
    case UpgradeEnding::noAnswer:
        return QStringLiteral("the device stopped answering during the write");
    case UpgradeEnding::notBack:
        return QStringLiteral("written, but the device did not come back to be checked");
    case UpgradeEnding::notWritten:
        return QStringLiteral("the device was gone (or not the one judged) when the write was to start");
    case UpgradeEnding::checkNotDone:
        return QStringLiteral("written, but the read-back could not be done");
    }
    return QString();
}

// A negative time stands for a step that was not timed and gives 0; 1500 ms gives 1.5.
double seconds(qint64 ms)
{
    return ms < 0 ? 0.0 : double(ms) / 1000.0;
}

} // namespace

HistoryRow windowHistoryRow(UpgradeEnding ending, const WindowAttempt &attempt, const WindowHistoryIdentity &who)
{
    HistoryRow row;
    row.recordId = newHistoryRecordId();
    row.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    row.source = QStringLiteral("window");
    row.stationId = who.stationId;
    row.operatorName = who.operatorName;
    row.programVersion = who.programVersion;
    row.toolVersion = who.toolVersion;
    row.imageSha256 = who.imageSha256;
    row.serial = attempt.device.serial;
    row.foundPath = attempt.foundPath;
    // With no path at the verdict, the device is taken to have ended where it was found.
    row.endPath = attempt.endPath.isEmpty() ? attempt.foundPath : attempt.endPath;
    if (attempt.device.valid) {
        row.product = ProductInfo(attempt.device.device_type).model_name();
        row.productCode = attempt.device.device_type;
    }
    row.fromRevision = attempt.device.FW_revision;
    const QPair<QString, QString> verdict = windowVerdict(ending);
    row.verdict = verdict.first;
    row.reason = verdict.second;
    row.detail = endingDetail(ending, attempt);
    const bool good = ending == UpgradeEnding::upgraded || ending == UpgradeEnding::upToDate;
    // After a failure the revision on the device is not vouched for, so the field stays empty.
    row.toRevision = good ? who.desiredRevision : QString();
    // True as soon as a write may have touched the flash, even one that failed: writeFailed,
    // noAnswer and notBack count once the upgrade has started.
    row.written = attempt.started && !attempt.refusedImage && ending != UpgradeEnding::notWritten
        && ending != UpgradeEnding::upToDate && ending != UpgradeEnding::differs;
    row.seconds = seconds(attempt.totalMs);
    QJsonObject durations;
    durations.insert(QStringLiteral("write"), seconds(attempt.writeMs));
    // The write time is part of the total: 42000 ms in all with 30000 ms of writing gives 12.0 for
    // verify. Without a write time the whole total goes here.
    durations.insert(QStringLiteral("verify"),
                     seconds(attempt.writeMs < 0 ? attempt.totalMs : attempt.totalMs - attempt.writeMs));
    row.durations = durations;
    row.readBackSha256 = attempt.readBackSha256;
    row.simulated = who.simulated;
    return row;
}

WindowHistory::WindowHistory(SM_B *flow, SM_A *worker, const WindowHistoryIdentity &who,
                             std::unique_ptr<HistoryStore> store)
    : QObject(flow)
    , m_worker(worker)
    , m_flow(flow)
    , m_who(who)
    , m_store(std::move(store))
{
    // Gives elapsed() a starting point even for a verdict that comes before any device or upgrade
    // signal.
    m_clock.start();
    // A device found: its check's verdict counts from here, on the port it was found on.
    connect(flow, &SM_B::sig_DeviceConnected, this, [this] {
        // A device that connects during an upgrade belongs to the attempt under way; starting
        // afresh here would lose its write time and its found path.
        if (m_attempt.started)
            return;
        m_attempt = WindowAttempt();
        m_attempt.device = m_worker->deviceInfo();
        m_attempt.foundPath = m_worker->devicePath();
        m_clock.restart();
    });
    // Starts over, so the time spent on the check before the upgrade is not counted in the total.
    connect(flow, &SM_B::sig_UpgradeStarted, this, [this] {
        m_attempt = WindowAttempt();
        m_attempt.device = m_worker->deviceInfo();
        m_attempt.foundPath = m_worker->devicePath();
        m_attempt.started = true;
        m_clock.restart();
    });
    connect(flow, &SM_B::sig_Written, this, [this] { m_attempt.writeMs = m_clock.elapsed(); });
    connect(flow, &SM_B::sig_WriteFailed, this, [this](DownloadFailure reason) {
        // Once set, the flag stays for the rest of the attempt, whatever reason a later failure
        // gives.
        m_attempt.refusedImage = m_attempt.refusedImage || reason == DownloadFailure::imageChanged;
    });
    connect(flow, &SM_B::sig_Verdict, this, &WindowHistory::onVerdict);
}

// Defined where HistoryStore is a complete type, which unique_ptr needs to delete it.
WindowHistory::~WindowHistory() = default;

void WindowHistory::onVerdict(UpgradeEnding ending)
{
    // Works on a copy, because m_attempt is reset below before the row is built.
    WindowAttempt attempt = m_attempt;
    if (attempt.device.serial.isEmpty())
        attempt.device.serial = m_flow->lastSerial();
    attempt.endPath = m_worker->devicePath();
    attempt.totalMs = m_clock.elapsed();
    attempt.readBackSha256 = m_worker->readBackSha256();
    // The next verdict is of a new attempt.
    m_attempt = WindowAttempt();
    // The device and its port are kept, so a further verdict without a new connection still names
    // them; the started flag, write time and refusal are not carried over.
    m_attempt.device = attempt.device;
    m_attempt.foundPath = attempt.foundPath;
    m_clock.restart();

    QString error;
    if (m_store->append(windowHistoryRow(ending, attempt, m_who), &error)) {
        m_lastError.clear();
        return;
    }
    // The same error in a row is logged once; a successful append clears it, so the next failure
    // is logged again.
    if (error != m_lastError)
        qWarning().noquote() << "History:" << error;
    m_lastError = error;
}

void attachWindowHistory(SM_B *flow, SM_A *worker, const HistoryCommandLine &options, const QString &toolVersion,
                         const QString &desiredRevision)
{
    auto store = std::make_unique<HistoryStore>();
    QString error;
    // Opening may succeed where writing does not, so both are tried before anything is connected.
    // On failure the store is released on return and the flow runs without a history.
    if (!store->open(options.databasePath, &error) || !store->canWrite(&error)) {
        qWarning().noquote() << "History:" << error << "- the window's verdicts are not kept";
        return;
    }
    qInfo().noquote() << "History: verdicts are kept in" << store->path();
    WindowHistoryIdentity who;
    who.stationId = options.stationId;
    who.operatorName = options.operatorName;
    who.programVersion = QStringLiteral(FW_PROGRAM_VERSION);
    who.toolVersion = toolVersion;
    who.imageSha256 = carriedImageFingerprint();
    who.desiredRevision = desiredRevision;
    who.simulated = options.simulated;
    new WindowHistory(flow, worker, who, std::move(store)); // owned by the flow
}
