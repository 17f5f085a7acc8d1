/*
 * Keeps the history of upgrade attempts in a SQLite file and hands its rows out again. open()
 * makes the folder, opens the file in WAL mode and brings its schema up to date; it must succeed
 * before the other calls can work. append() adds a row, and rows() and the counting methods read.
 * For shipping, waiting() gives the oldest rows without a shipped_at time and markShipped() sets
 * it, which takes them out of the next call. The methods share one named connection, looked up by
 * name in each call, and report failures through the error pointer.
 */
#include "historystore.h"

#include "history/sqlconnection.h"

#include "history/historyschema.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

namespace {

// A wait of this long for another program's write before an append gives up.
constexpr int busyTimeoutMs = 5000;

// Another connection holds a lock (SQLITE_BUSY, SQLITE_LOCKED).
bool isBusy(const QSqlError &error)
{
    return error.nativeErrorCode() == QLatin1String("5") || error.nativeErrorCode() == QLatin1String("6");
}

QString sqlError(const QSqlError &error)
{
    // The database's own text is preferred; errors raised by Qt itself may carry none.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed();
}

// Reads by position, so the query must select exactly historyColumns() in its order, as rows() and
// waiting() do. A new column needs its line here at the same place, or the fields after it take
// their neighbour's value. A NULL is read as an empty string, 0 or false.
HistoryRow rowFrom(const QSqlQuery &query)
{
    HistoryRow row;
    int i = 0;
    row.recordId = query.value(i++).toString();
    row.time = query.value(i++).toString();
    row.source = query.value(i++).toString();
    row.stationId = query.value(i++).toString();
    row.operatorName = query.value(i++).toString();
    row.programVersion = query.value(i++).toString();
    row.toolVersion = query.value(i++).toString();
    row.imageSha256 = query.value(i++).toString();
    row.serial = query.value(i++).toString();
    row.foundPath = query.value(i++).toString();
    row.endPath = query.value(i++).toString();
    row.product = query.value(i++).toString();
    row.productCode = query.value(i++).toInt();
    row.fromRevision = query.value(i++).toString();
    row.toRevision = query.value(i++).toString();
    row.verdict = query.value(i++).toString();
    row.reason = query.value(i++).toString();
    row.detail = query.value(i++).toString();
    row.written = query.value(i++).toInt() != 0;
    row.seconds = query.value(i++).toDouble();
    // append() stores the durations as JSON text; text that does not parse gives an empty object.
    row.durations = QJsonDocument::fromJson(query.value(i++).toString().toUtf8()).object();
    row.readBackSha256 = query.value(i++).toString();
    row.lot = query.value(i++).toString();
    row.workOrder = query.value(i++).toString();
    row.attempt = query.value(i++).toInt();
    row.simulated = query.value(i++).toInt() != 0;
    row.corrects = query.value(i++).toString();
    return row;
}

} // namespace

HistoryStore::HistoryStore()
    : m_connection(newSqlConnectionName(QStringLiteral("history")))
{ }

HistoryStore::~HistoryStore()
{
    close();
}

QString HistoryStore::defaultPath(bool simulated)
{
    // QStandardPaths adds the application's name to its data folders; the program's folder
    // is named here, the same for the window and the station.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules have a relative path ignored, so it is treated like an unset variable and the
    // folder under the home directory is used.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
#ifdef Q_OS_WIN
    base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    // Simulated runs have a file of their own by default. The queries still check the simulated
    // column, since a file may hold both kinds.
    return base
        + (simulated ? QStringLiteral("/vantoro-fw-upgrade/history-simulated.sqlite")
                     : QStringLiteral("/vantoro-fw-upgrade/history.sqlite"));
}

void HistoryStore::close()
{
    closeSqlConnection(m_connection);
    m_open = false;
}

