// The station's records: JSON Lines in field order that parse back to what was written, CSV
// rows as RFC 4180 quotes them (and no spreadsheet formula), human lines that a device's text
// cannot turn into terminal commands, and report files that appear only when complete.
#include "base/tooltext.h"
#include "station/stationoutput.h"
#include "station/stationrecord.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

namespace {

// Builds a device record with fixed sample values, so tests state only what they vary. "written"
// follows from `to`: a verdict without a target revision, such as a failed or refused one, gets
// false.
StationRecord verdict(const QString &serial, const QString &verdictName, const QString &reason,
                      const QString &from = QString(), const QString &to = QString())
{
    StationRecord record(QStringLiteral("device"));
    record.set("time", "2026-12-17T10:00:00.000Z")
        .set("serial", serial)
        .set("path", "1-2")
        .set("product", "R20")
        .set("product_code", 140)
        .set("verdict", verdictName)
        .set("reason", reason)
        .set("detail", "")
        .set("from", from)
        .set("to", to)
        .set("written", !to.isEmpty())
        .set("seconds", 12.345)
        .set("durations", QJsonObject{{"write", 9.9}});
    return record;
}

// A file that cannot be opened gives an empty list, just as an empty file does, so callers compare
// sizes or contents and a missing report fails there.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting at the line feed alone keeps the carriage return that ends each CSV line; callers
    // add or trim it. Skipping empty parts drops the piece after the last line feed.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// QtTest runs each private slot as a test, and a slot with a `_data` partner once for each row of
// that partner. The names must match for the rows to be found.
class TestStationRecord : public QObject
{
    Q_OBJECT

private slots:
    void jsonKeepsOrderAndValues_data();
    void jsonKeepsOrderAndValues();
    void printable_data();
    void printable();
    void csvFields_data();
    void csvFields();
    void csvRowHasTheColumns();
    void humanLines_data();
    void humanLines();
    void reportHoldsEachRecordAsItIsMade();
    void reportThatCannotBeWrittenSaysSo();
    void reportFolderThatCannotBeMade();
};

void TestStationRecord::jsonKeepsOrderAndValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "3574364C3034";
    QTest::newRow("quotes and backslashes") << "a\"b\\c";
    // The NUL is appended as a QChar because a NUL inside the literal would end the string there.
    QTest::newRow("control characters") << QString("line\nfeed\ttab\x1b[2Jclear") + QChar(0);
    // The last character takes four bytes in UTF-8 and so two UTF-16 units in a QString; both
    // halves must come back together.
    QTest::newRow("non-ASCII") << QString::fromUtf8("Größe ✓ \xf0\x9f\x94\x8b");
    QTest::newRow("line separator") << QString(QChar(0x2028));
    QTest::newRow("empty") << "";
}

void TestStationRecord::jsonKeepsOrderAndValues()
{
    QFETCH(QString, text);
    StationRecord record(QStringLiteral("event"));
    record.set("time", "t").set("serial", text).set("path", "1-1").set("event", "found").set("percent", 75);
    // The nested QJsonObject sorts its own keys, so only the order of the outer fields is checked
    // below.
    record.set("nested", QJsonObject{{"b", 1}, {"a", text}}).set("flag", true).set("seconds", 1.5);
    record.set("serial", text); // setting again keeps the place

    const QByteArray line = record.toJson();
    // One record must be one line, so a line feed inside a value has to leave as an escape. The
    // "control characters" row would fail here if it were written raw.
    QVERIFY(!line.contains('\n'));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject object = document.object();
    QCOMPARE(object.value("record").toString(), QStringLiteral("event"));
    QCOMPARE(object.value("serial").toString(), text);
    QCOMPARE(object.value("percent").toInt(), 75);
    QCOMPARE(object.value("nested").toObject().value("a").toString(), text);
    QCOMPARE(object.value("flag").toBool(), true);
    QCOMPARE(object.value("seconds").toDouble(), 1.5);
    // Field order is checked on the raw bytes, since a parsed QJsonObject sorts its keys and would
    // put "event" first. It also shows that "serial", set twice, still follows "time".
    QVERIFY(line.startsWith("{\"record\":\"event\",\"time\":\"t\",\"serial\":"));
    // The search includes the value "found" because "event" also occurs earlier, as the value of
    // "record".
    QVERIFY(line.indexOf("\"path\"") < line.indexOf("\"event\":\"found\""));
}

