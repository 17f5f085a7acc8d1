/*
 * Turns stored verdicts into yield figures per day and over the whole span, then formats them as a
 * plain-text table. summarizeHistory() borrows the SQLite handle behind the store's Qt connection,
 * asks whether the history holds corrections, and lets the answer choose the SQL of one scan. The
 * scan must return rows ordered by serial, because a unit is counted only when the next serial
 * appears or the rows run out. Day and total counters are filled together in that loop; sorting
 * and ranking follow it. historySummaryText() works from the finished summary alone and needs no
 * database.
 */
#include "historysummary.h"

#include "base/tooltext.h"
#include "history/historystore.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVarLengthArray>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>

namespace {

const char passed[] = "verdict IN ('upgraded', 'up-to-date')";
// scanSql() also writes this with "b." directly in front, so it must stay a single comparison that
// begins with the column name.
const char tried[] = "verdict <> 'refused'";

// One row per verdict the filter selects: its UTC day, serial, whether it tried the unit,
// passed, was the unit's first attempt, its reason when it failed, whether it came from a
// simulated run and whether a later record corrects it. first_try as the server's views have
// it: no earlier counted attempt of the serial in the whole history. Without corrections in
// the history that is the attempt number given at the verdict; with them it is looked up.
QString scanSql(const QString &condition, bool corrections)
{
    // %1 stays open for the alias of the row being tested: "a" for the scanned row, "b" for an
    // earlier attempt. A correction made by a simulated record does not count.
    const QString correctedOf = QStringLiteral("EXISTS (SELECT 1 FROM attempts c WHERE c.corrects <> '' "
                                               "AND c.corrects = %1.record_id AND c.simulated = 0)");
    // The lookup ignores the filter, so an attempt before the span still takes away "first".
    // Corrected attempts are passed over: if a failure is corrected by a later passing record,
    // that record becomes the first try. Equal times are settled by record_id, so two attempts of
    // a serial cannot both be first.
    const QString firstTry = corrections
        ? QStringLiteral("%1 AND NOT EXISTS (SELECT 1 FROM attempts b WHERE b.serial = a.serial AND b.%1 "
                         "AND b.simulated = 0 AND (b.time < a.time OR (b.time = a.time AND b.record_id < a.record_id)) "
                         "AND NOT %2)")
              .arg(QLatin1String(tried), QString(correctedOf).arg(QStringLiteral("b")))
        : QStringLiteral("%1 AND attempt = 1").arg(QLatin1String(tried));
    const QString corrected = corrections ? QString(correctedOf).arg(QStringLiteral("a")) : QStringLiteral("0");
    // summarizeHistory() reads these columns by position, from 0 for the day to 7 for corrected,
    // so a column added in between shifts its indexes. All texts go in with one arg() call, which
    // leaves any % sequence inside the condition alone.
    return QStringLiteral("SELECT substr(time, 1, 10), serial, %1, %2, %3, CASE WHEN %1 AND NOT %2 THEN reason END, "
                          "simulated <> 0, %4 FROM attempts a WHERE %5 ORDER BY serial")
        .arg(QLatin1String(tried), QLatin1String(passed), firstTry, corrected, condition);
}

// Statements on SQLite's own interface, under the store's connection: the summary reads a
// million rows in well under a second this way, where QSqlQuery's values take several.
class Statement
{
public:
    // Binds each value as text to the placeholder at its position, counted from 1. The first
    // failing call ends the loop and its status is kept, so next() returns false and failed()
    // reports it. SQLITE_TRANSIENT makes SQLite copy the bytes, as text is gone after each round.
    Statement(sqlite3 *db, const QString &sql, const QVariantList &values)
    {
        m_status = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_statement, nullptr);
        for (int i = 0; m_status == SQLITE_OK && i < values.size(); ++i) {
            const QByteArray text = values.at(i).toString().toUtf8();
            m_status = sqlite3_bind_text(m_statement, i + 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // False at the end or on an error (then status() says which).
    bool next()
    {
        // After SQLITE_DONE this returns without stepping again, since another step could start
        // the query over.
        if (m_status != SQLITE_OK && m_status != SQLITE_ROW)
            return false;
        m_status = sqlite3_step(m_statement);
        return m_status == SQLITE_ROW;
    }
    bool failed() const { return m_status != SQLITE_OK && m_status != SQLITE_ROW && m_status != SQLITE_DONE; }
    int integer(int column) const { return sqlite3_column_int(m_statement, column); }
    // The column's text without a copy: valid until the next step.
    QByteArray rawBytes(int column) const
    {
        // The text is fetched before its length, because fetching may convert the value and the
        // length must be that of the UTF-8 form. NULL becomes an empty array.
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QByteArray::fromRawData(text ? text : "", sqlite3_column_bytes(m_statement, column));
    }

private:
    sqlite3_stmt *m_statement = nullptr;
    int m_status = SQLITE_OK;
};

// Most frequent first; a tie in the order of the reasons' names.
QVector<HistoryReasonCount> ranked(const QHash<QString, int> &counts)
{
    QVector<HistoryReasonCount> reasons;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        reasons << HistoryReasonCount{it.key(), it.value()};
    // QHash has no fixed order, so without the tie on the name equal counts could change places
    // between runs and a different reason could be cut off.
    std::sort(reasons.begin(), reasons.end(), [](const HistoryReasonCount &a, const HistoryReasonCount &b) {
        return a.failures != b.failures ? a.failures > b.failures : a.reason < b.reason;
    });
    // Only ever shortens: resizing a smaller list would pad it with empty reasons.
    if (reasons.size() > historyTopReasons)
        reasons.resize(historyTopReasons);
    return reasons;
}

// A day's counts; its units are counted as each unit's verdicts end (they come together).
struct Day
{
    QByteArray name;
    HistoryYield figures;
    QHash<QString, int> reasons;
};

} // namespace

// Both pointers must be valid. *summary is assigned only on success and *error only on failure, so
// a failed call leaves the caller's earlier summary as it was.
bool summarizeHistory(const HistoryStore &store, const HistoryFilter &filter, HistorySummary *summary, QString *error)
{
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("cannot summarise the history %1: %2").arg(QDir::toNativeSeparators(store.path()), why);
        return false;
    };
    // The false keeps Qt from opening a closed connection here. The type name is checked before
    // the cast below, which would misread the handle of another driver.
    const QVariant handle = QSqlDatabase::database(store.connectionName(), false).driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return fail(QStringLiteral("it is not open"));
    // The variant holds the pointer itself, hence the double indirection. The handle still belongs
    // to Qt's connection and must not be closed here.
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.data());
    if (!db)
        return fail(QStringLiteral("it is not open"));