bool HistoryStore::open(const QString &path, QString *error)
{
    // Lets a store be opened again, on the same or another path; the old connection goes before
    // its name is used anew.
    close();
    m_path = path;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("cannot keep the history: Qt's SQLite driver (libqt5sql5-sqlite) is not installed");
        return false;
    }
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath())) {
        *error =
            QStringLiteral("cannot make the history's folder %1").arg(QDir::toNativeSeparators(file.absolutePath()));
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        // Set before db.open(), as Qt reads connect options only then. Statements that meet
        // another program's lock wait up to 5 seconds.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.open()) {
            *error = QStringLiteral("cannot open the history %1: %2")
                         .arg(QDir::toNativeSeparators(path), sqlError(db.lastError()));
            close();
            return false;
        }
        QSqlQuery query(db);
        // The first read of a file that is no database fails here, before anything is written.
        // SQLite answers a change of journal mode that meets another program's lock at once,
        // without waiting the busy timeout: it is tried again for as long.
        const QDeadlineTimer patience(busyTimeoutMs);
        // In WAL mode readers and a writer do not block each other, so the shipping thread can
        // read while another connection appends.
        bool ready = query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // Only a lock is worth waiting for; another error, such as a file that is no database,
        // ends the loop at once. With pauses of 20 ms in 5000 ms there are at most about 250
        // tries.
        while (!ready && isBusy(query.lastError()) && !patience.hasExpired()) {
            QThread::msleep(20);
            ready = query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        }
        if (!ready) {
            *error = QStringLiteral("the history %1 cannot be used (%2): it is left as it is; move it away or "
                                    "choose another with --history-db")
                         .arg(QDir::toNativeSeparators(path), sqlError(query.lastError()));
            close();
            return false;
        }
    }
    m_open = true;
    // A failed migration closes the store again, so one that stays open has the schema version
    // this program was built for.
    if (!migrate(error)) {
        close();
        return false;
    }
    return true;
}

// Setting the version needs the write lock and a writable file, so a read-only history or a lock
// held past the busy timeout is reported here without a row being added.
bool HistoryStore::canWrite(QString *error) const
{
    if (!m_open) {
        *error = QStringLiteral("the history is not open");
        return false;
    }
    // A write that changes nothing: the version as it is.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion()))) {
        *error = QStringLiteral("cannot add to the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return false;
    }
    return true;
}

