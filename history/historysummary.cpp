#include "historysummary.h"

#include "base/tooltext.h"
#include "history/historystore.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// The counted verdicts: neither simulated nor corrected by a later (counted) record; tried
// and passed as the yield counts them. first_try as the server's views have it: no earlier
// counted attempt of the serial in the whole history; the attempt number answers at once for
// nearly every row, and only the others are looked up.
QString countedSql(const QString &condition)
{
    const QString corrected = QStringLiteral("EXISTS (SELECT 1 FROM attempts c WHERE c.corrects <> '' "
                                             "AND c.corrects = %1.record_id AND c.simulated = 0)");
    return QStringLiteral("WITH v AS (SELECT substr(time, 1, 10) AS day, serial, reason, "
                          "verdict <> 'refused' AS tried, verdict IN ('upgraded', 'up-to-date') AS passed, "
                          "verdict <> 'refused' AND (attempt = 1 OR NOT EXISTS (SELECT 1 FROM attempts b "
                          "WHERE b.serial = a.serial AND b.verdict <> 'refused' AND b.simulated = 0 "
                          "AND (b.time < a.time OR (b.time = a.time AND b.record_id < a.record_id)) AND NOT %2)) "
                          "AS first_try "
                          "FROM attempts a WHERE %1 AND simulated = 0 AND NOT %3) ")
        .arg(condition, QString(corrected).arg(QStringLiteral("b")), QString(corrected).arg(QStringLiteral("a")));
}

const char yieldColumns[] = "count(*), sum(tried), sum(NOT tried), count(DISTINCT CASE WHEN tried THEN serial END), "
                            "sum(first_try), sum(first_try AND passed), "
                            "count(DISTINCT CASE WHEN passed THEN serial END), sum(tried AND NOT passed)";

HistoryYield yieldFrom(const QSqlQuery &query, int first)
{
    HistoryYield y;
    y.verdicts = query.value(first).toInt();
    y.attempts = query.value(first + 1).toInt();
    y.refused = query.value(first + 2).toInt();
    y.units = query.value(first + 3).toInt();
    y.firstUnits = query.value(first + 4).toInt();
    y.firstPassed = query.value(first + 5).toInt();
    y.lastPassed = query.value(first + 6).toInt();
    y.failures = query.value(first + 7).toInt();
    return y;
}

bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, const HistoryStore &store, QString *error)
{
    query.setForwardOnly(true);
    if (query.prepare(sql)) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (query.exec())
            return true;
    }
    const QSqlError e = query.lastError();
    *error = QStringLiteral("cannot summarise the history %1: %2")
                 .arg(QDir::toNativeSeparators(store.path()),
                      (e.databaseText().isEmpty() ? e.text() : e.databaseText()).trimmed());
    return false;
}

// Most frequent first; a tie in the order of the reasons' names.
void rank(QVector<HistoryReasonCount> *reasons)
{
    std::sort(reasons->begin(), reasons->end(), [](const HistoryReasonCount &a, const HistoryReasonCount &b) {
        return a.failures != b.failures ? a.failures > b.failures : a.reason < b.reason;
    });
    if (reasons->size() > historyTopReasons)
        reasons->resize(historyTopReasons);
}

} // namespace

bool summarizeHistory(const HistoryStore &store, const HistoryFilter &filter, HistorySummary *summary, QString *error)
{
    HistorySummary result;
    QVariantList values;
    const QString condition = HistoryStore::filterSql(filter, &values);
    const QString counted = countedSql(condition);
    QSqlQuery query(QSqlDatabase::database(store.connectionName(), false));

    if (!run(query,
             counted
                 + QStringLiteral("SELECT day, %1 FROM v GROUP BY day ORDER BY day").arg(QLatin1String(yieldColumns)),
             values, store, error))
        return false;
    while (query.next()) {
        HistoryDaySummary day;
        day.day = query.value(0).toString();
        day.figures = yieldFrom(query, 1);
        result.days << day;
    }
    if (!run(query, counted + QStringLiteral("SELECT %1 FROM v").arg(QLatin1String(yieldColumns)), values, store,
             error))
        return false;
    if (query.next())
        result.total = yieldFrom(query, 0);

    if (!run(
            query,
            counted
                + QStringLiteral("SELECT day, reason, count(*) FROM v WHERE tried AND NOT passed GROUP BY day, reason"),
            values, store, error))
        return false;
    QMap<QString, int> overall;
    QMap<QString, QVector<HistoryReasonCount>> perDay;
    while (query.next()) {
        const HistoryReasonCount count{query.value(1).toString(), query.value(2).toInt()};
        perDay[query.value(0).toString()] << count;
        overall[count.reason] += count.failures;
    }
    for (auto it = overall.cbegin(); it != overall.cend(); ++it)
        result.reasons << HistoryReasonCount{it.key(), it.value()};
    rank(&result.reasons);
    for (HistoryDaySummary &day : result.days) {
        day.reasons = perDay.value(day.day);
        rank(&day.reasons);
    }

    if (!run(query,
             QStringLiteral("SELECT sum(simulated <> 0), sum(simulated = 0 AND EXISTS (SELECT 1 FROM attempts c "
                            "WHERE c.corrects <> '' AND c.corrects = a.record_id AND c.simulated = 0)) "
                            "FROM attempts a WHERE %1")
                 .arg(condition),
             values, store, error))
        return false;
    if (query.next()) {
        result.simulated = query.value(0).toInt();
        result.corrected = query.value(1).toInt();
    }
    *summary = result;
    return true;
}

QString historyPercent(double fraction)
{
    return fraction < 0 ? QStringLiteral("-") : QStringLiteral("%1%").arg(fraction * 100, 0, 'f', 1);
}

namespace {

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
        const QString reason = day.reasons.isEmpty()
            ? QString()
            : QStringLiteral("%1 (%2)").arg(reasonText(day.reasons.first().reason),
                                            QString::number(day.reasons.first().failures));
        lines << tableRow(day.day, day.figures, reason);
    }
    lines << tableRow(QStringLiteral("All"), summary.total, QString());
    lines << QString();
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