    HistorySummary result;
    QVariantList values;
    const QString condition = HistoryStore::filterSql(filter, &values);
    bool corrections = false;
    {
        // Corrections are rare: a history without any is read in one plain pass.
        Statement any(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM attempts WHERE corrects <> '')"), {});
        if (!any.next())
            return fail(QString::fromUtf8(sqlite3_errmsg(db)));
        corrections = any.integer(0) != 0;
    }
    Statement scan(db, scanSql(condition, corrections), values);
    // The verdicts come unit by unit: a unit's days (a few) are kept until its last verdict.
    struct UnitDay
    {
        // An index into days and not a pointer, because appending a day may move the array.
        int day;
        bool passed;
    };
    QVarLengthArray<UnitDay, 8> unitDays;
    QByteArray unit;
    bool unitPassed = false;
    QVector<Day> days;
    QHash<QByteArray, int> dayNumbers;
    HistoryYield &total = result.total;
    QHash<QString, int> totalReasons;
    // Counts the unit once in the total and once in each day it was tried. A unit that fails on
    // one day and passes on the next adds 1 to units on both days and to lastPassed on the second,
    // but only 1 to each in the total, so the days' units can add up to more than the total. With
    // no days kept, as before the first unit or when a serial was only refused, nothing is
    // counted.
    const auto unitEnds = [&] {
        if (unitDays.isEmpty())
            return;
        ++total.units;
        total.lastPassed += unitPassed ? 1 : 0;
        for (const UnitDay &unitDay : unitDays) {
            ++days[unitDay.day].figures.units;
            days[unitDay.day].figures.lastPassed += unitDay.passed ? 1 : 0;
        }
        unitDays.clear();
        unitPassed = false;
    };
    while (scan.next()) {
        // Rows left out are skipped before the unit and day are looked at, so a day holding
        // nothing else gets no line. A row that is both simulated and corrected counts as
        // simulated only.
        if (scan.integer(6)) {
            ++result.simulated;
            continue;
        }
        if (scan.integer(7)) {
            ++result.corrected;
            continue;
        }
        const QByteArray serial = scan.rawBytes(1);
        if (serial != unit) {
            unitEnds();
            // A real copy: serial points into SQLite's row and is valid only until the next step,
            // while unit is compared with later rows.
            unit = QByteArray(serial.constData(), serial.size());
        }
        const QByteArray dayName = scan.rawBytes(0);
        auto found = dayNumbers.constFind(dayName);
        if (found == dayNumbers.constEnd()) {
            // The key is copied for the same reason. days.size() is the index the new day gets
            // from the append that follows.
            found = dayNumbers.insert(QByteArray(dayName.constData(), dayName.size()), days.size());
            days.append(Day{found.key(), {}, {}});
        }
        Day &day = days[found.value()];
        ++day.figures.verdicts;
        ++total.verdicts;
        // A refusal adds to verdicts and refused but leaves unitDays alone, so verdicts stays the
        // sum of attempts and refused, and the unit is not counted as tried.
        if (!scan.integer(2)) {
            ++day.figures.refused;
            ++total.refused;
            continue;
        }
        const bool isPass = scan.integer(3) != 0;
        const bool isFirst = scan.integer(4) != 0;
        ++day.figures.attempts;
        ++total.attempts;
        if (isFirst) {
            ++day.figures.firstUnits;
            ++total.firstUnits;
            day.figures.firstPassed += isPass ? 1 : 0;
            total.firstPassed += isPass ? 1 : 0;
        }
        if (!isPass) {
            const QString failure = QString::fromUtf8(scan.rawBytes(5));
            ++day.figures.failures;
            ++total.failures;
            ++day.reasons[failure];
            ++totalReasons[failure];
        }
        unitPassed = unitPassed || isPass;
        // One pass is enough for the unit on that day, whichever order its attempts come in; the
        // rows are not sorted by time within a serial.
        auto it = std::find_if(unitDays.begin(), unitDays.end(),
                               [&](const UnitDay &unitDay) { return unitDay.day == found.value(); });
        if (it == unitDays.end())
            unitDays.append(UnitDay{found.value(), isPass});
        else
            it->passed = it->passed || isPass;
    }
    // No further serial follows the last unit, so it has to be closed here or it would be missing
    // from the units.
    unitEnds();
    // The loop also ends on a read error, and without this check partial counts would be returned
    // as a full summary.
    if (scan.failed())
        return fail(QString::fromUtf8(sqlite3_errmsg(db)));
    // Names like "2026-12-17" sort by time when compared as bytes. Sorting has to wait until the
    // last unitEnds(), as the indexes in unitDays and dayNumbers no longer fit afterwards.
    std::sort(days.begin(), days.end(), [](const Day &a, const Day &b) { return a.name < b.name; });
    for (const Day &day : qAsConst(days))
        result.days << HistoryDaySummary{QString::fromUtf8(day.name), day.figures, ranked(day.reasons)};
    result.reasons = ranked(totalReasons);
    *summary = result;
    return true;
}