// A new file has version 0, SQLite's default, which makes migrate() run each step. -1 means that
// the version could not be read.
int HistoryStore::schemaVersion() const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Brings the schema up to date in one transaction. SQLite rolls back table changes and
// user_version alike, so a failure at any step leaves the file at its old version. BEGIN IMMEDIATE
// is written out because db.transaction() starts a plain BEGIN, which takes no write lock yet.
bool HistoryStore::migrate(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const QString where = QDir::toNativeSeparators(m_path);
    // Taken before the version is read: two programs starting at once migrate only once.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = QStringLiteral("cannot open the history %1: %2").arg(where, sqlError(query.lastError()));
        return false;
    }
    // Read over the same connection, so inside the transaction and under its lock.
    const int version = schemaVersion();
    if (version < 0 || version > historySchemaVersion) {
        // Ends the transaction to free the write lock; nothing has been changed yet.
        query.exec(QStringLiteral("ROLLBACK"));
        *error = version < 0
            ? QStringLiteral("the history %1 cannot be used: its schema version cannot be read").arg(where)
            : QStringLiteral("the history %1 has schema version %2, newer than this program's %3: it is left as it "
                             "is; use a newer program or choose another with --history-db")
                  .arg(where)
                  .arg(version)
                  .arg(historySchemaVersion);
        return false;
    }
    const QVector<QStringList> migrations = historyMigrations();
    // Version 0 runs steps 0, 1 and 2, version 2 runs only step 2, and version 3 runs none.
    for (int step = version; step < historySchemaVersion; ++step) {
        for (const QString &statement : migrations.at(step)) {
            if (!query.exec(statement)) {
                *error = QStringLiteral("cannot bring the history %1 from schema version %2 to %3: %4")
                             .arg(where)
                             .arg(step)
                             .arg(step + 1)
                             .arg(sqlError(query.lastError()));
                // Comes after the message is built, because running another statement replaces the
                // query's last error.
                query.exec(QStringLiteral("ROLLBACK"));
                return false;
            }
        }
    }
    if (version < historySchemaVersion
        && !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(historySchemaVersion))) {
        *error = QStringLiteral("cannot bring the history %1 up to date: %2").arg(where, sqlError(query.lastError()));
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    // A COMMIT that fails can leave the transaction open, hence the rollback below.
    if (!query.exec(QStringLiteral("COMMIT"))) {
        *error = QStringLiteral("cannot bring the history %1 up to date: %2").arg(where, sqlError(query.lastError()));
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

// Adds one row. The number worked out for an attempt goes into the database only: the caller's row
// is const and keeps its 0.
bool HistoryStore::append(const HistoryRow &row, QString *error)
{
    if (!m_open) {
        *error = QStringLiteral("the history is not open");
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    const QStringList columns = historyColumns();
    // A row that tries the unit and has no number yet is numbered in the statement that
    // keeps it, so that two programs keeping rows of one serial at once cannot share one.
    const bool numbered = row.attempt == 0 && historyVerdictIsAttempt(row.verdict);
    // For a numbered row the attempt's mark is a subquery with two placeholders, the others are a
    // single '?'. A serial with two earlier rows that were not refused gets 3; refused rows do not
    // count, and simulated and real runs are counted apart. attemptsOf() counts by the same rule,
    // so the two must change together.
    QStringList marks;
    for (const QString &column : columns)
        marks << (numbered && column == QLatin1String("attempt")
                      ? QStringLiteral("(SELECT count(*) + 1 FROM attempts WHERE serial = ? AND verdict <> 'refused' "
                                       "AND simulated = ?)")
                      : QStringLiteral("?"));
    query.prepare(QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)")
                      .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    const QJsonObject values = row.toJson();
    // Binds in the order in which the marks were made.
    for (const QString &column : columns) {
        const QJsonValue value = values.value(column);
        // Two values for the two placeholders of the subquery, serial first; the 0 in the row's
        // JSON is passed over.
        if (numbered && column == QLatin1String("attempt")) {
            query.addBindValue(row.serial);
            query.addBindValue(row.simulated ? 1 : 0);
        } else if (value.isObject()) {
            query.addBindValue(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        } else if (value.isBool()) {
            // Flags are kept as 1 and 0, which the queries on simulated and rowFrom() rely on.
            query.addBindValue(value.toBool() ? 1 : 0);
        } else {
            query.addBindValue(value.toVariant());
        }
    }
    // One statement outside a transaction: SQLite commits it on its own.
    if (!query.exec()) {
        *error = QStringLiteral("cannot add to the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return false;
    }
    return true;
}

// Newest first; rows with the same time come in reverse order of being added. An empty result may
// mean no match or a failure, which error tells apart: it is written only on failure.
QVector<HistoryRow> HistoryStore::rows(const HistoryFilter &filter, QString *error) const
{
    QVector<HistoryRow> result;
    QVariantList values;
    const QString where = filterSql(filter, &values);
    QString sql = QStringLiteral("SELECT %1 FROM attempts WHERE %2 ORDER BY time DESC, rowid DESC")
                      .arg(historyColumns().join(QStringLiteral(", ")), where);
    // A limit of 0 or less gives every matching row.
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The rows are read once from front to back, so Qt need not cache them.
    query.setForwardOnly(true);
    query.prepare(sql);
    // The order in which filterSql() added them matches its placeholders.
    for (const QVariant &value : qAsConst(values))
        query.addBindValue(value);
    if (!query.exec()) {
        *error = QStringLiteral("cannot read the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return result;
    }
    while (query.next())
        result << rowFrom(query);
    return result;
}

// Builds the WHERE condition and collects its values, which are bound and not pasted into the SQL.
// With only serial and lot set it gives "serial = ? AND lot = ?" and two values.
QString HistoryStore::filterSql(const HistoryFilter &filter, QVariantList *values)
{
    QStringList conditions;
    // Adds the condition and its value together or neither, so that placeholders and values stay
    // in step. An empty field does not filter.
    const auto add = [&](const QString &condition, const QString &value) {
        if (value.isEmpty())
            return;
        conditions << condition;
        values->append(value);
    };
    // The start is included and the end is not, so a row on the border of two adjoining periods
    // falls into one of them. The bounds are bound as text and must be written in the same form as
    // the rows' times.
    add(QStringLiteral("time >= ?"), filter.since);
    add(QStringLiteral("time < ?"), filter.until);
    add(QStringLiteral("serial = ?"), filter.serial);
    add(QStringLiteral("lot = ?"), filter.lot);
    add(QStringLiteral("station_id = ?"), filter.stationId);
    // Without conditions "1" is true for each row and keeps the WHERE clause valid.
    return conditions.isEmpty() ? QStringLiteral("1") : conditions.join(QStringLiteral(" AND "));
}

// Rows not yet shipped, in the order they were added. ship() takes an empty list without an error
// as the end of its work, so the limit is raised to at least 1: LIMIT 0 would look like nothing
// waiting, and SQLite reads a negative limit as none.
QVector<HistoryRow> HistoryStore::waiting(int limit, QString *error) const
{
    QVector<HistoryRow> result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT %1 FROM attempts WHERE shipped_at IS NULL AND simulated = 0 ORDER BY rowid LIMIT %2")
                .arg(historyColumns().join(QStringLiteral(", ")))
                .arg(qMax(1, limit)))) {
        *error = QStringLiteral("cannot read the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return result;
    }
    while (query.next())
        result << rowFrom(query);
    return result;
}

// Must use the same condition as waiting(), or the number reported would not match the rows that
// are sent. -1 means the count failed.
int HistoryStore::waitingCount(QString *error) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM attempts WHERE shipped_at IS NULL AND simulated = 0"))
        || !query.next()) {
        *error = QStringLiteral("cannot read the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return -1;
    }
    return query.value(0).toInt();
}

// Counts the simulated rows in the whole file, not those of one pass; -1 when it fails.
int HistoryStore::simulatedCount(QString *error) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM attempts WHERE simulated <> 0")) || !query.next()) {
        *error = QStringLiteral("cannot read the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return -1;
    }
    return query.value(0).toInt();
}

// How many rows of this serial count as attempts, by the rule append() numbers with: refused rows
// are left out, and simulated and real runs are apart. After 2 the next attempt is numbered 3. -1
// when it fails.
int HistoryStore::attemptsOf(const QString &serial, bool simulated, QString *error) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(
        QStringLiteral("SELECT count(*) FROM attempts WHERE serial = ? AND verdict <> 'refused' AND simulated = ?"));
    query.addBindValue(serial);
    query.addBindValue(simulated ? 1 : 0);
    if (!query.exec() || !query.next()) {
        *error = QStringLiteral("cannot read the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        return -1;
    }
    return query.value(0).toInt();
}

// Marks the whole batch or none of it, with a single commit. After a failure the rows stay waiting
// and are sent again, and the server's insert leaves those it already has as they are.
bool HistoryStore::markShipped(const QStringList &recordIds, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The message is built before the ROLLBACK, which would replace the query's last error. When
    // BEGIN itself failed there is nothing to undo, and the result of the ROLLBACK is not looked
    // at.
    const auto fail = [&] {
        *error = QStringLiteral("cannot mark rows shipped in the history %1: %2")
                     .arg(QDir::toNativeSeparators(m_path), sqlError(query.lastError()));
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail();
    // One UTC time for the whole batch.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // A row marked in the meantime keeps its first time: the update then matches nothing, which is
    // not an error.
    query.prepare(QStringLiteral("UPDATE attempts SET shipped_at = ? WHERE record_id = ? AND shipped_at IS NULL"));
    for (const QString &id : recordIds) {
        // Bound in the order of the placeholders, time before id; after each exec() binding starts
        // at the first one again.
        query.addBindValue(now);
        query.addBindValue(id);
        if (!query.exec())
            return fail();
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail();
    return true;
}
