// The history's write per verdict: the time HistoryStore::append takes to commit one row, in
// a history that already holds --rows rows, against the insert of the previous schema
// (version 2, the same statement as its program made) into a history of the same size.
// Each row is its own transaction, as at a verdict. Runs the two alternately, --runs times,
// and prints the median per row of each and their ratio. Decides nothing: timing is no test.
#include "history/historyrow.h"
#include "history/historyschema.h"
#include "history/historystore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

// Rows given their attempt number (as the station gives it), or numbered by the store.
bool givenNumbers = false;

// Makes the row that both sides write: fixed values apart from a new id, the current time and the
// serial, which n picks. It is called for the fill and again inside the timed loop, so the cost of
// making a row is in both measurements alike.
HistoryRow verdictRow(int n)
{
    HistoryRow row;
    row.recordId = newHistoryRecordId();
    row.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    row.source = QStringLiteral("station");
    row.stationId = QStringLiteral("line-1");
    row.operatorName = QStringLiteral("anna");
    row.programVersion = QStringLiteral("1.0.0");
    row.toolVersion = QStringLiteral("dfu-util 0.11");
    row.imageSha256 = QString(64, QLatin1Char('a'));
    // Twelve upper-case hex digits that repeat every 50000 rows: n = 10 and n = 50010 both give
    // 3574364C000A. In a history of 100000 rows each serial therefore already stands twice.
    row.serial = QStringLiteral("%1").arg(0x3574364C0000LL + n % 50000, 12, 16, QLatin1Char('0')).toUpper();
    row.foundPath = row.endPath = QStringLiteral("1-1.2");
    row.product = QStringLiteral("R20");
    row.productCode = 140;
    row.fromRevision = QStringLiteral("2.13.0");
    row.toRevision = QStringLiteral("2.14.0");
    row.verdict = QStringLiteral("upgraded");
    row.written = true;
    row.seconds = 12.3;
    row.durations = QJsonObject{{QStringLiteral("write"), 8.5}, {QStringLiteral("verify"), 1.25}};
    row.readBackSha256 = row.imageSha256;
    row.lot = QStringLiteral("L1217-0");
    row.attempt = givenNumbers ? 1 : 0;
    return row;
}

