#pragma once

// A history row with every field set, as the history tests append and ship it.

#include "history/historyrow.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

inline HistoryRow sampleRow(const QString &serial, const QString &time,
                            const QString &verdict = QStringLiteral("upgraded"))
{
    HistoryRow row;
    row.recordId = newHistoryRecordId();
    row.time = time;
    row.source = QStringLiteral("station");
    row.stationId = QStringLiteral("line-1");
    row.operatorName = QStringLiteral("anna");
    row.programVersion = QStringLiteral("1.0");
    row.toolVersion = QStringLiteral("dfu-util 0.11");
    row.imageSha256 = QString(64, QLatin1Char('a'));
    row.serial = serial;
    row.foundPath = QStringLiteral("1-1.2");
    row.endPath = QStringLiteral("1-1.3");
    row.product = QStringLiteral("R20");
    row.productCode = 140;
    row.fromRevision = QStringLiteral("2.13.0");
    row.toRevision = verdict == QLatin1String("upgraded") ? QStringLiteral("2.14.0") : QString();
    row.verdict = verdict;
    row.reason = verdict == QLatin1String("upgraded") ? QString() : QStringLiteral("write-failed");
    row.detail = QStringLiteral("detail");
    row.written = true;
    row.seconds = 12.345;
    row.durations = QJsonObject{{QStringLiteral("write"), 8.5}, {QStringLiteral("verify"), 1.25}};
    row.readBackSha256 = QString(64, QLatin1Char('b'));
    row.lot = QStringLiteral("LOT-1");
    row.workOrder = QStringLiteral("WO-9");
    row.attempt = 1;
    return row;
}

// A line's verdicts, counted by hand in the tests of the summary and of the server's views:
// two stations, two lots, a retry over midnight UTC, a refused unit tried later at another
// station, a unit failed twice before it passed, a simulated row and a corrected one.
inline QVector<HistoryRow> sampleLine()
{
    struct Verdict
    {
        const char *serial;
        const char *time;
        const char *station;
        const char *lot;
        const char *verdict;
        const char *reason;
        double seconds;
        bool simulated;
    };
    static const Verdict verdicts[] = {
        {"A", "2026-12-16T23:50:00.000Z", "st1", "L1", "failed", "write-failed", 5, false},
        {"B", "2026-12-16T23:55:00.000Z", "st1", "L1", "upgraded", "", 6, false},
        {"A", "2026-12-17T00:05:00.000Z", "st1", "L1", "upgraded", "", 7, false},
        {"C", "2026-12-17T00:10:00.000Z", "st1", "L1", "refused", "other-product", 0, false},
        {"C", "2026-12-17T00:20:00.000Z", "st2", "L1", "failed", "not-back", 10, false},
        {"C", "2026-12-17T00:30:00.000Z", "st2", "L1", "failed", "not-back", 20, false},
        {"C", "2026-12-17T01:10:00.000Z", "st2", "L1", "upgraded", "", 30, false},
        {"D", "2026-12-17T01:20:00.000Z", "st2", "L2", "up-to-date", "", 40, false},
        {"E", "2026-12-17T01:30:00.000Z", "st2", "L2", "failed", "readback-differs", 50, false},
        {"F", "2026-12-17T01:40:00.000Z", "st1", "L2", "failed", "write-failed", 9, true},
        {"G", "2026-12-17T01:45:00.000Z", "st1", "L2", "failed", "write-failed", 8, false},
        {"G", "2026-12-17T01:50:00.000Z", "st1", "L2", "upgraded", "", 11, false}, // corrects the row before
    };
    QVector<HistoryRow> rows;
    for (const Verdict &v : verdicts) {
        HistoryRow row =
            sampleRow(QString::fromLatin1(v.serial), QString::fromLatin1(v.time), QString::fromLatin1(v.verdict));
        row.stationId = QString::fromLatin1(v.station);
        row.lot = QString::fromLatin1(v.lot);
        row.reason = QString::fromLatin1(v.reason);
        row.seconds = v.seconds;
        row.simulated = v.simulated;
        row.attempt = 0; // numbered by the history as it keeps the row
        if (row.serial == QLatin1String("G") && row.verdict == QLatin1String("upgraded"))
            row.corrects = rows.last().recordId;
        rows << row;
    }
    return rows;
}
