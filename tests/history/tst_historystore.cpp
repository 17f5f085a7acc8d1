/*
 * Tests the local SQLite history by itself: what a HistoryStore keeps, filters, numbers, migrates
 * and refuses, and how a row is printed as JSON, CSV or a line for people. Most cases append
 * sample rows to a store on a file in a temporary folder and read them back newest first; those on
 * old, newer or damaged files first prepare the file without the store. The executable plays two
 * parts: main() runs the tests, or, when called with --write-rows, becomes one of the two writers
 * that twoProgramsWriteOneDatabase() starts.
 */
#include "historysample.h"

#include "history/historyprinter.h"
#include "history/historyrow.h"
#include "history/historyschema.h"
#include "history/historystore.h"

#include <QtTest>

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Gives an empty array if the file cannot be opened. The cases compare the bytes from before and
// after a refusal, so even a small write by the store would show.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The columns of the first two schemas (the fields before lot).
QStringList oldColumns()
{
    // Cuts the present list just before lot, which therefore has to stay the first of the later
    // columns. Were it renamed, indexOf() would give -1 and mid() would return all the columns.
    return historyColumns().mid(0, historyColumns().indexOf(QStringLiteral("lot")));
}

// A database as an older schema made it, with rows, written without the store.
void makeVersion(const QString &path, int version, const QVector<HistoryRow> &rows)
{
    {
        // The connection and its query live in this inner block so that both are gone when
        // removeDatabase() is called below it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        const QVector<QStringList> migrations = historyMigrations();
        // Runs the first steps up to the version asked for: version 2 executes the steps at 0 and
        // 1 and no later one.
        for (int step = 0; step < version; ++step) {
            for (const QString &statement : migrations.at(step))
                QVERIFY2(query.exec(statement), qPrintable(statement));
        }
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        const QStringList columns = oldColumns();
        for (const HistoryRow &row : rows) {
            const QJsonObject values = row.toJson();
            // One mark for each column, so three columns would give "?,?,?". The names come from
            // the program's own list and the values are bound.
            QStringList marks;
            for (int i = 0; i < columns.size(); ++i)
                marks << QStringLiteral("?");
            QVERIFY(query.prepare(
                QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)").arg(columns.join(','), marks.join(','))));
            for (const QString &column : columns) {
                const QJsonValue value = values.value(column);
                // A nested object, such as the durations, is stored as JSON text, and a boolean as
                // 1 or 0, as SQLite has no type of its own for either.
                if (value.isObject())
                    query.addBindValue(QString::fromUtf8(QJsonDocument(value.toObject()).toJson()));
                else if (value.isBool())
                    query.addBindValue(value.toBool() ? 1 : 0);
                else
                    query.addBindValue(value.toVariant());
            }
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
}

} // namespace

// The cases share no store. Each opens its own on a file name or a folder that the others do not
// use, so they can run alone or in another order.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void appendedRowsReadBackNewestFirst();
    void filters_data();
    void filters();
    void twoProgramsWriteOneDatabase();
    void previousSchemaIsMigratedWithItsRows_data();
    void previousSchemaIsMigratedWithItsRows();
    void attemptsAreNumberedAsTheyAreKept();
    void newerSchemaIsRefused();
    void corruptedFileIsReportedAndLeftAsItIs();
    void shippedRowsNoLongerWait();
    void printedForms();
    void printedTextCannotActOnATerminal();

private:
    QTemporaryDir m_folder;
};

void TestHistoryStore::appendedRowsReadBackNewestFirst()
{
    // Neither new nor sub exists yet, so open() has to make the folders as well as the file.
    const QString path = m_folder.filePath(QStringLiteral("new/sub/history.sqlite"));
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    QCOMPARE(store.schemaVersion(), historySchemaVersion);
    // The older row is appended first, so reading the newer one first shows that the result is
    // sorted and not merely returned as it was written.
    const HistoryRow older = sampleRow(QStringLiteral("AAAA00000001"), QStringLiteral("2026-12-17T10:00:00.000Z"));
    const HistoryRow newer =
        sampleRow(QStringLiteral("AAAA00000002"), QStringLiteral("2026-12-17T11:00:00.000Z"), QStringLiteral("failed"));
    QVERIFY2(store.append(older, &error), qPrintable(error));
    QVERIFY2(store.append(newer, &error), qPrintable(error));
    // The same attempt again is refused, never replaced.
    QVERIFY(!store.append(older, &error));

    // A filter left as it is sets no limits.
    const QVector<HistoryRow> rows = store.rows(HistoryFilter(), &error);
    QCOMPARE(rows.size(), 2);
    // Compared as JSON, which covers the fields of the row in one go.
    QCOMPARE(rows.at(0).toJson(), newer.toJson());
    QCOMPARE(rows.at(1).toJson(), older.toJson());
    // Committed: another connection sees them.
    HistoryStore other;
    QVERIFY(other.open(path, &error));
    QCOMPARE(other.rows(HistoryFilter(), &error).size(), 2);
}

// An empty string stands for no limit on that field. The serials A, quoted and C belong to the
// rows that filters() appends at 10:00, 11:00 and 12:00.
void TestHistoryStore::filters_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("lot");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QStringList>("expected"); // serials, newest first
    const QString quoted = QStringLiteral("B'\"; DROP TABLE attempts;--");
    const QString none;
    QTest::newRow("all") << none << none << none << none << none << QStringList{"C", quoted, "A"};
    // since takes in the row at exactly 11:00, and until, in the next one, leaves it out. Two
    // ranges that meet at 11:00 thus share no row and lose none.
    QTest::newRow("since") << "2026-12-17T11:00:00.000Z" << none << none << none << none << QStringList{"C", quoted};
    QTest::newRow("until, exclusive") << none << "2026-12-17T11:00:00.000Z" << none << none << none << QStringList{"A"};
    QTest::newRow("since and until") << "2026-12-17T10:30:00.000Z"
                                     << "2026-12-17T11:30:00.000Z" << none << none << none << QStringList{quoted};
    QTest::newRow("serial") << none << none << "A" << none << none << QStringList{"A"};
    // The quotes, the semicolon and the comment mark have to reach SQLite as a value; pasted into
    // the query they would end it early.
    QTest::newRow("serial with quotes") << none << none << quoted << none << none << QStringList{quoted};
    QTest::newRow("both, none") << "2026-12-17T12:30:00.000Z" << none << "A" << none << none << QStringList();
    QTest::newRow("lot") << none << none << none << "LOT-2" << none << QStringList{"C", "A"};
    QTest::newRow("lot with quotes") << none << none << none << "L'2" << none << QStringList{quoted};
    QTest::newRow("station") << none << none << none << none << "line-2" << QStringList{"C"};
    // Limits given together all have to hold: LOT-2 alone finds C and A, and line-1 leaves A.
    QTest::newRow("lot and station") << none << none << none << "LOT-2"
                                     << "line-1" << QStringList{"A"};
}

