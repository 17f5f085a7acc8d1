/*
 * Checks that rows kept in a local SQLite history reach a PostgreSQL table once each, and that
 * they go on waiting when the server is down, silent or of a newer schema. Around each case,
 * init() opens a HistoryStore on a new file and, given a server, a second connection named "check"
 * with the history tables dropped; cleanup() takes both down again. A case appends rows to the
 * store, runs a HistoryShipper pass or a HistoryShipThread over it, and compares the reported
 * result with what "check" reads from the server. The refusal of connection strings is tested last
 * and needs no server.
 */
#include "historysample.h"

#include "history/historyrow.h"
#include "history/historyschema.h"
#include "history/historyshipper.h"
#include "history/historyshipthread.h"
#include "history/historystore.h"

#include <QtTest>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Shipping the history to a real PostgreSQL that the test's own pg_virtualenv made (ctest
// runs this test under it); without one, the cases that need it skip.

namespace {

// Milliseconds, the ceiling for waits on the thread or the server. A wait ends as soon as its
// condition holds, so a passing run does not spend it.
const int bound = 60000;

// Stamps the sample with the present UTC time. The cases below find their rows by serial or by
// count, so the time itself is not compared.
HistoryRow row(const QString &serial)
{
    return sampleRow(serial, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
}

bool haveServer()
{
    // An empty variable counts as a missing one, since serverConnInfo() would build "host= port="
    // from it.
    return !qEnvironmentVariableIsEmpty("PGHOST") && !qEnvironmentVariableIsEmpty("PGPORT");
}

// The server of the test's environment, as keyword=value pairs (the password comes from the
// environment, as for any user).
QString serverConnInfo()
{
    return QStringLiteral("host=%1 port=%2 dbname=%3")
        .arg(qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGPORT"), qEnvironmentVariable("PGDATABASE"));
}

// A listener on loopback that takes connections and never answers.
class SilentServer
{
public:
    // The address starts zeroed, so its port is 0 and the kernel picks a free one, which
    // getsockname() reads back. Nothing calls accept(): the kernel completes the handshake for
    // connections in the backlog, and the client is left waiting for a reply.
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The calls run from left to right and stop at the first failure. m_port then stays 0,
        // which the case using this class checks before it goes on.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    // -1 while there is no socket, so the destructor closes a descriptor only if one was opened.
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

// QtTest calls initTestCase() once, and init() and cleanup() around each test function, for a
// data-driven one around each of its data rows. The connection names "check" and "local" are
// global to the process, so both have to be gone before they are added again.
class TestHistoryShipper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyDatabaseGetsItsTable();
    void rowsShippedOnceEvenWhenShippedTwice();
    void serialWithQuotesGoesThroughBoundValues();
    void serverStoppedMidRunLosesNothing();
    void rowsKeptWhileWatchingAreShipped();
    void silentServerBoundsTheWaitAndBlocksNothing();
    void newFieldsAreShippedAndSimulatedRowsStay();
    void olderServerTableIsBroughtUpToDate();
    void newerServerTableIsLeftAlone();
    void passwordsAndUrisAreRefused_data();
    void passwordsAndUrisAreRefused();

private:
    int serverCount(const QString &where = QString());
    bool serverTableExists();
    void makeWaitAgain();

    // Holds the SQLite files of all the cases and is deleted with the test object.
    QTemporaryDir m_folder;
    // The shipping thread is given this path and not m_store, so it works on the history apart
    // from the store the cases append to.
    QString m_path;
    std::unique_ptr<HistoryStore> m_store;
};

void TestHistoryShipper::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A skip here skips all the cases, also those that would not connect to a server.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver (libqt5sql5-psql) is not installed");
}

// The counter outlives the calls, so the files are history-1.sqlite, history-2.sqlite and so on,
// and no case finds rows of an earlier one waiting.
void TestHistoryShipper::init()
{
    static int n = 0;
    m_path = m_folder.filePath(QStringLiteral("history-%1.sqlite").arg(++n));
    m_store = std::make_unique<HistoryStore>();
    QString error;
    QVERIFY2(m_store->open(m_path, &error), qPrintable(error));
    if (haveServer()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
        // The whole server address goes in as connect options, in the keyword=value form that the
        // shipper is given too, so both reach the same server and database.
        db.setConnectOptions(serverConnInfo() + QStringLiteral(" connect_timeout=10"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        // CASCADE takes along what depends on the tables, such as views; without it PostgreSQL
        // refuses to drop a table that a view still reads.
        QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS %1, %2 CASCADE")
                               .arg(QLatin1String(historyServerTable), QLatin1String(historyServerSchemaTable)));
    }
}

// Works without a server and when called twice: resetting an empty pointer does nothing, and the
// connection is touched only if it is registered. serverStoppedMidRunLosesNothing() relies on
// this, as it calls cleanup() itself before QtTest does.
void TestHistoryShipper::cleanup()
{
    m_store.reset();
    if (QSqlDatabase::contains(QStringLiteral("check"))) {
        // The second argument keeps database() from opening the connection again just to close it.
        // The handle is a temporary, gone before removeDatabase(), which wants no handle left in
        // use.
        QSqlDatabase::database(QStringLiteral("check"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }
}

// Takes a whole clause, the WHERE included; an empty one counts the full table. The result is -1
// if the query fails, as it does without the table, and -2 if a record is there more than once: 5
// rows with 4 different ids give -2. Neither can equal a count that a case expects.
int TestHistoryShipper::serverCount(const QString &where)
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*), count(DISTINCT record_id) FROM %1 %2")
                        .arg(QLatin1String(historyServerTable), where))
        || !query.next())
        return -1;
    // Every record once.
    return query.value(0).toInt() == query.value(1).toInt() ? query.value(0).toInt() : -2;
}

// to_regclass() yields NULL for an unknown name where a SELECT from the table would be an error,
// so a missing table is a plain false. A failed query gives false as well.
bool TestHistoryShipper::serverTableExists()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    return query.exec(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(QLatin1String(historyServerTable)))
        && query.next() && query.value(0).toBool();
}