QString historyPercent(double fraction)
{
    return fraction < 0 ? QStringLiteral("-") : QStringLiteral("%1%").arg(fraction * 100, 0, 'f', 1);
}

namespace {

// The percentage is padded to 6 characters, the width of "100.0%", so the signs line up: 7 of 8
// gives "7/8  87.5%", and no units give "0/0" with a dash at the right.
QString yieldCell(int passed, int of, double fraction)
{
    return QStringLiteral("%1/%2 %3").arg(passed).arg(of).arg(historyPercent(fraction), 6);
}

QString reasonText(const QString &reason)
{
    return reason.isEmpty() ? QStringLiteral("(no reason)") : printableText(reason);
}

QString tableRow(const QString &label, const HistoryYield &y, const QString &reason)
{
    // The widths must match the heading in historySummaryText(). The reason is filled in last,
    // since a later arg() would replace a marker inside its text. trimmed() drops the blanks left
    // by an empty reason.
    return QStringLiteral("%1 %2 %3 %4 %5 %6  %7  %8")
        .arg(label, -10)
        .arg(y.verdicts, 8)
        .arg(y.units, 6)
        .arg(y.refused, 7)
        .arg(y.failures, 8)
        .arg(yieldCell(y.firstPassed, y.firstUnits, y.firstPassYield()), 18)
        .arg(yieldCell(y.lastPassed, y.units, y.lastPassYield()), 18)
        .arg(reason)
        .trimmed();
}

} // namespace

