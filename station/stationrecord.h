#pragma once

#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// One record of what the station did: the unit of its JSON Lines, of its CSV report and of
// its human-readable lines. The JSON form is the documented one; the others are made from it.
//
// Kinds, in the order a run writes them:
//   run_start  once, first
//   event      a step of one device (serial, path, event, ...)
//   device     the verdict of one device, once per device
//   listing    with --list and --dry-run: what would be done to one device
//   run_end    once, last; its absence tells a reader that the run was cut
struct StationRecord
{
    // The fields in the order they are written; the first is always "record".
    QVector<QPair<QString, QJsonValue>> fields;

    explicit StationRecord(const QString &kind);

    StationRecord &set(const QString &key, const QJsonValue &value);
    QJsonValue value(const QString &key) const;
    QString text(const QString &key) const { return value(key).toString(); }
    QString kind() const { return text(QStringLiteral("record")); }

    // One line of JSON without its line feed: the fields in their order.
    QByteArray toJson() const;
};

// The version of the records' form. Raised only when a field changes meaning or goes away,
// or when fields are added that a reader should rely on; 2: every verdict carries its record
// id, station id, operator, program and tool versions and the image's and read-back's SHA-256;
// 3: every verdict carries its lot, work order, attempt number, whether the run was simulated
// and the record it corrects.
constexpr int stationSchemaVersion = 3;

// The time now, UTC, as ISO 8601 with milliseconds ("2026-12-17T10:15:00.123Z").
QString stationTimeNow();

// A record of one device: its kind, stamped now, with the device's serial and port.
StationRecord stationDeviceRecord(const QString &kind, const QString &serial, const QString &path);
// A step of one device; the detail only when there is one.
StationRecord stationEvent(const QString &serial, const QString &path, const QString &event,
                           const QString &detail = QString());

// A USB path ("1-10.2") as its numbers (1, 10, 2), so that ports sort as numbers.
QVector<int> usbPortNumbers(const QString &path);

// Seconds with millisecond precision, as written in the records.
double stationSeconds(qint64 milliseconds);

// The CSV report: one row per device verdict.
QString csvHeader();
QString csvRow(const StationRecord &verdict);
