/*
 * Checks the summary and its text form on SQLite stores that the test fills itself. initTestCase()
 * appends the sample line to the shared store once, and the filter and text tests then only
 * summarize it. The ranking and empty-history tests open stores of their own, so their rows cannot
 * shift the shared figures. Expected figures are compared as whole strings in one fixed order, so
 * a mismatch shows the full set at once.
 */
#include "historysample.h"

#include "history/historystore.h"
#include "history/historysummary.h"

#include <QtTest>

// The summary of a history without a server, against the sample line counted by hand.

namespace {

// verdicts|attempts|refused|units|firstUnits|firstPassed|lastPassed|failures
QString figures(const HistoryYield &y)
{
    // Each arg() fills the lowest marker still left, so the order of the calls fixes the order of
    // the figures in the expected strings. Verdicts are attempts plus refusals: the full sample
    // gives 10 = 9 + 1.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(y.verdicts)
        .arg(y.attempts)
        .arg(y.refused)
        .arg(y.units)
        .arg(y.firstUnits)
        .arg(y.firstPassed)
        .arg(y.lastPassed)
        .arg(y.failures);
}

} // namespace

class TestHistorySummary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void figuresOfTheFilteredRows_data();
    void figuresOfTheFilteredRows();
    void reasonsRankedAndBounded();
    void textForAPerson();
    void emptyHistory();

private:
    // Declared before the store and so destroyed after it: the store goes before the folder that
    // holds its database is removed.
    QTemporaryDir m_folder;
    HistoryStore m_store;
};

// A check that fails here keeps Qt Test from running the test functions, so they can count on the
// whole sample being stored.
void TestHistorySummary::initTestCase()
{
    QString error;
    QVERIFY2(m_store.open(m_folder.filePath(QStringLiteral("h.sqlite")), &error), qPrintable(error));
    for (const HistoryRow &row : sampleLine())
        QVERIFY2(m_store.append(row, &error), qPrintable(error));
}

void TestHistorySummary::figuresOfTheFilteredRows_data()
{
    // Each newRow() below must stream its values in this order and with these types; a string
    // literal is taken as a QString.
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("lot");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QStringList>("days");    // day: figures
    QTest::addColumn<QString>("total");       // figures
    QTest::addColumn<QStringList>("reasons"); // reason: failures, most frequent first
    QTest::addColumn<int>("simulated");
    QTest::addColumn<int>("corrected");
    // A filter field left unset restricts nothing, which the "every row" case relies on.
    const QString none;
    // Units in the total are distinct over the whole range, not a sum of the days: 2 and 5 by day
    // give 6, because one unit was tried on both. The simulated and the corrected row are reported
    // apart from the 10 verdicts.
    QTest::newRow("every row") << none << none << none << none << none
                               << QStringList{"2026-12-16: 2|2|0|2|2|1|1|1", "2026-12-17: 8|7|1|5|4|2|4|3"}
                               << "10|9|1|6|6|3|5|4"
                               << QStringList{"not-back: 2", "readback-differs: 1", "write-failed: 1"} << 1 << 1;
    // The later record stands in for the one it corrects, so that unit still has a first attempt:
    // three units, three first attempts, two passed.
    QTest::newRow("one lot: the correction's first attempt")
        << none << none << none << "L2" << none << QStringList{"2026-12-17: 3|3|0|3|3|2|2|1"} << "3|3|0|3|3|2|2|1"
        << QStringList{"readback-differs: 1"} << 1 << 1;
    // A refusal is no attempt, so the unit's first try is the one made at this station. It failed,
    // which leaves one first pass among three units, while two units passed in the end.
    QTest::newRow("one station: a unit refused elsewhere first")
        << none << none << none << none << "st2" << QStringList{"2026-12-17: 5|5|0|3|3|1|2|3"} << "5|5|0|3|3|1|2|3"
        << QStringList{"not-back: 2", "readback-differs: 1"} << 0 << 0;
    // First attempts are judged against the history before the span too: two units were tried
    // within it, but only one for the first time.
    QTest::newRow("a span: a retry of the day before is no first attempt")
        << "2026-12-17T00:00:00.000Z"
        << "2026-12-17T01:00:00.000Z" << none << none << none << QStringList{"2026-12-17: 4|3|1|2|1|0|1|2"}
        << "4|3|1|2|1|0|1|2" << QStringList{"not-back: 2"} << 0 << 0;
    // One refusal, two failures and then a pass: no first pass, yet the unit counts as passed in
    // the end.
    QTest::newRow("one serial") << none << none << "C" << none << none << QStringList{"2026-12-17: 4|3|1|1|1|0|1|2"}
                                << "4|3|1|1|1|0|1|2" << QStringList{"not-back: 2"} << 0 << 0;
    QTest::newRow("nothing") << none << none << "NONE" << none << none << QStringList() << "0|0|0|0|0|0|0|0"
                             << QStringList() << 0 << 0;
}