void TestHistoryStore::filters()
{
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(QString, serial);
    QFETCH(QString, lot);
    QFETCH(QString, station);
    QFETCH(QStringList, expected);
    // A new folder for each data row, so that the three rows are not added again to those of the
    // row before.
    QTemporaryDir folder;
    HistoryStore store;
    QString error;
    QVERIFY(store.open(folder.filePath(QStringLiteral("h.sqlite")), &error));
    HistoryRow a = sampleRow("A", "2026-12-17T10:00:00.000Z");
    a.lot = QStringLiteral("LOT-2");
    HistoryRow b = sampleRow("B'\"; DROP TABLE attempts;--", "2026-12-17T11:00:00.000Z");
    b.lot = QStringLiteral("L'2");
    HistoryRow c = sampleRow("C", "2026-12-17T12:00:00.000Z");
    c.lot = QStringLiteral("LOT-2");
    // The other two rows keep the sample's station, line-1.
    c.stationId = QStringLiteral("line-2");
    for (const HistoryRow &row : {a, b, c})
        QVERIFY(store.append(row, &error));
    HistoryFilter filter;
    filter.since = since;
    filter.until = until;
    filter.serial = serial;
    filter.lot = lot;
    filter.stationId = station;
    QStringList serials;
    for (const HistoryRow &row : store.rows(filter, &error))
        serials << row.serial;
    // Without this, a failed query would give an empty list and pass where no rows are expected.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(serials, expected);
}