// The local rows wait again, as if the marks had been lost after the server committed.
void TestHistoryShipper::makeWaitAgain()
{
    // A connection of its own to the same file, beside the open store. A NULL in shipped_at is
    // what makes a row wait.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("local"));
    db.setDatabaseName(m_path);
    QVERIFY(db.open());
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE attempts SET shipped_at = NULL")));
    db.close();
    // The handle has to let go of the connection first; otherwise Qt warns that it is still in use
    // when it is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("local"));
}

void TestHistoryShipper::emptyDatabaseGetsItsTable()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    // init() has dropped the tables, so the one found after the pass was made by the pass.
    QVERIFY(!serverTableExists());
    QString error;
    QVERIFY(m_store->append(row("A1"), &error));
    HistoryShipper shipper(serverConnInfo(), 10);
    const HistoryShipResult result = shipper.ship(*m_store);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.shipped, 1);
    QCOMPARE(result.waiting, 0);
    QVERIFY(serverTableExists());
    QCOMPARE(serverCount(), 1);
    // The row as it was kept.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    // The ->> operator takes the value out of the JSON as text, which is why the duration is
    // compared as the string 8.5.
    QVERIFY(query.exec(QStringLiteral("SELECT serial, verdict, written, durations->>'write', product_code FROM %1")
                           .arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("A1"));
    QCOMPARE(query.value(1).toString(), QStringLiteral("upgraded"));
    QCOMPARE(query.value(2).toBool(), true);
    QCOMPARE(query.value(3).toString(), QStringLiteral("8.5"));
    QCOMPARE(query.value(4).toInt(), 140);
}

// The server's commit and the local mark are made in two databases, so a row can be committed on
// one side and still wait on the other. Sending it again has to be harmless, and this case does so
// on purpose.
void TestHistoryShipper::rowsShippedOnceEvenWhenShippedTwice()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    QString error;
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_store->append(row(QStringLiteral("S%1").arg(i)), &error));
    HistoryShipper shipper(serverConnInfo(), 10);
    QVERIFY(shipper.ship(*m_store).ok);
    QCOMPARE(serverCount(), 5);
    // Nothing waits: a second pass sends nothing.
    HistoryShipResult again = shipper.ship(*m_store);
    QVERIFY(again.ok);
    QCOMPARE(again.shipped, 0);
    // Shipped again all the same (the marks lost): the server keeps one copy of each.
    makeWaitAgain();
    again = shipper.ship(*m_store);
    QVERIFY2(again.ok, qPrintable(again.error));
    // The result counts the rows sent and settled in this pass, not those new to the server: 5
    // again here, while the table stays at 5.
    QCOMPARE(again.shipped, 5);
    QCOMPARE(serverCount(), 5);
}

