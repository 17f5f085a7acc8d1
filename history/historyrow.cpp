/*
 * Maps a history row to JSON and back, fixes the column order and supplies defaults for a new
 * record. The two conversions and the column list repeat the same names, so a field must be added
 * to all three. The verdict helpers sort verdicts by their exact text, and the same texts stand in
 * the SQL of the server views.
 */
#include "historyrow.h"

#include <QSysInfo>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

// Values keep their JSON types, and the CSV printer chooses its format by them. The order of the
// inserts has no effect, since QJsonObject sorts its keys; historyColumns carries the order.
QJsonObject HistoryRow::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("record_id"), recordId);
    object.insert(QStringLiteral("time"), time);
    object.insert(QStringLiteral("source"), source);
    object.insert(QStringLiteral("station_id"), stationId);
    object.insert(QStringLiteral("operator"), operatorName);
    object.insert(QStringLiteral("program_version"), programVersion);
    object.insert(QStringLiteral("tool_version"), toolVersion);
    object.insert(QStringLiteral("image_sha256"), imageSha256);
    object.insert(QStringLiteral("serial"), serial);
    object.insert(QStringLiteral("found_path"), foundPath);
    object.insert(QStringLiteral("end_path"), endPath);
    object.insert(QStringLiteral("product"), product);
    object.insert(QStringLiteral("product_code"), productCode);
    object.insert(QStringLiteral("from_revision"), fromRevision);
    object.insert(QStringLiteral("to_revision"), toRevision);
    object.insert(QStringLiteral("verdict"), verdict);
    object.insert(QStringLiteral("reason"), reason);
    object.insert(QStringLiteral("detail"), detail);
    object.insert(QStringLiteral("written"), written);
    object.insert(QStringLiteral("seconds"), seconds);
    object.insert(QStringLiteral("durations"), durations);
    object.insert(QStringLiteral("readback_sha256"), readBackSha256);
    object.insert(QStringLiteral("lot"), lot);
    object.insert(QStringLiteral("work_order"), workOrder);
    object.insert(QStringLiteral("attempt"), attempt);
    object.insert(QStringLiteral("simulated"), simulated);
    object.insert(QStringLiteral("corrects"), corrects);
    return object;
}

// Reports no errors: a missing key or a value of another type becomes an empty string, 0, false or
// an empty object. An object without "lot" therefore still gives a usable row, but an empty object
// also gives a row, with an empty recordId.
HistoryRow HistoryRow::fromJson(const QJsonObject &o)
{
    HistoryRow row;
    row.recordId = o.value(QStringLiteral("record_id")).toString();
    row.time = o.value(QStringLiteral("time")).toString();
    row.source = o.value(QStringLiteral("source")).toString();
    row.stationId = o.value(QStringLiteral("station_id")).toString();
    row.operatorName = o.value(QStringLiteral("operator")).toString();
    row.programVersion = o.value(QStringLiteral("program_version")).toString();
    row.toolVersion = o.value(QStringLiteral("tool_version")).toString();
    row.imageSha256 = o.value(QStringLiteral("image_sha256")).toString();
    row.serial = o.value(QStringLiteral("serial")).toString();
    row.foundPath = o.value(QStringLiteral("found_path")).toString();
    row.endPath = o.value(QStringLiteral("end_path")).toString();
    row.product = o.value(QStringLiteral("product")).toString();
    row.productCode = o.value(QStringLiteral("product_code")).toInt();
    row.fromRevision = o.value(QStringLiteral("from_revision")).toString();
    row.toRevision = o.value(QStringLiteral("to_revision")).toString();
    row.verdict = o.value(QStringLiteral("verdict")).toString();
    row.reason = o.value(QStringLiteral("reason")).toString();
    row.detail = o.value(QStringLiteral("detail")).toString();
    row.written = o.value(QStringLiteral("written")).toBool();
    row.seconds = o.value(QStringLiteral("seconds")).toDouble();
    row.durations = o.value(QStringLiteral("durations")).toObject();
    row.readBackSha256 = o.value(QStringLiteral("readback_sha256")).toString();
    row.lot = o.value(QStringLiteral("lot")).toString();
    row.workOrder = o.value(QStringLiteral("work_order")).toString();
    row.attempt = o.value(QStringLiteral("attempt")).toInt();
    row.simulated = o.value(QStringLiteral("simulated")).toBool();
    row.corrects = o.value(QStringLiteral("corrects")).toString();
    return row;
}

// Sets the order of the printed forms and of the columns in historyServerInsertSql, whose "?"
// marks are filled by position. A name that toJson does not write would print as null in JSON and
// as an empty CSV field.
QStringList historyColumns()
{
    return {QStringLiteral("record_id"),       QStringLiteral("time"),          QStringLiteral("source"),
            QStringLiteral("station_id"),      QStringLiteral("operator"),      QStringLiteral("program_version"),
            QStringLiteral("tool_version"),    QStringLiteral("image_sha256"),  QStringLiteral("serial"),
            QStringLiteral("found_path"),      QStringLiteral("end_path"),      QStringLiteral("product"),
            QStringLiteral("product_code"),    QStringLiteral("from_revision"), QStringLiteral("to_revision"),
            QStringLiteral("verdict"),         QStringLiteral("reason"),        QStringLiteral("detail"),
            QStringLiteral("written"),         QStringLiteral("seconds"),       QStringLiteral("durations"),
            QStringLiteral("readback_sha256"), QStringLiteral("lot"),           QStringLiteral("work_order"),
            QStringLiteral("attempt"),         QStringLiteral("simulated"),     QStringLiteral("corrects")};
}

// Compares exactly, with case. False does not mean failed: "refused" gives false as well, so ask
// historyVerdictIsAttempt too when counting failures.
bool historyVerdictPasses(const QString &verdict)
{
    return verdict == QLatin1String("upgraded") || verdict == QLatin1String("up-to-date");
}

// Everything but "refused" is an attempt, even an empty or unknown verdict. The server's views use
// the same test for their "tried" column, so both must change together.
bool historyVerdictIsAttempt(const QString &verdict)
{
    return verdict != QLatin1String("refused");
}

// Without braces the text has the form PostgreSQL gives a uuid cast to text. The server's views
// compare "corrects" with that form, and braces would stop a correction from matching its record.
QString newHistoryRecordId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// getpwuid may reuse its storage at the next call, so the name is copied out at once. It returns
// null for an account without an entry, and the environment is then asked.
QString defaultOperatorName()
{
#ifdef Q_OS_UNIX
    // The account that runs the program; a service has no login session to ask.
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    // USERNAME is read only if USER is not set at all; a USER set to nothing is taken as it is.
    // With neither, the result is empty.
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return user;
}

// Computers with the same host name get the same id, and the server's views would group their
// verdicts as one station.
QString defaultStationId()
{
    return QSysInfo::machineHostName();
}