void TestStationRecord::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "R20 2.14.0"
                           << "R20 2.14.0";
    QTest::newRow("escape sequence") << "\x1b[31mred"
                                     << "\\x1b[31mred";
    QTest::newRow("line feed and carriage return") << "a\nb\rc"
                                                   << "a\\x0ab\\x0dc";
    // Some terminals take 0x9b alone as the start of a control sequence, so escaping only 0x1b
    // would not be enough.
    QTest::newRow("delete and C1") << QString("x") + QChar(0x7f) + QChar(0x9b) << "x\\x7f\\x9b";
    // This character prints nothing itself but reverses the order in which the following text is
    // shown, so a serial could look like another one.
    QTest::newRow("right-to-left override") << QString("ab") + QChar(0x202E) + "cd"
                                            << "ab\\u{202e}cd";
    QTest::newRow("letters beyond ASCII stay") << QString::fromUtf8("Größe") << QString::fromUtf8("Größe");
    // Bytes a device sent that are not UTF-8 are kept as the bytes they were.
    QTest::newRow("bytes that are not UTF-8")
        << decodeLossless(QByteArray("ab\xff\xc3(") + char(0x80)) << "ab\\xff\\xc3(\\x80";
}

void TestStationRecord::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(printableText(text), shown);
}

// Two separate rules meet here: a field with a comma, quote or line feed is put in quotes with
// inner quotes doubled, and a field starting with =, +, - or @ gets a leading apostrophe.
void TestStationRecord::csvFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "3574364C3034"
                           << "3574364C3034";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    // Both rules apply: the apostrophe goes in front of the text, inside the quotes, and then each
    // inner quote is doubled.
    QTest::newRow("formula") << "=HYPERLINK(\"x\")"
                             << "\"'=HYPERLINK(\"\"x\"\")\"";
    // The apostrophe alone does not call for quotes, so the field stays bare.
    QTest::newRow("plus") << "+1"
                          << "'+1";
    QTest::newRow("minus") << "-1"
                           << "'-1";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
}

void TestStationRecord::csvFields()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csvField(text), field);
}

void TestStationRecord::csvRowHasTheColumns()
{
    // The first columns as before; the fields of schema 2 follow them, then where the device
    // was found and the fields of 3.
    QCOMPARE(csvHeader(),
             QStringLiteral("serial,path,product,from,to,verdict,reason,seconds,record_id,time,"
                            "station_id,operator,program_version,tool_version,image_sha256,"
                            "readback_sha256,found_path,lot,work_order,attempt,simulated,corrects"));
    StationRecord upgraded = verdict("3574364C3034", "upgraded", "", "2.13.0", "2.14.0");
    // These are set in an order of their own and after fields such as "seconds"; the row must
    // still follow the header, not the order of setting. Separators and formula starts are placed
    // in several columns to show that each goes through the field rules.
    upgraded.set("record_id", "6f1c")
        .set("time", "2026-12-17T10:00:00.000Z")
        .set("station_id", "line,7")
        .set("operator", "=anna")
        .set("program_version", "1.0")
        .set("tool_version", "dfu-util 0.11")
        .set("image_sha256", "aa")
        .set("readback_sha256", "bb")
        .set("found_path", "1-1")
        .set("lot", "L,1")
        .set("work_order", "@WO")
        .set("attempt", 2)
        .set("simulated", true)
        .set("corrects", "");
    // Fields without a column, such as "product_code", "detail" and "durations", leave no trace in
    // the row. The empty "reason" and "corrects" still keep their places, the latter as the
    // closing comma.
    QCOMPARE(csvRow(upgraded),
             QStringLiteral("3574364C3034,1-2,R20,2.13.0,2.14.0,upgraded,,12.345,6f1c,"
                            "2026-12-17T10:00:00.000Z,\"line,7\",'=anna,1.0,dfu-util 0.11,aa,bb,1-1,\"L,1\",'@WO,2,"
                            "true,"));
    // Columns the record never set still appear, so the row has as many fields as the header:
    // texts are empty, "attempt" becomes 0 and "simulated" becomes false.
    QCOMPARE(csvRow(verdict("35,74", "refused", "ambiguous-serial")),
             QStringLiteral("\"35,74\",1-2,R20,,,refused,ambiguous-serial,12.345,,2026-12-17T10:00:00.000Z,,,,,,,,,,0,"
                            "false,"));
}