void TestHistorySummary::figuresOfTheFilteredRows()
{
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(QString, serial);
    QFETCH(QString, lot);
    QFETCH(QString, station);
    QFETCH(QStringList, days);
    QFETCH(QString, total);
    QFETCH(QStringList, reasons);
    QFETCH(int, simulated);
    QFETCH(int, corrected);
    HistoryFilter filter;
    filter.since = since;
    filter.until = until;
    filter.serial = serial;
    filter.lot = lot;
    filter.stationId = station;
    HistorySummary summary;
    QString error;
    QVERIFY2(summarizeHistory(m_store, filter, &summary, &error), qPrintable(error));
    QStringList gotDays;
    for (const HistoryDaySummary &day : summary.days)
        gotDays << day.day + QStringLiteral(": ") + figures(day.figures);
    QCOMPARE(gotDays, days);
    QCOMPARE(figures(summary.total), total);
    QStringList gotReasons;
    for (const HistoryReasonCount &reason : summary.reasons)
        gotReasons << QStringLiteral("%1: %2").arg(reason.reason).arg(reason.failures);
    QCOMPARE(gotReasons, reasons);
    QCOMPARE(summary.simulated, simulated);
    QCOMPARE(summary.corrected, corrected);
}

// Seven reasons: the five most frequent are kept, a tie in the order of the names.
void TestHistorySummary::reasonsRankedAndBounded()
{
    QTemporaryDir folder;
    HistoryStore store;
    QString error;
    QVERIFY(store.open(folder.filePath(QStringLiteral("r.sqlite")), &error));
    const QList<QPair<QString, int>> counts{{"r-a", 1}, {"r-b", 4}, {"r-c", 2}, {"r-d", 2},
                                            {"r-e", 3}, {"r-f", 1}, {"", 5}};
    int n = 0;
    for (const auto &count : counts) {
        for (int i = 0; i < count.second; ++i) {
            // Each row gets its own serial, so every failure is also a first attempt. The minute
            // is padded to two digits to keep the timestamp well formed: 7 gives 10:07.
            HistoryRow row = sampleRow(QStringLiteral("S%1").arg(n),
                                       QStringLiteral("2026-12-17T10:%1:00.000Z").arg(n % 60, 2, 10, QLatin1Char('0')),
                                       QStringLiteral("failed"));
            ++n;
            row.reason = count.first;
            QVERIFY(store.append(row, &error));
        }
    }
    HistorySummary summary;
    QVERIFY(summarizeHistory(store, HistoryFilter(), &summary, &error));
    QStringList got;
    for (const HistoryReasonCount &reason : summary.reasons)
        got << QStringLiteral("%1: %2").arg(reason.reason).arg(reason.failures);
    QCOMPARE(got, (QStringList{": 5", "r-b: 4", "r-e: 3", "r-c: 2", "r-d: 2"}));
    // The total covers the reasons cut from the ranking as well: 1+4+2+2+3+1+5 = 18, while the
    // five kept add up to 16.
    QCOMPARE(summary.total.failures, 18);
    // None of 18 first attempts passed, which is a real yield of zero and differs from the -1 of
    // an empty history.
    QCOMPARE(summary.total.firstPassYield(), 0.0);
    QCOMPARE(summary.days.value(0).reasons.size(), historyTopReasons);
}

void TestHistorySummary::textForAPerson()
{
    HistorySummary summary;
    QString error;
    QVERIFY(summarizeHistory(m_store, HistoryFilter(), &summary, &error));
    const QString text = historySummaryText(summary, QStringLiteral("History h.sqlite, every row"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("History h.sqlite, every row"));
    // value() gives an empty string for a line that is not there, so a text that is too short
    // fails the check instead of stopping the program.
    QVERIFY2(lines.value(2).startsWith(QStringLiteral("Day (UTC)")), qPrintable(text));
    QVERIFY2(lines.value(3).startsWith(QStringLiteral("2026-12-16")), qPrintable(text));
    QVERIFY2(lines.value(3).contains(QStringLiteral("1/2  50.0%")), qPrintable(text));
    // First passes are set against first units (2 of 4), final passes against units tried (4 of
    // 5); the line ends with the day's most frequent reason.
    QVERIFY2(lines.value(4).contains(QStringLiteral("2/4  50.0%")) && lines.value(4).contains("4/5  80.0%")
                 && lines.value(4).endsWith(QStringLiteral("not-back (2)")),
             qPrintable(text));
    QVERIFY2(lines.value(5).startsWith(QStringLiteral("All")) && lines.value(5).contains("3/6  50.0%")
                 && lines.value(5).contains("5/6  83.3%"),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("The 3 most frequent failure reasons (of 4 failures):")), qPrintable(text));
    // The line breaks on both sides make the pattern match a whole line. The share is of all
    // failures: 2 of 4 is 50.0%.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\n  not-back +2 +50.0%\n"))), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Not counted: 1 verdict(s) of simulated runs, 1 corrected by a later "
                                          "record.")),
             qPrintable(text));
}

void TestHistorySummary::emptyHistory()
{
    QTemporaryDir folder;
    HistoryStore store;
    QString error;
    QVERIFY(store.open(folder.filePath(QStringLiteral("e.sqlite")), &error));
    HistorySummary summary;
    QVERIFY(summarizeHistory(store, HistoryFilter(), &summary, &error));
    QVERIFY(summary.days.isEmpty());
    // Without a first attempt there is nothing to divide by; -1 marks that, and the text shows a
    // dash in place of a percentage.
    QCOMPARE(summary.total.firstPassYield(), -1.0);
    const QString text = historySummaryText(summary, QStringLiteral("History"));
    QVERIFY2(text.contains(QStringLiteral("0/0      -")) && text.contains(QStringLiteral("No failures.")),
             qPrintable(text));
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestHistorySummary)
#include "tst_historysummary.moc"
