/*
 * Turns the station's verdict records into history rows, numbers the attempts per serial and
 * stores the rows. The number has to be asked for before the record is kept, since it is one more
 * than the attempts already stored. When the store is closed or fails, numbering goes on from a
 * count held for this run, and a failed write is signalled, not passed back to the caller.
 */
#include "stationhistory.h"

#include "history/historystore.h"

#include <QJsonObject>

// A plain copy, field by field, under the names the station gives them. A field that is no number
// or truth value converts to 0 or false, so a gap in the record raises no error here.
HistoryRow historyRowFromRecord(const StationRecord &record)
{
    HistoryRow row;
    row.recordId = record.text(QStringLiteral("record_id"));
    row.time = record.text(QStringLiteral("time"));
    row.source = QStringLiteral("station");
    row.stationId = record.text(QStringLiteral("station_id"));
    row.operatorName = record.text(QStringLiteral("operator"));
    row.programVersion = record.text(QStringLiteral("program_version"));
    row.toolVersion = record.text(QStringLiteral("tool_version"));
    row.imageSha256 = record.text(QStringLiteral("image_sha256"));
    row.serial = record.text(QStringLiteral("serial"));
    row.endPath = record.text(QStringLiteral("path"));
    // Where it was found, when the record tells it apart from where it ended.
    const QJsonValue found = record.value(QStringLiteral("found_path"));
    // A device found on one port that ended on another keeps both. Without a found_path string the
    // end port stands for both.
    row.foundPath = found.isString() ? found.toString() : row.endPath;
    row.product = record.text(QStringLiteral("product"));
    row.productCode = record.value(QStringLiteral("product_code")).toInt();
    row.fromRevision = record.text(QStringLiteral("from"));
    row.toRevision = record.text(QStringLiteral("to"));
    row.verdict = record.text(QStringLiteral("verdict"));
    row.reason = record.text(QStringLiteral("reason"));
    row.detail = record.text(QStringLiteral("detail"));
    row.written = record.value(QStringLiteral("written")).toBool();
    row.seconds = record.value(QStringLiteral("seconds")).toDouble();
    row.durations = record.value(QStringLiteral("durations")).toObject();
    row.readBackSha256 = record.text(QStringLiteral("readback_sha256"));
    row.lot = record.text(QStringLiteral("lot"));
    row.workOrder = record.text(QStringLiteral("work_order"));
    row.attempt = record.value(QStringLiteral("attempt")).toInt();
    row.simulated = record.value(QStringLiteral("simulated")).toBool();
    row.corrects = record.text(QStringLiteral("corrects"));
    return row;
}

// Gives 0 to verdicts that are no attempt and leaves the count alone. Otherwise each call raises
// this run's count, so it must be called once per record.
int StationHistory::nextAttempt(const StationRecord &record)
{
    if (!historyVerdictIsAttempt(record.text(QStringLiteral("verdict"))))
        return 0;
    const QString serial = record.text(QStringLiteral("serial"));
    const bool simulated = record.value(QStringLiteral("simulated")).toBool();
    // Without a history the run's own verdicts are all there is to count.
    const int thisRun = m_attemptsThisRun.value(serial) + 1;
    // Raised even when the store answers, so the fallback is right if the store fails later in the
    // run.
    m_attemptsThisRun.insert(serial, thisRun);
    QString error;
    const int kept = m_store.isOpen() ? m_store.attemptsOf(serial, simulated, &error) : -1;
    // With 4 attempts stored the answer is 5. With no usable store, shown by a negative number, a
    // serial's second attempt in this run gets 2.
    return kept >= 0 ? kept + 1 : thisRun;
}

StationHistory::StationHistory(HistoryStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{ }

// A failure does not stop the run. The last error is remembered so that a lasting fault is told
// once and not for each device.
void StationHistory::keep(const StationRecord &record)
{
    QString error;
    if (m_store.append(historyRowFromRecord(record), &error)) {
        // Told only after an earlier failure; an undisturbed run gives no such message.
        if (!m_lastError.isEmpty())
            emit sig_Problem(QStringLiteral("History: rows are kept again in %1").arg(m_store.path()));
        m_lastError.clear();
        emit sig_Kept();
        return;
    }
    // Three verdicts failing with the same text give one message, and a different text gives a new
    // one. A success in between clears the memory, so the same fault is then told again.
    if (error != m_lastError)
        emit sig_Problem(QStringLiteral("History: %1; the verdict is in this run's records only").arg(error));
    m_lastError = error;
}