// Each row gives a record as JSON and the lines an operator should see. Rows leave out fields on
// purpose, to show what the text does without them.
void TestStationRecord::humanLines_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("event") << QByteArray(
        R"({"record":"event","serial":"3574364C3034","path":"1-1","event":"writing","detail":"writing the firmware"})")
                           << QStringList{"3574364C3034 1-1: writing the firmware"};
    // A progress event has no "detail"; its text is made from "phase" and "percent" instead.
    QTest::newRow("progress event") << QByteArray(
        R"({"record":"event","serial":"3574364C3034","path":"1-1","event":"progress","phase":"erase","percent":50})")
                                    << QStringList{"3574364C3034 1-1: erase 50%"};
    // Seconds are shown with one decimal, 12.34 as 12.3. The refused rows below carry no "seconds"
    // and so end without the bracketed time.
    QTest::newRow("upgraded") << QByteArray(
        R"({"record":"device","serial":"3574364C3034","path":"1-9","verdict":"upgraded","reason":"","from":"2.13.0","to":"2.14.0","seconds":12.34})")
                              << QStringList{"3574364C3034 1-9: UPGRADED 2.13.0 -> 2.14.0 (12.3 s)"};
    QTest::newRow("refused, hostile serial shown escaped") << QByteArray(
        R"({"record":"device","serial":"AB\u001b[2J","path":"1-3","verdict":"refused","reason":"unusable-serial","detail":"its serial cannot address it"})")
                                                           << QStringList{"AB\\x1b[2J 1-3: REFUSED (unusable-serial): "
                                                                          "its serial cannot address it"};
    // Empty serial and path get placeholders, so the line keeps its shape and the missing values
    // are visible.
    QTest::newRow("no serial") << QByteArray(
        R"({"record":"device","serial":"","path":"","verdict":"refused","reason":"no-access","detail":"may not be opened"})")
                               << QStringList{"(no serial) -: REFUSED (no-access): may not be opened"};
    // A listing gives one line for the device and an indented one for each command. Only the
    // argument with a space is quoted, so the command can be pasted into a shell.
    QTest::newRow("listing with commands") << QByteArray(
        R"({"record":"listing","serial":"3574364C3034","path":"1-1","product":"R20","revision":"2.13.0","plan":"upgrade","to":"2.14.0","commands":[["/t/dfu-util","-d","0483","-U","/t/a b.bin"]]})")
                                           << QStringList{
                                                  "3574364C3034 1-1: R20, firmware 2.13.0: would upgrade to 2.14.0",
                                                  "    /t/dfu-util -d 0483 -U '/t/a b.bin'"};
}

void TestStationRecord::humanLines()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, lines);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // A typing error in a row's JSON would parse to an empty object; this stops the test there.
    QVERIFY(!object.isEmpty());
    StationRecord record(object.value("record").toString());
    // QJsonObject iterates in key order, so the fields are set alphabetically and the human text
    // must find them by name.
    for (auto it = object.begin(); it != object.end(); ++it)
        record.set(it.key(), it.value());
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE(::humanLines(record), lines);
}

