#pragma once

// A history row with every field set, as the history tests append and ship it.

#include "history/historyrow.h"

#include <QJsonObject>
#include <QString>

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