// Two processes append to one database at the same time: every row of both is there.
void TestHistoryStore::twoProgramsWriteOneDatabase()
{
    const QString path = m_folder.filePath(QStringLiteral("shared.sqlite"));
    const int perWriter = 150;
    QProcess first;
    QProcess second;
    // Both are started before either is waited for, so that they run side by side. The file does
    // not exist yet, so they may also meet while it is being created.
    for (QProcess *writer : {&first, &second}) {
        // Shows what a writer says on its error output in the test's own, where the reason for a
        // bad exit code can be read.
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--write-rows"), path, QString::number(perWriter)});
    }
    for (QProcess *writer : {&first, &second}) {
        QVERIFY(writer->waitForFinished(120000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }
    HistoryStore store;
    QString error;
    QVERIFY(store.open(path, &error));
    const QVector<HistoryRow> rows = store.rows(HistoryFilter(), &error);
    QCOMPARE(rows.size(), 2 * perWriter);
    // Both writers use the same serials, W0 to W149, so only the record ids can show 300 different
    // rows.
    QSet<QString> ids;
    for (const HistoryRow &row : rows)
        ids.insert(row.recordId);
    QCOMPARE(ids.size(), 2 * perWriter);
}

void TestHistoryStore::previousSchemaIsMigratedWithItsRows_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("from 1") << 1;
    QTest::newRow("from 2") << 2;
}

void TestHistoryStore::previousSchemaIsMigratedWithItsRows()
{
    QFETCH(int, version);
    const QString path = m_folder.filePath(QStringLiteral("v%1.sqlite").arg(version));
    // A retry, a refused unit tried later, and two rows at one time (kept in their order).
    const QVector<HistoryRow> old{sampleRow("OLD1", "2026-01-01T00:00:00.000Z", "failed"),
                                  sampleRow("OLD2", "2026-01-01T12:00:00.000Z", "refused"),
                                  sampleRow("OLD1", "2026-01-02T00:00:00.000Z", "failed"),
                                  sampleRow("OLD1", "2026-01-02T00:00:00.000Z"),
                                  sampleRow("OLD2", "2026-01-03T00:00:00.000Z")};
    // Expected numbers, in the order of the rows above. OLD1 goes 1, 2, 3; the refusal of OLD2 is
    // no attempt and gets 0, so its later upgrade is number 1.
    const QVector<int> attempts{1, 0, 2, 3, 1};
    makeVersion(path, version, old);
    // A failed QVERIFY in makeVersion() returns from that function alone, so this case has to stop
    // by itself.
    if (QTest::currentTestFailed())
        return;

    HistoryStore store;
    QString error;
    QVERIFY2(store.open(path, &error), qPrintable(error));
    QCOMPARE(store.schemaVersion(), historySchemaVersion);
    const QVector<HistoryRow> rows = store.rows(HistoryFilter(), &error);
    QCOMPARE(rows.size(), old.size());
    for (int i = 0; i < old.size(); ++i) {
        // rows is newest first and old is oldest first, so i = 0 is compared with rows.at(4). The
        // two rows of one time, at 2 and 3, land at 2 and 1: the one kept later counts as the
        // newer.
        const HistoryRow &row = rows.at(old.size() - 1 - i);
        const QJsonObject kept = row.toJson();
        const QJsonObject before = old.at(i).toJson();
        for (const QString &column : oldColumns())
            QCOMPARE(kept.value(column), before.value(column));
        // The new fields: empty, not simulated, and the attempt numbered as now.
        QCOMPARE(row.lot, QString());
        QCOMPARE(row.workOrder, QString());
        QCOMPARE(row.simulated, false);
        QCOMPARE(row.corrects, QString());
        QCOMPARE(row.attempt, attempts.at(i));
    }
    // Rows of before the shipping state wait to be shipped, as new ones do.
    QCOMPARE(store.waitingCount(&error), old.size());
    HistoryRow next = sampleRow("OLD1", "2026-12-17T00:00:00.000Z");
    // 0 asks the store to number the row. The sample comes with 1, which would be kept as given.
    next.attempt = 0;
    QVERIFY(store.append(next, &error));
    QCOMPARE(store.waitingCount(&error), old.size() + 1);
    HistoryFilter filter;
    filter.limit = 1;
    // OLD1 had three attempts before the migration, so this is the fourth: the count goes on from
    // the migrated rows. With an empty result, value(0) gives a default row and the comparison
    // fails without a crash.
    QCOMPARE(store.rows(filter, &error).value(0).attempt, 4);
}

void TestHistoryStore::attemptsAreNumberedAsTheyAreKept()
{
    QTemporaryDir folder;
    HistoryStore store;
    QString error;
    QVERIFY(store.open(folder.filePath(QStringLiteral("h.sqlite")), &error));
    struct Kept
    {
        const char *serial;
        const char *verdict;
        bool simulated;
        int attempt; // expected
    };
    // Followed for X: failed is 1, the refusal 0, upgraded 2, the simulated run 1 in a count of
    // its own, and the next real one 3. Y is counted apart from X, and so is the serial X with a
    // quote after it.
    const Kept kept[] = {
        {"X", "failed", false, 1},   {"X", "refused", false, 0},    {"Y", "upgraded", false, 1},
        {"X", "upgraded", false, 2}, {"X", "up-to-date", true, 1},  {"X", "up-to-date", false, 3},
        {"Y", "refused", false, 0},  {"X\'", "upgraded", false, 1},
    };
    int minute = 0;
    for (const Kept &k : kept) {
        // The minute is padded to two digits and grows by one, from 10:00 to 10:07, so the order
        // of the times is the order of the table.
        HistoryRow row = sampleRow(QString::fromUtf8(k.serial),
                                   QStringLiteral("2026-12-17T10:%1:00.000Z").arg(minute++, 2, 10, QLatin1Char('0')),
                                   QString::fromUtf8(k.verdict));
        row.attempt = 0;
        row.simulated = k.simulated;
        QVERIFY2(store.append(row, &error), qPrintable(error));
    }
    const QVector<HistoryRow> rows = store.rows(HistoryFilter(), &error);
    QCOMPARE(rows.size(), int(std::size(kept)));
    for (int i = 0; i < rows.size(); ++i) {
        // Turns the index round: the newest row, at 0, belongs to the last entry, at 7.
        const Kept &k = kept[std::size(kept) - 1 - i];
        QCOMPARE(rows.at(i).serial, QString::fromUtf8(k.serial));
        QCOMPARE(rows.at(i).simulated, k.simulated);
        QCOMPARE(rows.at(i).attempt, k.attempt);
    }
    // Three of the four real rows of X count, as the refusal does not; the simulated one is asked
    // for separately.
    QCOMPARE(store.attemptsOf(QStringLiteral("X"), false, &error), 3);
    QCOMPARE(store.attemptsOf(QStringLiteral("X"), true, &error), 1);
    // A number given is kept as it is (the station numbers its verdicts before it writes them).
    HistoryRow given = sampleRow("Z", "2026-12-17T11:00:00.000Z");
    given.attempt = 7;
    QVERIFY(store.append(given, &error));
    HistoryFilter filter;
    filter.serial = QStringLiteral("Z");
    QCOMPARE(store.rows(filter, &error).value(0).attempt, 7);
}

void TestHistoryStore::newerSchemaIsRefused()
{
    const QString path = m_folder.filePath(QStringLiteral("newer.sqlite"));
    {
        // The block closes the store before the file is changed through another connection.
        HistoryStore store;
        QString error;
        QVERIFY(store.open(path, &error));
        QVERIFY(store.append(sampleRow("KEEP", "2026-12-17T00:00:00.000Z"), &error));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // One above what this program knows, as if a newer program had migrated the file.
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = %1").arg(historySchemaVersion + 1)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    // Read after the last connection is closed, so that the file is at rest when it is compared.
    const QByteArray before = fileBytes(path);

    HistoryStore store;
    QString error;
    QVERIFY(!store.open(path, &error));
    QVERIFY2(error.contains(QStringLiteral("schema version %1, newer than this program's %2")
                                .arg(historySchemaVersion + 1)
                                .arg(historySchemaVersion)),
             qPrintable(error));
    // A refused store stays closed, and the append has to fail instead of writing in a layout this
    // program does not know.
    QVERIFY(!store.isOpen());
    QString appendError;
    QVERIFY(!store.append(sampleRow("X", "2026-12-17T00:00:00.000Z"), &appendError));
    QCOMPARE(fileBytes(path), before);
}

void TestHistoryStore::corruptedFileIsReportedAndLeftAsItIs()
{
    const QString path = m_folder.filePath(QStringLiteral("corrupt.sqlite"));
    QByteArray garbage(8192, '\0');
    // A fixed pattern, so a failing run can be repeated: it begins 11, 48, 85. That is not the
    // text a SQLite file starts with.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 37 + 11) & 0xFF);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    HistoryStore store;
    QString error;
    QVERIFY(!store.open(path, &error));
    // The message has to name the file and say that it is unusable; the check after it looks for
    // SQLite's own reason.
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("cannot be used")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("not a database")), qPrintable(error));
    // The store must not put a new database in place of a file it cannot read, which may still be
    // of use to someone.
    QCOMPARE(fileBytes(path), garbage);
}

