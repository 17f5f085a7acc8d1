/*
 * Moves waiting rows from the local SQLite history to a PostgreSQL server, batch by batch. ship()
 * reads a batch from the store, has connect() open the named connection if it is not open, lets
 * send() insert the batch in one transaction, and marks the rows in the store after the commit.
 * The first send() on a new connection runs prepareServer(), which brings the server's tables up
 * to date; disconnect() clears the flag for it, so the next connection checks again. Errors come
 * back as text through the error pointers and end the pass, with the unmarked rows still waiting.
 */
#include "historyshipper.h"

#include "history/sqlconnection.h"

#include "history/historyrow.h"
#include "history/historyschema.h"
#include "history/historystore.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

namespace {

QString serverError(const QSqlError &error)
{
    QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // libpq's messages may run over several lines: the report is one line.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

} // namespace

// Opens nothing: the connection is made by the first pass that has rows to send. The timeout is at
// least 1 second, because libpq and the server take 0 as no limit.
HistoryShipper::HistoryShipper(const QString &connInfo, int timeoutSeconds)
    : m_connInfo(connInfo)
    , m_timeoutSeconds(qMax(1, timeoutSeconds))
    , m_connection(newSqlConnectionName(QStringLiteral("history-ship")))
{ }

HistoryShipper::~HistoryShipper()
{
    disconnect();
}

QString HistoryShipper::checkConnInfo(const QString &connInfo)
{
    const QString trimmed = connInfo.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("the connection string is empty (for example \"host=db.example dbname=line\" or "
                              "\"service=NAME\")");
    // connectOptions() appends keyword=value pairs to the string, which a URI cannot take.
    if (trimmed.startsWith(QLatin1String("postgres://")) || trimmed.startsWith(QLatin1String("postgresql://")))
        return QStringLiteral("give the connection as keyword=value pairs (host=... dbname=...) or service=NAME, "
                              "not as a URI");
    // Qt separates connect options with ';', so one inside a value would not reach libpq as it was
    // written.
    if (trimmed.contains(QLatin1Char(';')))
        return QStringLiteral("the connection string may not contain ';'");
    // Judged by libpq's own parser, as the connection will be: whatever spelling a keyword
    // has, libpq names it here as it will use it.
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(trimmed.toUtf8().constData(), &parseError);
    // On failure the result is null and the reason is in parseError, which stays null when memory
    // ran out. The reason belongs to libpq and is copied before PQfreemem().
    if (!options) {
        const QString why = parseError ? QString::fromUtf8(parseError).trimmed() : QStringLiteral("out of memory");
        PQfreemem(parseError);
        return QStringLiteral("libpq cannot read the connection string: %1").arg(why);
    }
    bool hasPassword = false;
    // The array ends at a null keyword. An option the string does not give has a null val, so
    // "password=" with nothing after it counts as given, while a password kept in a service file
    // is not seen here.
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "password") == 0 && option->val)
            hasPassword = true;
    }
    PQconninfoFree(options);
    if (hasPassword)
        return QStringLiteral("a password never goes on the command line: put it into libpq's password file "
                              "(~/.pgpass, PGPASSFILE) or PGPASSWORD, or use service=NAME");
    return QString();
}

// With 10 seconds this appends connect_timeout=10, and 10000 for the other two limits, which count
// in milliseconds. The arg() calls work on the appended literal alone, so a '%' in the caller's
// string stays as it is.
QString HistoryShipper::connectOptions(const QString &connInfo, int timeoutSeconds)
{
    // Appended last, so they win over the same keywords given earlier: a connection that
    // does not come up, a statement that does not end and data the server does not take
    // are each given up after the timeout.
    return connInfo.trimmed()
        + QStringLiteral(" connect_timeout=%1 tcp_user_timeout=%2 options='-c statement_timeout=%2'"
                         " application_name=vantoro-fw-upgrade")
              .arg(timeoutSeconds)
              .arg(timeoutSeconds * 1000);
}

void HistoryShipper::disconnect()
{
    closeSqlConnection(m_connection);
    m_tableChecked = false;
}

bool HistoryShipper::connect(QString *error)
{
    // isOpen() does not ask the server. A connection that died since the last pass shows up as a
    // failing statement in send(), after which ship() drops it.
    if (QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen())
        return true;
    // Clears a closed connection left under this name before the name is registered again, and
    // makes send() check the server's schema anew.
    disconnect();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("Qt's PostgreSQL driver (libqt5sql5-psql) is not installed");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    // Host, user and password stay unset: libpq takes them from the string, a service file,
    // its password file or the environment.
    db.setConnectOptions(connectOptions(m_connInfo, m_timeoutSeconds));
    if (!db.open()) {
        *error = QStringLiteral("cannot connect: %1").arg(serverError(db.lastError()));
        return false;
    }
    return true;
}

