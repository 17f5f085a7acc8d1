/*
 * Ships the sample line from a SQLite store to PostgreSQL and checks what can be read there: the
 * views, the local summary against them, the read-only role and the dashboard's queries.
 * initTestCase() opens the connection named "check", empties the server, ships the rows and sets
 * m_ready last; each test skips without it. The tests share that connection, so its session
 * settings, the time zone and the current role, carry over from one to the next. Results are
 * flattened to strings by rowsOf() and compared in row order.
 */
#include "historysample.h"

#include "history/historyrow.h"
#include "history/historyschema.h"
#include "history/historyshipper.h"
#include "history/historystore.h"
#include "history/historysummary.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

// The server's views against rows counted by hand: shipped by the program to a real
// PostgreSQL that the test's own pg_virtualenv made (ctest runs this test under it).

namespace {

// pg_virtualenv sets these variables. Without them the test is skipped rather than run against
// whatever server libpq would pick by default.
bool haveServer()
{
    return !qEnvironmentVariableIsEmpty("PGHOST") && !qEnvironmentVariableIsEmpty("PGPORT");
}

// Holds no user or password: libpq takes those from the environment. Both the test's own
// connection and the shipper use this string.
QString serverConnInfo()
{
    return QStringLiteral("host=%1 port=%2 dbname=%3")
        .arg(qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGPORT"), qEnvironmentVariable("PGDATABASE"));
}

// Rows in the sample line. One of them is not shipped, so the server holds sampleRows - 1 = 11.
const int sampleRows = 12;

// A query's rows, each as its values joined by '|'; numbers with three decimals, NULL as "-".
QStringList rowsOf(QSqlQuery &query)
{
    // The query must have been executed and not yet stepped through, because next() starts from
    // before the first row.
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i) {
            const QVariant value = query.value(i);
            // NULL is tested first, since a null value would otherwise be turned into a number,
            // false or an empty text. That keeps a yield without first attempts ("-") apart from a
            // yield of 0.000.
            if (value.isNull())
                values << QStringLiteral("-");
            else if (value.type() == QVariant::Double)
                values << QString::number(value.toDouble(), 'f', 3);
            else if (value.type() == QVariant::Bool)
                values << (value.toBool() ? QStringLiteral("t") : QStringLiteral("f"));
            else if (value.type() == QVariant::DateTime)
                values << value.toDateTime().toUTC().toString(Qt::ISODate);
            else
                values << value.toString();
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

// The slots run in the order of their declaration, between initTestCase() and cleanupTestCase().
// After shipping, none of them changes the shipped rows, so each can rely on the same figures.
class TestHistoryViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void viewsGiveTheHandCountedFigures_data();
    void viewsGiveTheHandCountedFigures();
    void viewsAreThereUnderTheirNames();
    void summaryWithoutServerHasTheViewsFigures();
    void readOnlyRoleReadsAndCannotWrite();
    void dashboardQueriesGiveTheHandCountedFigures();

private:
    // Runs the installed script that makes the read-only role.
    void makeReaderRole();

    // Declared before the store so that it outlives it; the store's database lies in this folder.
    QTemporaryDir m_folder;
    std::unique_ptr<HistoryStore> m_store; // the stations' history that was shipped
    // Set at the very end of initTestCase(), so it is true only when the rows are on the server
    // and their count was checked.
    bool m_ready = false;
};

void TestHistoryViews::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A missing driver or server skips the test instead of failing it, so the suite can still run
    // on a machine without PostgreSQL.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver (libqt5sql5-psql) is not installed");
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    // The connection is registered under a name so that later tests can fetch it with
    // QSqlDatabase::database().
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
    db.setConnectOptions(serverConnInfo() + QStringLiteral(" connect_timeout=10"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    // The zone set through this query stays in force for the whole session. It tells UTC days from
    // local ones: a row of 2026-12-17T00:20Z is 19:20 on the 16th in New York, so grouping by the
    // session's zone would move it to the wrong day.
    QSqlQuery query(db);
    // CASCADE takes the views that depend on the tables along with them. The test creates neither
    // itself, so what the later queries read has to come from the shipping below.
    query.exec(QStringLiteral("DROP TABLE IF EXISTS %1, %2 CASCADE")
                   .arg(QLatin1String(historyServerTable), QLatin1String(historyServerSchemaTable)));
    // Days are UTC whatever the reader's zone.
    QVERIFY(query.exec(QStringLiteral("SET TIME ZONE 'America/New_York'")));

    // Kept open after shipping, because summaryWithoutServerHasTheViewsFigures() summarizes the
    // very same rows locally.
    m_store = std::make_unique<HistoryStore>();
    HistoryStore &store = *m_store;
    QString error;
    QVERIFY2(store.open(m_folder.filePath(QStringLiteral("line.sqlite")), &error), qPrintable(error));
    for (const HistoryRow &row : sampleLine())
        QVERIFY2(store.append(row, &error), qPrintable(error));
    HistoryShipper shipper(serverConnInfo(), 10);
    const HistoryShipResult result = shipper.ship(store);
    QVERIFY2(result.ok, qPrintable(result.error));
    // The two counts must add up to the 12 sample rows, so a row lost on the way cannot pass for
    // one left out on purpose.
    QCOMPARE(result.shipped, sampleRows - 1);
    QCOMPARE(result.leftOut, 1);
    m_ready = true;
}

void TestHistoryViews::cleanupTestCase()
{
    // This also runs after a skip, when the connection may not have been added yet.
    if (QSqlDatabase::contains(QStringLiteral("check"))) {
        // The false keeps database() from opening a closed connection again. The temporary handle
        // is gone at the end of the statement, as removeDatabase() requires that no handle or
        // query still uses the connection.
        QSqlDatabase::database(QStringLiteral("check"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }
}

void TestHistoryViews::viewsGiveTheHandCountedFigures_data()
{
    // Rows are compared in order, so a query that returns more than one row needs an ORDER BY that
    // leaves no ties.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");

    // units|attempts|refused|first_units|first_passed|last_passed|first_pass_yield|last_pass_yield
    QTest::newRow("yield per day, station and lot")
        << "SELECT day, station_id, lot, units, attempts, refused, first_units, first_passed, last_passed, "
           "first_pass_yield, last_pass_yield FROM fw_upgrade_yield_daily ORDER BY day, station_id, lot"
        << QStringList{"2026-12-16|st1|L1|2|2|0|2|1|1|0.500|0.500", "2026-12-17|st1|L1|1|1|1|0|0|1|-|1.000",
                       "2026-12-17|st1|L2|1|1|0|1|1|1|1.000|1.000", "2026-12-17|st2|L1|1|3|0|1|0|1|0.000|1.000",
                       "2026-12-17|st2|L2|2|2|0|2|1|1|0.500|0.500"};
    // The sums are divided, not the daily yields averaged: st2 has 0 of 1 in L1 and 1 of 2 in L2,
    // so 1/3 = 0.333, where an average would give 0.250. NULLIF turns a division by zero into
    // NULL.
    QTest::newRow("first-pass yield per station, one day")
        << "SELECT station_id, sum(first_passed)::float8 / NULLIF(sum(first_units), 0) FROM fw_upgrade_yield_daily "
           "WHERE day = '2026-12-17' GROUP BY station_id ORDER BY station_id"
        << QStringList{"st1|1.000", "st2|0.333"};
    // A retry counts in the hour it was made but not as a first unit again: the unit at st2 fails
    // twice from 00:00 and passes from 01:00, where first_units is 0.
    QTest::newRow("yield per hour")
        << "SELECT hour, station_id, units, attempts, first_units, first_passed, last_passed "
           "FROM fw_upgrade_yield_hourly WHERE lot = 'L1' ORDER BY hour, station_id"
        << QStringList{"2026-12-16T23:00:00Z|st1|2|2|2|1|1", "2026-12-17T00:00:00Z|st1|1|1|0|0|1",
                       "2026-12-17T00:00:00Z|st2|1|2|1|0|0", "2026-12-17T01:00:00Z|st2|1|1|0|0|1"};
    // The two not-back failures belong to one unit, hence 2|1. The casts to int matter because
    // PostgreSQL sums bigint into numeric, which would be read as a double and printed as 2.000.
    QTest::newRow("failure reasons ranked, all days")
        << "SELECT reason, sum(failures)::int, sum(units)::int FROM fw_upgrade_failure_reasons_daily GROUP BY reason "
           "ORDER BY 2 DESC, 1"
        << QStringList{"not-back|2|1", "readback-differs|1|1", "write-failed|1|1"};
    QTest::newRow("failure reasons of one day and lot")
        << "SELECT station_id, reason, failures FROM fw_upgrade_failure_reasons_daily "
           "WHERE day = '2026-12-17' AND lot = 'L2'"
        << QStringList{"st2|readback-differs|1"};
    // The refusal appears only in the last column of st1 at 00:00, next to one attempt that
    // passed. Over all rows the attempts add up to 9.
    QTest::newRow("throughput per station per hour")
        << "SELECT hour, station_id, sum(units)::int, sum(passed_units)::int, sum(attempts)::int, sum(refused)::int "
           "FROM fw_upgrade_throughput_hourly GROUP BY hour, station_id ORDER BY hour, station_id"
        << QStringList{"2026-12-16T23:00:00Z|st1|2|1|2|0", "2026-12-17T00:00:00Z|st1|1|1|1|1",
                       "2026-12-17T00:00:00Z|st2|1|0|2|0", "2026-12-17T01:00:00Z|st1|1|1|1|0",
                       "2026-12-17T01:00:00Z|st2|3|2|3|0"};
    // Percentiles interpolate between neighbouring values. For st1 the totals are 7 and 11, so p90
    // = 7 + 0.9 * 4 = 10.6. For st2 p90 lies 0.6 of the way from the fourth value, 40, to the
    // fifth, 50, which gives 46.
    QTest::newRow("duration percentiles")
        << "SELECT station_id, phase, attempts, p50, p90, p95, max FROM fw_upgrade_durations_daily "
           "WHERE day = '2026-12-17' AND phase IN ('total', 'write') ORDER BY station_id, phase"
        << QStringList{"st1|total|2|9.000|10.600|10.800|11.000", "st1|write|2|8.500|8.500|8.500|8.500",
                       "st2|total|5|30.000|46.000|48.000|50.000", "st2|write|5|8.500|8.500|8.500|8.500"};
    // Attempts leave out refusals and corrected records: C has four verdicts but three attempts,
    // and G has one.
    QTest::newRow("latest attempt per serial")
        << "SELECT serial, station_id, verdict, attempts FROM fw_upgrade_latest ORDER BY serial"
        << QStringList{"A|st1|upgraded|2",   "B|st1|upgraded|1", "C|st2|upgraded|3",
                       "D|st2|up-to-date|1", "E|st2|failed|1",   "G|st1|upgraded|1"};
    // A refusal is not tried and has attempt 0, so C's next verdict is still the first try. G's is
    // a first try although its attempt number is 2, because it corrects an earlier record.
    QTest::newRow("one row per counted verdict")
        << "SELECT serial, verdict, tried, passed, first_try, attempt FROM fw_upgrade_verdicts "
           "WHERE serial IN ('A', 'C', 'G') ORDER BY time"
        << QStringList{"A|failed|t|f|t|1", "A|upgraded|t|t|f|2", "C|refused|f|f|f|0", "C|failed|t|f|t|1",
                       "C|failed|t|f|f|2", "C|upgraded|t|t|f|3", "G|upgraded|t|t|t|2"};
}

void TestHistoryViews::viewsGiveTheHandCountedFigures()
{
    // QSKIP returns from the method, so nothing below it touches a connection that may not exist.
    if (!m_ready)
        QSKIP("no server");
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
    QCOMPARE(rowsOf(query), expected);
}

void TestHistoryViews::viewsAreThereUnderTheirNames()
{
    if (!m_ready)
        QSKIP("no server");
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    // The backslashes make the underscores literal; in LIKE a bare underscore matches any single
    // character.
    QVERIFY(query.exec(QStringLiteral("SELECT table_name FROM information_schema.views WHERE table_name LIKE "
                                      "'fw\\_upgrade\\_%' ORDER BY table_name")));
    QStringList views;
    while (query.next())
        views << query.value(0).toString();
    // Comparing the full lists catches an additional view with this prefix as well as a missing
    // one. Both sides are sorted, so the order in historyServerViews() is free.
    QStringList expected = historyServerViews();
    expected.sort();
    QCOMPARE(views, expected);
}

// A service centre's summary of the same rows gives the line's figures, day by day.
void TestHistoryViews::summaryWithoutServerHasTheViewsFigures()
{
    if (!m_ready)
        QSKIP("no server");
    HistorySummary summary;
    QString error;
    QVERIFY2(summarizeHistory(*m_store, HistoryFilter(), &summary, &error), qPrintable(error));
    QStringList local;
    for (const HistoryDaySummary &day : summary.days) {
        const HistoryYield &y = day.figures;
        // The fields follow the column order of the query below, since both sides are compared as
        // joined strings. The first day gives 2026-12-16|2|2|0|2|2|1|1|1.
        local << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                     .arg(day.day)
                     .arg(y.verdicts)
                     .arg(y.attempts)
                     .arg(y.refused)
                     .arg(y.units)
                     .arg(y.firstUnits)
                     .arg(y.firstPassed)
                     .arg(y.lastPassed)
                     .arg(y.failures);
    }
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    QVERIFY(query.exec(QStringLiteral(
        "SELECT day::text, count(*), count(*) FILTER (WHERE tried), count(*) FILTER (WHERE NOT tried), "
        "count(DISTINCT serial) FILTER (WHERE tried), count(*) FILTER (WHERE first_try), "
        "count(*) FILTER (WHERE first_try AND passed), count(DISTINCT serial) FILTER (WHERE passed), "
        "count(*) FILTER (WHERE tried AND NOT passed) FROM fw_upgrade_verdicts GROUP BY day ORDER BY day")));
    const QStringList server = rowsOf(query);
    QCOMPARE(local, server);
    // Two empty lists would compare equal too; this makes sure that both days were there.
    QCOMPARE(local.size(), 2);
}

// A failed QVERIFY2 returns only from this helper, so callers must test QTest::currentTestFailed()
// before going on. psql is given no server on its command line and takes it from the PG variables
// in the environment.
void TestHistoryViews::makeReaderRole()
{
    const QString script = QStringLiteral(FW_EXAMPLES_DIR "/fw-upgrade-readonly-role.sql");
    QVERIFY2(QFile::exists(script), qPrintable(script));
    QProcess psql;
    // -X keeps a user's psqlrc from changing the run. With ON_ERROR_STOP psql stops at the first
    // SQL error and exits with a nonzero code; without it a script with failed statements would
    // still end with 0.
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-f"), script});
    // Also false when psql could not be started, for instance because it is not installed.
    QVERIFY2(psql.waitForFinished(60000), "psql did not end");
    QVERIFY2(psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0,
             psql.readAllStandardError().constData());
}

// The script of the installed examples makes a role that reads the table and the views and
// can change nothing.
void TestHistoryViews::readOnlyRoleReadsAndCannotWrite()
{
    if (!m_ready)
        QSKIP("no server");
    makeReaderRole();
    if (QTest::currentTestFailed())
        return;
    // Twice: the script may be run again (after an update of the views).
    makeReaderRole();
    if (QTest::currentTestFailed())
        return;

    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
    QSqlQuery query(db);
    // Changes the role of the shared session, not just of this query, so RESET ROLE has to follow
    // before another test uses the connection.
    QVERIFY(query.exec(QStringLiteral("SET ROLE fw_upgrade_reader")));
    QStringList readable = historyServerViews();
    readable << QLatin1String(historyServerTable);
    for (const QString &view : qAsConst(readable))
        QVERIFY2(query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(view)), qPrintable(view));
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM fw_upgrade_attempts")) && query.next());
    QCOMPARE(query.value(0).toInt(), sampleRows - 1);
    // One statement for each kind of change: deleting, updating, inserting, touching the schema
    // table, creating a table and dropping a view.
    const QStringList writes{
        QStringLiteral("DELETE FROM fw_upgrade_attempts"),
        QStringLiteral("UPDATE fw_upgrade_attempts SET verdict = 'upgraded'"),
        QStringLiteral("INSERT INTO fw_upgrade_attempts SELECT * FROM fw_upgrade_attempts LIMIT 1"),
        QStringLiteral("DELETE FROM fw_upgrade_schema"),
        QStringLiteral("CREATE TABLE reader_was_here (x int)"),
        QStringLiteral("DROP VIEW fw_upgrade_latest"),
    };
    for (const QString &write : writes) {
        // Each statement is its own transaction, so a refused one does not keep the next from
        // running.
        QVERIFY2(!query.exec(write), qPrintable(write));
        // The reason is checked too, so that a mistyped statement or a missing table does not pass
        // for a refusal. Dropping needs ownership rather than a privilege, hence the second
        // wording.
        QVERIFY2(query.lastError().databaseText().contains(QStringLiteral("denied"))
                     || query.lastError().databaseText().contains(QStringLiteral("must be owner")),
                 qPrintable(query.lastError().databaseText()));
    }
    QVERIFY(query.exec(QStringLiteral("RESET ROLE")));
    // Counted again as the original user: the rows are still all there, so the refused statements
    // neither removed nor added any.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM fw_upgrade_attempts")) && query.next());
    QCOMPARE(query.value(0).toInt(), sampleRows - 1);
}

namespace {

// A panel's SQL as Grafana's PostgreSQL data source sends it for a time range of two UTC days
// with every station, product and lot chosen and a plan of 60 units per hour.
QString expandGrafana(QString sql)
{
    // Captures the column name, possibly with a table alias, which \1 puts back:
    // $__timeFilter(v.time) becomes v.time BETWEEN the two ends, both included.
    static const QRegularExpression timeFilter(QStringLiteral("\\$__timeFilter\\(([a-z_.]+)\\)"));
    sql.replace(timeFilter, QStringLiteral("\\1 BETWEEN '2026-12-16T00:00:00Z' AND '2026-12-18T00:00:00Z'"));
    sql.replace(QStringLiteral("$__timeFrom()"), QStringLiteral("'2026-12-16T00:00:00Z'"));
    sql.replace(QStringLiteral("$__timeTo()"), QStringLiteral("'2026-12-18T00:00:00Z'"));
    // Several chosen values become a quoted list separated by commas, which fits inside the
    // parentheses of an IN.
    sql.replace(QStringLiteral("$station"), QStringLiteral("'st1','st2'"));
    sql.replace(QStringLiteral("$product"), QStringLiteral("'R20'"));
    sql.replace(QStringLiteral("$lot"), QStringLiteral("'L1','L2'"));
    sql.replace(QStringLiteral("$plan"), QStringLiteral("60"));
    return sql;
}

} // namespace

// Every query of the installed dashboard (its panels' and its variables'), run as Grafana
// would, gives the figures counted by hand; a query without expected figures fails the test,
// and so do expected figures without their query.
void TestHistoryViews::dashboardQueriesGiveTheHandCountedFigures()
{
    if (!m_ready)
        QSKIP("no server");
    // Keys are the panel's title, a slash and the query's refId, or "variable " and the name.
    // Yields cover the whole range or bucket: st1 has 2 first passes among 3 first units, 0.667,
    // and the hour from 01:00 has 2 of 3 first and 3 of 4 final passes, 0.667 and 0.750.
    QMap<QString, QStringList> expected{
        {"First-pass yield per station/A", {"st1|0.667", "st2|0.333"}},
        {"Most frequent failure reasons/A", {"not-back|2", "readback-differs|1", "write-failed|1"}},
        {"Yield per day/A", {"2026-12-16T00:00:00Z|0.500|0.500", "2026-12-17T00:00:00Z|0.500|0.800"}},
        {"Yield per hour/A",
         {"2026-12-16T23:00:00Z|0.500|0.500", "2026-12-17T00:00:00Z|0.000|0.500", "2026-12-17T01:00:00Z|0.667|0.750"}},
        {"Units per hour per station/A",
         {"2026-12-16T23:00:00Z|st1|2", "2026-12-17T00:00:00Z|st1|1", "2026-12-17T00:00:00Z|st2|1",
          "2026-12-17T01:00:00Z|st1|1", "2026-12-17T01:00:00Z|st2|3"}},
        {"Duration percentiles per phase/A",
         {"2026-12-17|st1|R20|total|2|9.000|10.600|10.800|11.000",
          "2026-12-17|st1|R20|verify|2|1.250|1.250|1.250|1.250", "2026-12-17|st1|R20|write|2|8.500|8.500|8.500|8.500",
          "2026-12-17|st2|R20|total|5|30.000|46.000|48.000|50.000",
          "2026-12-17|st2|R20|verify|5|1.250|1.250|1.250|1.250", "2026-12-17|st2|R20|write|5|8.500|8.500|8.500|8.500",
          "2026-12-16|st1|R20|total|2|5.500|5.900|5.950|6.000", "2026-12-16|st1|R20|verify|2|1.250|1.250|1.250|1.250",
          "2026-12-16|st1|R20|write|2|8.500|8.500|8.500|8.500"}},
        {"Recent failures/A",
         {"2026-12-17T01:30:00Z|st2|E|L2|R20|readback-differs|detail|1",
          "2026-12-17T00:30:00Z|st2|C|L1|R20|not-back|detail|2", "2026-12-17T00:20:00Z|st2|C|L1|R20|not-back|detail|1",
          "2026-12-16T23:50:00Z|st1|A|L1|R20|write-failed|detail|1"}},
        {"Units whose latest attempt failed/A", {"E|2026-12-17T01:30:00Z|st2|L2|readback-differs|1"}},
        {"variable station", {"st1", "st2"}},
        {"variable product", {"R20"}},
        {"variable lot", {"L1", "L2"}},
    };
    // The plan: one row per hour of the range, both ends included.
    QStringList plan;
    // Two days of 24 hours with both ends included make 49 rows. The 60 is the value that
    // expandGrafana() puts in for $plan.
    for (QDateTime hour(QDate(2026, 12, 16), QTime(0, 0), Qt::UTC);
         hour <= QDateTime(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC); hour = hour.addSecs(3600))
        plan << hour.toString(Qt::ISODate) + QStringLiteral("|60");
    expected.insert(QStringLiteral("Units per hour per station/B"), plan);

    QFile file(QStringLiteral(FW_EXAMPLES_DIR "/grafana/dashboards/fw-upgrade-line.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QJsonParseError parseError;
    const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(parseError.errorString()));
    QMap<QString, QString> queries; // what the dashboard asks, by panel and query
    for (const QJsonValue &panel : dashboard.value(QStringLiteral("panels")).toArray()) {
        for (const QJsonValue &target : panel.toObject().value(QStringLiteral("targets")).toArray()) {
            const QString key = panel.toObject().value(QStringLiteral("title")).toString() + QLatin1Char('/')
                + target.toObject().value(QStringLiteral("refId")).toString();
            // A second query under the same key would replace the first in the map, and the first
            // would then go unchecked.
            QVERIFY2(!queries.contains(key), qPrintable(key));
            queries.insert(key, target.toObject().value(QStringLiteral("rawSql")).toString());
            // Grafana's data source of the provisioning file.
            QCOMPARE(target.toObject().value(QStringLiteral("datasource")).toObject().value(QStringLiteral("uid")),
                     QJsonValue(QStringLiteral("fw-upgrade-pg")));
        }
    }
    for (const QJsonValue &variable :
         dashboard.value(QStringLiteral("templating")).toObject().value("list").toArray()) {
        // Only variables of type "query" carry SQL to run; the others have no entry in the
        // expected figures.
        if (variable.toObject().value(QStringLiteral("type")).toString() == QLatin1String("query"))
            queries.insert(QStringLiteral("variable ") + variable.toObject().value(QStringLiteral("name")).toString(),
                           variable.toObject().value(QStringLiteral("query")).toString());
    }
    // QMap returns its keys sorted, so this compares the two sets in both directions, whatever the
    // order in the dashboard.
    QCOMPARE(queries.keys(), expected.keys());

    // Made here as well, so this test does not depend on the role test having run before it.
    makeReaderRole();
    if (QTest::currentTestFailed())
        return;
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
    QSqlQuery query(db);
    // As Grafana reads: through the read-only role.
    QVERIFY(query.exec(QStringLiteral("SET ROLE fw_upgrade_reader")));
    for (auto it = queries.cbegin(); it != queries.cend(); ++it) {
        const QString sql = expandGrafana(it.value());
        // A dollar sign left over is a macro or variable that expandGrafana() does not replace; it
        // is reported by name here rather than as a syntax error from the server.
        QVERIFY2(!sql.contains(QLatin1Char('$')), qPrintable(it.key() + QStringLiteral(": ") + sql));
        QVERIFY2(query.exec(sql), qPrintable(it.key() + QStringLiteral(": ") + query.lastError().text()));
        const QStringList rows = rowsOf(query);
        // QCOMPARE reports only the first difference between two lists; the warning prints all
        // rows of the query.
        if (rows != expected.value(it.key()))
            qWarning().noquote() << it.key() << rows;
        QCOMPARE(rows, expected.value(it.key()));
    }
    QVERIFY(query.exec(QStringLiteral("RESET ROLE")));
}

// A QCoreApplication is enough here, and Qt SQL needs one to load the driver plugins.
QTEST_GUILESS_MAIN(TestHistoryViews)
#include "tst_historyviews.moc"