void TestHistoryStore::shippedRowsNoLongerWait()
{
    QTemporaryDir folder;
    HistoryStore store;
    QString error;
    QVERIFY(store.open(folder.filePath(QStringLiteral("h.sqlite")), &error));
    const HistoryRow a = sampleRow("A", "2026-12-17T10:00:00.000Z");
    const HistoryRow b = sampleRow("B", "2026-12-17T11:00:00.000Z");
    QVERIFY(store.append(a, &error));
    QVERIFY(store.append(b, &error));
    QCOMPARE(store.waitingCount(&error), 2);
    // Marks by record id, so B goes on waiting. The 10 given to waiting() is an upper limit and
    // not a number expected.
    QVERIFY(store.markShipped({a.recordId}, &error));
    const QVector<HistoryRow> waiting = store.waiting(10, &error);
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(waiting.first().recordId, b.recordId);
    // Shipped rows are still printed: shipping takes nothing away.
    QCOMPARE(store.rows(HistoryFilter(), &error).size(), 2);
    // A row of a simulated run never waits: it stays here.
    HistoryRow simulated = sampleRow("S", "2026-12-17T12:00:00.000Z");
    simulated.simulated = true;
    QVERIFY(store.append(simulated, &error));
    QCOMPARE(store.waitingCount(&error), 1);
    QCOMPARE(store.waiting(10, &error).size(), 1);
    QCOMPARE(store.simulatedCount(&error), 1);
    QCOMPARE(store.rows(HistoryFilter(), &error).size(), 3);
}