void TestHistoryShipper::serialWithQuotesGoesThroughBoundValues()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    // Holds both kinds of quote, a statement end, a comment start and a final backslash. Pasted
    // into SQL text it would break the statement; as a bound value it comes back character by
    // character.
    const QString hostile = QStringLiteral("O'Brien\"); DROP TABLE %1; --\\").arg(QLatin1String(historyServerTable));
    QString error;
    HistoryRow quoted = row(hostile);
    // $1 is PostgreSQL's placeholder and ? is Qt's. Inside a value both have to stay plain text.
    quoted.detail = QStringLiteral("it's a $1 ? detail");
    QVERIFY(m_store->append(quoted, &error));
    HistoryShipper shipper(serverConnInfo(), 10);
    const HistoryShipResult result = shipper.ship(*m_store);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(serverTableExists());
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    QVERIFY(query.exec(QStringLiteral("SELECT serial, detail FROM %1").arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), hostile);
    QCOMPARE(query.value(1).toString(), quoted.detail);
}

// The server goes down between two passes: the rows kept meanwhile wait, nothing is marked
// shipped that the server did not commit, and the next pass once it is back sends them.
void TestHistoryShipper::serverStoppedMidRunLosesNothing()
{
    // pg_ctlcluster below needs the version to name the cluster, so a server alone is not enough
    // for this case.
    if (!haveServer() || qEnvironmentVariableIsEmpty("PGVERSION"))
        QSKIP("no PostgreSQL server of one version: run under pg_virtualenv (ctest does)");
    QString error;
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_store->append(row(QStringLiteral("before%1").arg(i)), &error));
    HistoryShipper shipper(serverConnInfo(), 5);
    QVERIFY(shipper.ship(*m_store).ok);
    QCOMPARE(serverCount(), 3);

    const QString version = qEnvironmentVariable("PGVERSION");
    // execute() waits for the command to end and returns its exit code, or a negative number if it
    // could not run, so 0 means the command did its work.
    QCOMPARE(QProcess::execute(QStringLiteral("pg_ctlcluster"),
                               {version, QStringLiteral("regress"), QStringLiteral("stop")}),
             0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_store->append(row(QStringLiteral("during%1").arg(i)), &error));
    // The result is only kept here and checked after the server is started again. A check failing
    // in between would return from the case and leave the server down for those that follow.
    const HistoryShipResult down = shipper.ship(*m_store);
    QCOMPARE(QProcess::execute(QStringLiteral("pg_ctlcluster"),
                               {version, QStringLiteral("regress"), QStringLiteral("start")}),
             0);
    QVERIFY(!down.ok);
    QVERIFY(!down.error.isEmpty());
    // libpq's messages often have several lines; the shipper has to give one.
    QVERIFY2(!down.error.contains('\n'), qPrintable(down.error));
    QCOMPARE(down.shipped, 0);
    // The three rows sent before the stop keep their marks, so just the three appended during it
    // wait.
    QCOMPARE(down.waiting, 3);
    QCOMPARE(m_store->waitingCount(&error), 3);

    // This closes the local store too, so it is opened again on the same file, and the waiting
    // rows have to come from disk.
    cleanup(); // the checking connection died with the server
    m_store = std::make_unique<HistoryStore>();
    QVERIFY(m_store->open(m_path, &error));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
    db.setConnectOptions(serverConnInfo() + QStringLiteral(" connect_timeout=10"));
    // Tried again until the server takes connections, since it may still be starting.
    QTRY_VERIFY_WITH_TIMEOUT(db.open(), bound);

    // The same shipper that failed a moment ago: it has to find its way back to the server by
    // itself.
    const HistoryShipResult back = shipper.ship(*m_store);
    QVERIFY2(back.ok, qPrintable(back.error));
    // 3 and not 6: the rows committed before the stop are not sent again, and the table grows from
    // 3 to 6.
    QCOMPARE(back.shipped, 3);
    QCOMPARE(serverCount(), 6);
    QCOMPARE(serverCount(QStringLiteral("WHERE serial LIKE 'during%'")), 3);
}

