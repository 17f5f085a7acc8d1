#pragma once

#include <QString>
#include <QVector>

class HistoryStore;
struct HistoryFilter;

// The yield's figures of a group of verdicts. Verdicts of simulated runs and verdicts that a
// later record corrects are not counted. A refused unit was not attempted: it counts as
// refused only. First-pass: the units whose first attempt in the history is in the group,
// and how many of them passed it. Last-pass: the units attempted in the group, and how many
// of them passed at one of their attempts there (a unit that passed is not tried again).
struct HistoryYield
{
    int verdicts = 0;    // every counted verdict, refused ones included
    int attempts = 0;    // verdicts that tried a unit
    int refused = 0;     // verdicts that did not
    int units = 0;       // serials attempted
    int firstUnits = 0;  // serials with their first attempt here
    int firstPassed = 0; // of those, passed at the first attempt
    int lastPassed = 0;  // serials that passed here
    int failures = 0;    // attempts that did not pass

    // As fractions from 0 to 1; -1 when there is no unit to count.
    double firstPassYield() const { return firstUnits > 0 ? double(firstPassed) / firstUnits : -1; }
    double lastPassYield() const { return units > 0 ? double(lastPassed) / units : -1; }
};

struct HistoryReasonCount
{
    QString reason; // empty: a failure without a reason
    int failures = 0;
};

struct HistoryDaySummary
{
    QString day; // UTC, "2026-12-17"
    HistoryYield figures;
    QVector<HistoryReasonCount> reasons; // its most frequent, at most historyTopReasons
};

// The picture of a history without a server: per day and over the whole span.
struct HistorySummary
{
    QVector<HistoryDaySummary> days; // oldest first
    HistoryYield total;
    QVector<HistoryReasonCount> reasons; // the most frequent over the span, at most historyTopReasons
    int simulated = 0;                   // verdicts of simulated runs left out
    int corrected = 0;                   // verdicts left out as a later record corrects them
};

constexpr int historyTopReasons = 5;

// Summarises the rows of an open store that the filter selects (its limit is ignored), with
// SQL in the store's database. False with the reason when the database cannot be read.
bool summarizeHistory(const HistoryStore &store, const HistoryFilter &filter, HistorySummary *summary, QString *error);

// The summary for a person: a table per day, the total and the failure reasons.
QString historySummaryText(const HistorySummary &summary, const QString &heading);

// "87.5%" (one decimal), or "-" when there is no unit to count.
QString historyPercent(double fraction);