void TestHistoryStore::printedForms()
{
    HistoryRow row = sampleRow("3574364C3034", "2026-12-17T10:00:00.000Z");
    // Has a comma, quotes and a leading equals sign, which CSV has to treat and the line for
    // people does not.
    row.detail = QStringLiteral("=cmd, \"quoted\"");
    const QByteArray json = historyJsonLine(row);
    // One record is one line, so the output can be read line by line.
    QVERIFY(!json.contains('\n'));
    const QJsonObject parsed = QJsonDocument::fromJson(json).object();
    QCOMPARE(parsed, row.toJson());
    // The keys in the documented order.
    QVERIFY(json.startsWith("{\"record_id\":\"" + row.recordId.toUtf8() + "\",\"time\":"));
    QVERIFY(json.indexOf("\"serial\"") < json.indexOf("\"verdict\""));
    // The fields of schema 3 come last, after every older one.
    QVERIFY2(json.endsWith(",\"lot\":\"LOT-1\",\"work_order\":\"WO-9\",\"attempt\":1,\"simulated\":false,"
                           "\"corrects\":\"\"}"),
             json.constData());
    QCOMPARE(HistoryRow::fromJson(parsed).toJson(), row.toJson());

    QCOMPARE(historyCsvHeader(), historyColumns().join(','));
    const QString csv = historyCsvRow(row);
    // The apostrophe in front of the equals sign keeps a spreadsheet from taking the text for a
    // formula. The comma calls for quotes around the field, and the quotes inside are doubled.
    QVERIFY2(csv.contains(QStringLiteral(",\"'=cmd, \"\"quoted\"\"\",")), qPrintable(csv));
    QVERIFY(csv.contains(QStringLiteral(",true,12.345,")));
    // The durations are one CSV field with compact JSON in it, its quotes doubled by the same
    // rule.
    QVERIFY(csv.contains(QStringLiteral("\"{\"\"verify\"\":1.25,\"\"write\"\":8.5}\"")));
    // The row ends in a comma because its last field, corrects, is empty.
    QVERIFY2(csv.endsWith(QStringLiteral(",LOT-1,WO-9,1,false,")), qPrintable(csv));
    QVERIFY(historyCsvHeader().endsWith(QStringLiteral(",readback_sha256,lot,work_order,attempt,simulated,corrects")));

    const QString human = historyHumanLine(row);
    QCOMPARE(human,
             QStringLiteral("2026-12-17T10:00:00.000Z  line-1  anna  3574364C3034  1-1.2->1-1.3  R20  upgraded  "
                            "2.13.0 -> 2.14.0  12.345 s  =cmd, \"quoted\""));
}