// The thread of a watching station: each row kept is shipped without being asked twice.
void TestHistoryShipper::rowsKeptWhileWatchingAreShipped()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    HistoryShipThread shipping(m_path, serverConnInfo(), 5, 60000);
    // Connected before the thread starts, so that its first pass cannot be missed.
    QSignalSpy passes(&shipping, &HistoryShipThread::sig_Passed);
    shipping.start();
    // Lets the pass over the still empty history end first. The rows below are then left to the
    // passes that follow.
    QVERIFY(passes.wait(bound));
    QString error;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(m_store->append(row(QStringLiteral("W%1").arg(i)), &error));
        shipping.nudge();
    }
    // Compares the rows on the server and not the number of passes, as one pass may take several
    // rows.
    QTRY_COMPARE_WITH_TIMEOUT(serverCount(), 4, bound);
    // The server has the rows before the local marks are set, so the thread is stopped first and
    // the marks are counted after.
    QVERIFY(shipping.stop(bound));
    QCOMPARE(m_store->waitingCount(&error), 0);
}

// A server that takes the connection and never answers: the pass ends after its timeout
// with one line, the rows wait, and the thread that keeps the verdicts is never held.
void TestHistoryShipper::silentServerBoundsTheWaitAndBlocksNothing()
{
    SilentServer silent;
    QVERIFY(silent.port() > 0);
    // The database and user need not exist: the connection does not get as far as a login.
    const QString connInfo = QStringLiteral("host=127.0.0.1 port=%1 dbname=none user=none").arg(silent.port());
    QString error;
    QVERIFY(m_store->append(row("S1"), &error));

    HistoryShipThread shipping(m_path, connInfo, 2, 60000);
    QSignalSpy passes(&shipping, &HistoryShipThread::sig_Passed);
    QSignalSpy reports(&shipping, &HistoryShipThread::sig_Report);
    int ticks = 0;
    bool passedBeforeTicks = false;
    QTimer ticker;
    // The timer lives in this thread, so its ticks grow only while this event loop runs.
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    // With "this" as context the lambda runs in this thread although the signal comes from the
    // other one, so ticks needs no lock. At 10 ms a tick, a pass over within about 50 ms, or a
    // loop that stood still, leaves fewer than 5 ticks and sets the flag.
    connect(&shipping, &HistoryShipThread::sig_Passed, this, [&] { passedBeforeTicks = ticks < 5; });
    ticker.start(10);
    shipping.start();
    // Rows kept meanwhile go in at once: the shipping thread holds no lock on the history.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(m_store->append(row(QStringLiteral("meanwhile%1").arg(i)), &error));
        shipping.nudge();
    }
    // wait() runs the event loop, which lets the ticker fire and the thread's signals arrive.
    QVERIFY(passes.wait(bound));
    ticker.stop();
    // This thread's event loop went on while the connection waited.
    QVERIFY2(!passedBeforeTicks, "the main thread's timer did not run during the pass");
    // The signal's first argument tells whether the pass succeeded.
    QCOMPARE(passes.first().at(0).toBool(), false);
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().first().toString().contains(QStringLiteral("shipping to PostgreSQL failed")));
    QVERIFY(reports.first().first().toString().contains(QStringLiteral("row(s) wait")));
    // The queued nudges fail the same way: still one line.
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= 2, bound);
    QCOMPARE(reports.size(), 1);
    QVERIFY(shipping.stop(bound));
    // S1 and the three rows kept meanwhile: the failed passes marked none of them.
    QCOMPARE(m_store->waitingCount(&error), 4);
}

// Sends one real row with the later fields filled in, next to a simulated one that has to remain
// in the local history.
void TestHistoryShipper::newFieldsAreShippedAndSimulatedRowsStay()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    QString error;
    HistoryRow kept = row(QStringLiteral("N1"));
    kept.lot = QStringLiteral("L'7");
    kept.workOrder = QStringLiteral("WO-1");
    kept.attempt = 3;
    // No row has this record id; the reference is shipped as it stands.
    kept.corrects = QStringLiteral("0b7e0c8e-2d0b-4a52-9d3c-1f1f1f1f1f1f");
    HistoryRow simulated = row(QStringLiteral("SIM"));
    simulated.simulated = true;
    QVERIFY(m_store->append(kept, &error));
    QVERIFY(m_store->append(simulated, &error));
    HistoryShipper shipper(serverConnInfo(), 10);
    const HistoryShipResult result = shipper.ship(*m_store);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.shipped, 1);
    // The simulated row counts as left out and not as waiting. Otherwise the number waiting could
    // not come down to 0 on a station that has simulated runs.
    QCOMPARE(result.waiting, 0);
    QCOMPARE(result.leftOut, 1);
    QCOMPARE(serverCount(), 1);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    QVERIFY(query.exec(QStringLiteral("SELECT serial, lot, work_order, attempt, simulated, corrects FROM %1")
                           .arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("N1"));
    QCOMPARE(query.value(1).toString(), kept.lot);
    QCOMPARE(query.value(2).toString(), kept.workOrder);
    QCOMPARE(query.value(3).toInt(), 3);
    QCOMPARE(query.value(4).toBool(), false);
    QCOMPARE(query.value(5).toString(), kept.corrects);
    // The simulated row stays here, and a second pass still leaves it out.
    QCOMPARE(m_store->simulatedCount(&error), 1);
    // leftOut tells how many rows stay here, not how many were newly found, so it is 1 on each
    // pass.
    QCOMPARE(shipper.ship(*m_store).leftOut, 1);
    QCOMPARE(serverCount(), 1);
}