bool HistoryShipper::send(const QVector<HistoryRow> &rows, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // Used for failures after the schema check; the rollback drops the rows of this batch already
    // inserted, so a batch arrives whole or not at all.
    const auto failed = [&](const QSqlError &sqlError, const QString &what) {
        *error = QStringLiteral("%1: %2").arg(what, serverError(sqlError));
        if (db.isOpen())
            db.rollback();
        return false;
    };
    // Checked once for each connection. The flag is set only on success, so a failed check is
    // repeated on the next pass.
    if (!m_tableChecked) {
        if (!prepareServer(error))
            return false;
        m_tableChecked = true;
    }
    if (!db.transaction())
        return failed(db.lastError(), QStringLiteral("cannot begin a transaction"));
    if (!query.prepare(historyServerInsertSql()))
        return failed(query.lastError(), QStringLiteral("cannot prepare the insert"));
    const QStringList columns = historyColumns();
    // The statement is prepared once and run for each row: after exec(), addBindValue() starts
    // again at the first placeholder. The values must follow historyColumns(), the order the
    // insert expects.
    for (const HistoryRow &row : rows) {
        const QJsonObject values = row.toJson();
        for (const QString &column : columns) {
            const QJsonValue value = values.value(column);
            // A nested object, such as the durations, travels as compact JSON text. A key missing
            // from the JSON becomes an invalid QVariant, which is bound as NULL.
            if (value.isObject())
                query.addBindValue(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
            else
                query.addBindValue(value.toVariant());
        }
        if (!query.exec())
            return failed(query.lastError(), QStringLiteral("cannot insert"));
    }
    if (!db.commit())
        return failed(db.lastError(), QStringLiteral("cannot commit"));
    return true;
}

// Everything from the lock to the last migration step is one transaction. PostgreSQL rolls back
// table changes too, so a failing step leaves the server at the version it had. The lock is freed
// by the commit or the rollback.
bool HistoryShipper::prepareServer(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const QString table = QLatin1String(historyServerTable);
    const auto failed = [&](const QString &what) {
        *error = QStringLiteral("%1: %2").arg(what, serverError(query.lastError()));
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        *error = QStringLiteral("cannot begin a transaction: %1").arg(serverError(db.lastError()));
        return false;
    }
    // Stations that start at once bring the table up to date once, one after the other.
    if (!query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('%1'))").arg(table)))
        return failed(QStringLiteral("cannot lock the table"));
    // Made under the lock, since two sessions creating the same table at once can collide even
    // with IF NOT EXISTS.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version integer NOT NULL, "
                                   "at timestamptz NOT NULL DEFAULT now())")
                        .arg(QLatin1String(historyServerSchemaTable))))
        return failed(QStringLiteral("cannot make the table"));
    // max() over an empty table is NULL, and to_regclass() gives NULL for a missing table instead
    // of an error. So no recorded version means 1 when the rows' table exists and 0 when it does
    // not.
    if (!query.exec(QStringLiteral("SELECT (SELECT max(version) FROM %1), to_regclass('%2') IS NOT NULL")
                        .arg(QLatin1String(historyServerSchemaTable), table))
        || !query.next())
        return failed(QStringLiteral("cannot read the table's version"));
    // A table without a version is the first program's.
    const int version = query.value(0).isNull() ? (query.value(1).toBool() ? 1 : 0) : query.value(0).toInt();
    if (version > historyServerSchemaVersion) {
        db.rollback();
        *error = QStringLiteral("the server's table %1 has schema version %2, newer than this program's %3: it is "
                                "left as it is and the rows wait; ship with a newer program")
                     .arg(table)
                     .arg(version)
                     .arg(historyServerSchemaVersion);
        return false;
    }
    const QVector<QStringList> migrations = historyServerMigrations();
    // From version 0 steps 0 and 1 run, from version 1 only step 1, and from version 2 none.
    for (int step = version; step < historyServerSchemaVersion; ++step) {
        for (const QString &statement : migrations.at(step)) {
            if (!query.exec(statement))
                return failed(QStringLiteral("cannot bring the server's table from schema version %1 to %2")
                                  .arg(step)
                                  .arg(step + 1));
        }
    }
    if (!db.commit()) {
        *error = QStringLiteral("cannot commit the table: %1").arg(serverError(db.lastError()));
        db.rollback();
        return false;
    }
    return true;
}

// Works until the store has no waiting row. With 450 rows and a batch size of 200 it sends 200,
// 200 and 50. Marking a batch takes it out of waiting(), which is what moves the loop on.
HistoryShipResult HistoryShipper::ship(HistoryStore &store, int batchSize)
{
    HistoryShipResult result;
    QString localError;
    // A failed count is -1 and is reported as 0; its error text keeps the loop below from
    // starting.
    result.leftOut = qMax(0, store.simulatedCount(&localError));
    QVector<HistoryRow> rows = store.waiting(batchSize, &localError);
    while (localError.isEmpty() && !rows.isEmpty()) {
        if (!connect(&result.error) || !send(rows, &result.error)) {
            // A broken connection is made again on the next pass.
            disconnect();
            // The server's error is kept even if this count fails too; waiting is then -1. Batches
            // marked earlier in the pass stay counted in shipped.
            result.waiting = store.waitingCount(&localError);
            return result;
        }
        // Marked only now: a failure before this point ships the rows again, and the server
        // keeps the first copy of each.
        QStringList ids;
        for (const HistoryRow &row : qAsConst(rows))
            ids << row.recordId;
        if (!store.markShipped(ids, &localError))
            break;
        result.shipped += ids.size();
        rows = store.waiting(batchSize, &localError);
    }
    // The local history could not be read or marked, so the number of waiting rows is not known.
    if (!localError.isEmpty()) {
        result.error = localError;
        result.waiting = -1;
        return result;
    }
    result.ok = true;
    result.waiting = 0;
    return result;
}