QString historySummaryText(const HistorySummary &summary, const QString &heading)
{
    QStringList lines{heading, QString()};
    lines << QStringLiteral("%1 %2 %3 %4 %5 %6  %7  %8")
                 .arg(QStringLiteral("Day (UTC)"), -10)
                 .arg(QStringLiteral("Verdicts"), 8)
                 .arg(QStringLiteral("Units"), 6)
                 .arg(QStringLiteral("Refused"), 7)
                 .arg(QStringLiteral("Failures"), 8)
                 .arg(QStringLiteral("First-pass yield"), 18)
                 .arg(QStringLiteral("Last-pass yield"), 18)
                 .arg(QStringLiteral("Most frequent failure"));
    for (const HistoryDaySummary &day : summary.days) {
        // The list is already ranked, so its first entry is the day's most frequent failure.
        const QString reason = day.reasons.isEmpty()
            ? QString()
            : QStringLiteral("%1 (%2)").arg(reasonText(day.reasons.first().reason),
                                            QString::number(day.reasons.first().failures));
        lines << tableRow(day.day, day.figures, reason);
    }
    lines << tableRow(QStringLiteral("All"), summary.total, QString());
    lines << QString();
    // In a summary from summarizeHistory() each failure has an entry, even one without a reason,
    // so a list that is not empty means total.failures is above 0 and the division below is sound.
    // The shares are of all failures, so with more reasons than are listed they stay below 100%
    // together.
    if (summary.reasons.isEmpty()) {
        lines << QStringLiteral("No failures.");
    } else {
        lines << QStringLiteral("The %1 most frequent failure reasons (of %2 failures):")
                     .arg(summary.reasons.size())
                     .arg(summary.total.failures);
        for (const HistoryReasonCount &reason : summary.reasons)
            // The reason goes in by concatenation: it may hold what arg() would replace.
            lines << QStringLiteral("  ") + reasonText(reason.reason).leftJustified(24)
                    + QStringLiteral(" %1 %2")
                          .arg(reason.failures, 6)
                          .arg(historyPercent(double(reason.failures) / summary.total.failures), 7);
    }
    if (summary.simulated > 0 || summary.corrected > 0)
        lines << QString()
              << QStringLiteral("Not counted: %1 verdict(s) of simulated runs, %2 corrected by a later record.")
                     .arg(summary.simulated)
                     .arg(summary.corrected);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