// A table as the first shipping program made it, with a row, is brought up to date: its row
// kept (the new fields at their defaults), the views there, and the old program's insert
// still taken.
void TestHistoryShipper::olderServerTableIsBroughtUpToDate()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
    QSqlQuery query(db);
    // Runs just the first statement of the first migration, which is enough for the old insert
    // below to work.
    QVERIFY(query.exec(historyServerMigrations().at(0).at(0)));
    // %1 is the table and %2 the serial. gen_random_uuid() gives each use a new record id, so the
    // same text can insert OLD and later OLD2 as two records.
    const QString oldInsert = QStringLiteral(
        "INSERT INTO %1 (record_id, time, source, station_id, operator, program_version, tool_version, image_sha256, "
        "serial, found_path, end_path, product, product_code, from_revision, to_revision, verdict, reason, detail, "
        "written, seconds, durations, readback_sha256) VALUES (gen_random_uuid(), '2026-12-01T10:00:00Z', "
        "'station', 'old-1', 'anna', '0.9', 'dfu-util 0.11', '', '%2', '1-1', '1-1', 'R20', 140, '2.13.0', "
        "'2.14.0', 'upgraded', '', '', true, 10.5, '{}', '')");
    QVERIFY2(query.exec(oldInsert.arg(QLatin1String(historyServerTable), QStringLiteral("OLD"))),
             qPrintable(query.lastError().text()));

    QString error;
    QVERIFY(m_store->append(row(QStringLiteral("NEW")), &error));
    HistoryShipper shipper(serverConnInfo(), 10);
    const HistoryShipResult result = shipper.ship(*m_store);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(serverCount(), 2);
    // The schema table holds a row for a version, and the highest one is what the table has
    // reached.
    QVERIFY(query.exec(QStringLiteral("SELECT max(version) FROM %1").arg(QLatin1String(historyServerSchemaTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), historyServerSchemaVersion);
    QVERIFY(query.exec(QStringLiteral("SELECT station_id, lot, attempt, simulated FROM %1 WHERE serial = 'OLD'")
                           .arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("old-1"));
    QCOMPARE(query.value(1).toString(), QString());
    QCOMPARE(query.value(2).toInt(), 0);
    QCOMPARE(query.value(3).toBool(), false);
    // Selecting from a view shows that it exists and that its query runs on the upgraded columns.
    for (const QString &view : historyServerViews())
        QVERIFY2(query.exec(QStringLiteral("SELECT * FROM %1").arg(view)), qPrintable(view));
    QVERIFY(query.exec(QStringLiteral("SELECT sum(units) FROM fw_upgrade_yield_daily")));
    QVERIFY(query.next());
    // One unit each for OLD and NEW, summed over the days of the view; OLD2 is not there yet.
    QCOMPARE(query.value(0).toInt(), 2);
    // An older program goes on shipping to the table: its insert names the old columns only.
    QVERIFY2(query.exec(oldInsert.arg(QLatin1String(historyServerTable), QStringLiteral("OLD2"))),
             qPrintable(query.lastError().text()));
    QCOMPARE(serverCount(), 3);
    // Indexes for time, serial and station.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = '%1' AND indexname IN "
                                      "('%1_time', '%1_serial_time', '%1_station_time')")
                           .arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 3);
}