// A report is under its name from the start and holds every record as soon as it is made,
// so a run that dies keeps what it reported.
void TestStationRecord::reportHoldsEachRecordAsItIsMade()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Neither "reports" nor "today" exists yet, so opening the report has to create both levels.
    const QString folder = scratch.filePath("reports/today");
    QString humanText;
    QTextStream human(&humanText);
    StationOutput output(&human, nullptr);
    QString error;
    QVERIFY2(output.openReport(folder, &error), qPrintable(error));
    QVERIFY(QFile::exists(output.reportJsonPath()));
    // Before any record is written, the CSV file already holds its header, ended by carriage
    // return and line feed.
    QCOMPARE(readLines(output.reportCsvPath()), QStringList{csvHeader() + "\r"});

    StationRecord start(QStringLiteral("run_start"));
    start.set("schema", stationSchemaVersion);
    output.write(start);
    output.write(verdict("3574364C3034", "upgraded", "", "2.13.0", "2.14.0"));
    // Read by another reader while the run goes on.
    QCOMPARE(readLines(output.reportJsonPath()).size(), 2);
    // The JSON file has the run start and the device; the CSV file has the header and the device,
    // since a run start makes no row.
    QCOMPARE(readLines(output.reportCsvPath()).size(), 2);
    output.write(verdict("3574364C3035", "failed", "readback-differs", "2.13.0"));
    StationRecord end(QStringLiteral("run_end"));
    end.set("mode", "upgrade").set("devices", 2).set("counts", QJsonObject{{"upgraded", 1}, {"failed", 1}});
    output.write(end);
    QVERIFY(output.reportIsWhole());

    const QStringList json = readLines(output.reportJsonPath());
    QCOMPARE(json.size(), 4);
    for (const QString &line : json)
        QVERIFY(QJsonDocument::fromJson(line.toUtf8()).isObject());
    QCOMPARE(QJsonDocument::fromJson(json.last().toUtf8()).object().value("record").toString(),
             QStringLiteral("run_end"));
    const QStringList csv = readLines(output.reportCsvPath());
    // Header plus two devices, against four JSON lines: the run end makes no CSV row either.
    QCOMPARE(csv.size(), 3);
    QCOMPARE(csv.at(0).trimmed(), csvHeader());
    QVERIFY(csv.at(1).startsWith("3574364C3034,1-2,R20,2.13.0,2.14.0,upgraded,"));
    QVERIFY(csv.at(2).startsWith("3574364C3035,1-2,R20,2.13.0,,failed,readback-differs,"));
    // Just the JSON and CSV files may remain; a temporary file left beside them would raise the
    // count.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    QVERIFY(humanText.contains("Summary: 2 device(s)"));
    QVERIFY(humanText.contains("3574364C3035"));
}

// A report that can no longer be written says so at once, once, and is not whole.
void TestStationRecord::reportThatCannotBeWrittenSaysSo()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    StationOutput output(nullptr, nullptr);
    QString error;
    QVERIFY2(output.openReport(scratch.path(), &error), qPrintable(error));
    QStringList told;
    // Collects each call, so the test can tell one announcement from one per failed write.
    output.setReportFailureAction([&told](const QString &reason) { told << reason; });

    // Files may grow no further: each write beyond the limit fails (EFBIG) instead of
    // ending the process.
    struct rlimit saved
    { };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal is ignored before the limit drops, and its handler comes back only after the
    // limit is raised again; otherwise a write in between could end the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again without privileges. Each
    // JSON line here is over 200 bytes, so the third record at the latest no longer fits in 512.
    small.rlim_cur = 512;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Writing goes on well after the first failure, to show that later failures are not announced
    // again.
    for (int i = 0; i < 10; ++i)
        output.write(verdict(QStringLiteral("3574364C30%1").arg(i, 2, 10, QLatin1Char('0')), "upgraded", "", "2.13.0",
                             "2.14.0"));
    // The limit covers every file the process writes, perhaps the test log too, so it is lifted
    // before the checks below can print anything.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!output.reportIsWhole());
    QCOMPARE(told.size(), 1);
    // Either file may be the first to fail, so the message may name the one or the other.
    QVERIFY2(told.first().contains(QDir::toNativeSeparators(output.reportJsonPath()))
                 || told.first().contains(QDir::toNativeSeparators(output.reportCsvPath())),
             qPrintable(told.first()));
    QCOMPARE(output.reportError(), told.first());
}

void TestStationRecord::reportFolderThatCannotBeMade()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // A plain file stands where a parent folder is needed. Creating the folder then fails for
    // every user, even root, which missing permissions would not ensure.
    QFile blocker(scratch.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StationOutput output(nullptr, nullptr);
    QString error;
    QVERIFY(!output.openReport(scratch.filePath("file/reports"), &error));
    QVERIFY(error.contains("report"));
}

QTEST_GUILESS_MAIN(TestStationRecord)
#include "tst_stationrecord.moc"