// A history of the previous schema, filled with rows in one transaction.
bool makePrevious(const QString &path, int rows, QString *error)
{
    // The connection stays registered and open under this name after the return: appendPrevious
    // and the checkpoint in main find it by that name.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("previous"));
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // The journal mode is kept in the database file itself, so a copy of the file is in
    // write-ahead mode too.
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    const QVector<QStringList> migrations = historyMigrations();
    // Stopping after the first two steps leaves the schema at version 2. The list must hold at
    // least two steps.
    for (int step = 0; step < 2; ++step)
        for (const QString &statement : migrations.at(step))
            query.exec(statement);
    query.exec(QStringLiteral("PRAGMA user_version = 2"));
    // One transaction for the whole fill; without it each insert would be a commit of its own,
    // 100000 of them at the default.
    db.transaction();
    // Takes the first 22 names of the current column list, so columns of a newer schema must stand
    // after these.
    const QStringList columns = historyColumns().mid(0, 22);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    query.prepare(QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)").arg(columns.join(','), marks.join(',')));
    for (int i = 0; i < rows; ++i) {
        const QJsonObject values = verdictRow(i).toJson();
        // Values are bound by position, in the order of the column names in the statement. An
        // object goes in as compact JSON text, a bool as 1 or 0, and a name the row does not have
        // as NULL. After each exec the binding starts again at the first mark, so one prepared
        // statement serves all rows.
        for (const QString &column : columns) {
            const QJsonValue value = values.value(column);
            if (value.isObject())
                query.addBindValue(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
            else if (value.isBool())
                query.addBindValue(value.toBool() ? 1 : 0);
            else
                query.addBindValue(value.toVariant());
        }
        if (!query.exec()) {
            *error = query.lastError().text();
            return false;
        }
    }
    db.commit();
    return true;
}

// The previous program's append: one prepared insert of the 22 fields, committed on its own.
bool appendPrevious(const HistoryRow &row)
{
    // The false asks for the connection as it stands, without opening it: makePrevious must have
    // run first.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("previous"), false));
    const QStringList columns = historyColumns().mid(0, 22);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // Prepared anew at each call, so the time to parse the statement is part of what is measured,
    // unlike in the fill, which prepares once.
    query.prepare(QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)")
                      .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    const QJsonObject values = row.toJson();
    for (const QString &column : columns) {
        const QJsonValue value = values.value(column);
        if (value.isObject())
            query.addBindValue(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        else if (value.isBool())
            query.addBindValue(value.toBool() ? 1 : 0);
        else
            query.addBindValue(value.toVariant());
    }
    // No transaction is open here, so SQLite commits the insert by itself before exec returns.
    return query.exec();
}

// Sorts its own copy, so the caller's list keeps the order of the runs. Five values give the
// third; an even count gives the upper of the two middle ones, four values the third. An empty
// list gives 0.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{QStringLiteral("rows"), QStringLiteral("Rows already in each history."), QStringLiteral("N"),
          QStringLiteral("100000")},
         {QStringLiteral("appends"), QStringLiteral("Rows appended per run."), QStringLiteral("N"),
          QStringLiteral("300")},
         {QStringLiteral("runs"), QStringLiteral("Runs of each."), QStringLiteral("N"), QStringLiteral("5")},
         {QStringLiteral("numbered"),
          QStringLiteral("Rows come with their attempt number, as the station's do (else the "
                         "store numbers them in its insert, as the window's).")},
         {QStringLiteral("folder"),
          QStringLiteral("Where the histories go (a disk like the "
                         "stations')."),
          QStringLiteral("DIR")}});
    parser.addHelpOption();
    // Ends the process itself on --help or an unknown option, before any history is made.
    parser.process(app);
    QTextStream out(stdout);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    // Must be set before makePrevious, because verdictRow reads it for the rows of the fill as
    // well as for the timed ones.
    givenNumbers = parser.isSet(QStringLiteral("numbered"));
    const int appends = parser.value(QStringLiteral("appends")).toInt();
    const int runs = parser.value(QStringLiteral("runs")).toInt();
    // Deleted with everything in it when main returns, on the error paths too. A folder given by
    // option must already exist, as only the last part of the path is created.
    QTemporaryDir scratch(parser.isSet(QStringLiteral("folder"))
                              ? parser.value(QStringLiteral("folder")) + QStringLiteral("/history-bench-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/history-bench-XXXXXX"));
    QString error;
    const QString previousPath = scratch.filePath(QStringLiteral("previous.sqlite"));
    if (!makePrevious(previousPath, rows, &error)) {
        out << "cannot make the previous history: " << error << '\n';
        return 1;
    }
    // The same rows, brought to this program's schema by its own migration.
    const QString currentPath = scratch.filePath(QStringLiteral("current.sqlite"));
    QFile::copy(previousPath, currentPath);
    HistoryStore store;
    if (!store.open(currentPath, &error)) {
        out << error << '\n';
        return 1;
    }
    // The migration rewrote every row into the write-ahead log: both start from a checkpointed
    // file, as a station does after its first minutes.
    QSqlQuery(QSqlDatabase::database(store.connectionName())).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QSqlQuery(QSqlDatabase::database(QStringLiteral("previous")))
        .exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    out << "history write per verdict: " << rows << " rows already kept, " << appends << " appends per run, " << runs
        << " runs each (alternately)\n";
    QVector<double> previous, current;
    // Counts on from the fill and is shared by both sides, so no n is used twice. With 100000 rows
    // the first append has the serial of rows 0 and 50000: it adds to a unit already in the
    // history.
    int n = rows;
    for (int run = 0; run < runs; ++run) {
        // 0 is the previous insert, 1 the store. Taking turns within each run spreads a slow
        // change in the disk's speed over both, and both histories grow by the same number of
        // rows.
        for (int which = 0; which < 2; ++which) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < appends; ++i) {
                const HistoryRow row = verdictRow(n++);
                const bool ok = which == 0 ? appendPrevious(row) : store.append(row, &error);
                if (!ok) {
                    out << "append failed: " << error << '\n';
                    return 1;
                }
            }
            // Nanoseconds to microseconds, then per row: 300 appends in 60 ms are 60000 us, or 200
            // us each. Each run adds one such value to its side's list.
            const double perRow = timer.nsecsElapsed() / 1e3 / appends;
            (which == 0 ? previous : current) << perRow;
            out << "run " << run + 1 << (which == 0 ? " previous schema 2: " : " schema 3:          ")
                << QString::number(perRow, 'f', 1) << " us per verdict\n";
            out.flush();
        }
    }
    // A ratio above 1 means the store's append is the slower one: 240 us against 200 us prints
    // 1.200.
    out << "median: previous " << QString::number(median(previous), 'f', 1) << " us, now "
        << QString::number(median(current), 'f', 1) << " us, ratio "
        << QString::number(median(current) / median(previous), 'f', 3) << '\n';
    return 0;
}