void TestHistoryShipper::newerServerTableIsLeftAlone()
{
    if (!haveServer())
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    QString error;
    QVERIFY(m_store->append(row(QStringLiteral("FIRST")), &error));
    // This pass makes the table at the version this program knows. The row inserted next makes it
    // look as if a newer program had upgraded it since.
    HistoryShipper first(serverConnInfo(), 10);
    QVERIFY(first.ship(*m_store).ok);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
    QVERIFY(query.exec(QStringLiteral("INSERT INTO %1 (version) VALUES (%2)")
                           .arg(QLatin1String(historyServerSchemaTable))
                           .arg(historyServerSchemaVersion + 1)));
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_name = '%1'")
                           .arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    // Counted before the refused pass and again after it: an upgrade tried all the same would show
    // as a different number of columns.
    const int columns = query.value(0).toInt();

    QVERIFY(m_store->append(row(QStringLiteral("SECOND")), &error));
    // A shipper that has not met this server yet, so it has to read the version for itself.
    HistoryShipper shipper(serverConnInfo(), 10);
    const HistoryShipResult result = shipper.ship(*m_store);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("schema version %1, newer than this program's %2")
                                       .arg(historyServerSchemaVersion + 1)
                                       .arg(historyServerSchemaVersion)),
             qPrintable(result.error));
    // SECOND waits, while FIRST remains the one row on the server.
    QCOMPARE(result.waiting, 1);
    QCOMPARE(serverCount(), 1);
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_name = '%1'")
                           .arg(QLatin1String(historyServerTable))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), columns);
}

// The second column is a piece of the expected message. Where it is empty, the connection string
// has to be accepted.
void TestHistoryShipper::passwordsAndUrisAreRefused_data()
{
    QTest::addColumn<QString>("connInfo");
    QTest::addColumn<QString>("said");
    QTest::newRow("password") << "host=db password=secret"
                              << "password never goes on the command line";
    // libpq allows blanks around the equals sign, so a search for "password=" would miss this one.
    QTest::newRow("password, spaced") << "host=db  password = secret"
                                      << "password never goes on the command line";
    // After a closing quote libpq takes the next keyword even without a blank, so splitting the
    // text at blanks would miss it.
    QTest::newRow("password right after a quoted value") << "dbname='postgres'password=x"
                                                         << "password never goes on the command line";
    // The C++ escapes leave 'it\'s', where the backslash keeps the inner quote from ending the
    // value.
    QTest::newRow("password, quoted, with escapes") << "host=db password='it\\'s'"
                                                    << "password never goes on the command line";
    // libpq's keywords are in lower case, so this is an unknown word to it and not a password.
    QTest::newRow("a keyword libpq does not know") << "host=db PASSWORD=secret"
                                                   << "libpq cannot read the connection string";
    QTest::newRow("an unterminated quote") << "host='db"
                                           << "libpq cannot read the connection string";
    QTest::newRow("uri") << "postgresql://u:secret@db/line"
                         << "not as a URI";
    QTest::newRow("empty") << "  "
                           << "empty";
    // Qt separates connect options by semicolons, so what follows one would become a keyword of
    // its own.
    QTest::newRow("semicolon") << "host=db;password=x"
                               << "';'";
    // A service or a password file only names where the login is found, so these last two rows are
    // accepted.
    QTest::newRow("service") << "service=line"
                             << "";
    QTest::newRow("pairs") << "host=db dbname=line passfile=/etc/line.pass"
                           << "";
}

void TestHistoryShipper::passwordsAndUrisAreRefused()
{
    QFETCH(QString, connInfo);
    QFETCH(QString, said);
    // A static check of the text alone: no store is read and no connection is made.
    const QString problem = HistoryShipper::checkConnInfo(connInfo);
    if (said.isEmpty()) {
        QCOMPARE(problem, QString());
        // What the driver gets ends with the timeouts, which win over any given before.
        const QString options = HistoryShipper::connectOptions(connInfo, 7);
        QVERIFY(options.startsWith(connInfo));
        // The blanks on both sides pin the whole option: 7 and not 70, with more options after it.
        QVERIFY(options.contains(QStringLiteral(" connect_timeout=7 ")));
    } else {
        QVERIFY2(problem.contains(said), qPrintable(problem));
        // The message must not repeat the password it refuses. The rows that have "secret" in them
        // put this to the test.
        QVERIFY(!problem.contains(QStringLiteral("secret")));
    }
}

// Runs the cases under a QCoreApplication, which gives the timers and signals their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestHistoryShipper)
#include "tst_historyshipper.moc"