void TestHistoryStore::printedTextCannotActOnATerminal()
{
    // The escape character followed by [2J would clear a terminal's screen.
    HistoryRow row = sampleRow(QStringLiteral("AB\x1b[2JCD"), "2026-12-17T10:00:00.000Z", QStringLiteral("failed"));
    // U+202E turns the direction of the text after it, so that a revision could read as another
    // one.
    row.fromRevision = QStringLiteral("2.1\u202e3");
    const QString human = historyHumanLine(row);
    // Both characters are written out as visible codes, and the text around them stays as it was.
    QVERIFY2(human.contains(QStringLiteral("AB\\x1b[2JCD")), qPrintable(human));
    QVERIFY(human.contains(QStringLiteral("2.1\\u{202e}3")));
    QVERIFY(!human.contains(QChar(0x1b)));
}

// A writer process of twoProgramsWriteOneDatabase: appends rows one by one.
static int writeRows(const QString &path, int count)
{
    HistoryStore store;
    QString error;
    if (!store.open(path, &error)) {
        qCritical().noquote() << error;
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (!store.append(
                sampleRow(QStringLiteral("W%1").arg(i), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)),
                &error)) {
            qCritical().noquote() << error;
            return 1;
        }
    }
    return 0;
}

// Written out in place of QtTest's macro because the executable has to look at its arguments
// first. The writer's part is taken only with exactly three arguments: the flag, the path and the
// number of rows; with others, QtTest gets them all.
int main(int argc, char **argv)
{
    // Needed in both parts and made first: Qt loads its SQL drivers as plugins through it, and the
    // test asks it for the path of this executable.
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--write-rows")
        return writeRows(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    TestHistoryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historystore.moc"
