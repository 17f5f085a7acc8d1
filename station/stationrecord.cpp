#include "stationrecord.h"

#include "base/tooltext.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace {

// A value as Qt's JSON writer spells it inside an array, without the brackets: the same
// escaping for every value, nested objects included.
QByteArray jsonValueText(const QJsonValue &value)
{
    // QJsonDocument takes only an array or an object at its top level, so the value goes in as a
    // single element and the two brackets come off again.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

StationRecord::StationRecord(const QString &kind)
{
    fields.append({QStringLiteral("record"), kind});
}

StationRecord &StationRecord::set(const QString &key, const QJsonValue &value)
{
    // A key that is already there gets the new value in its old place, so set() keeps keys unique
    // and the written order steady.
    for (auto &field : fields) {
        if (field.first == key) {
            field.second = value;
            return *this;
        }
    }
    fields.append({key, value});
    return *this;
}

QJsonValue StationRecord::value(const QString &key) const
{
    for (const auto &field : fields) {
        if (field.first == key)
            return field.second;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QByteArray StationRecord::toJson() const
{
    QByteArray line = "{";
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        // Keys are escaped like values. A line feed inside a text comes out as an escape, so the
        // record stays on one line.
        line += jsonValueText(fields.at(i).first);
        line += ':';
        line += jsonValueText(fields.at(i).second);
    }
    line += '}';
    return line;
}

QString stationTimeNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

StationRecord stationDeviceRecord(const QString &kind, const QString &serial, const QString &path)
{
    StationRecord record(kind);
    // The serial is made printable before it is stored; the path is kept as given.
    record.set(QStringLiteral("time"), stationTimeNow())
        .set(QStringLiteral("serial"), printableText(serial))
        .set(QStringLiteral("path"), path);
    return record;
}

StationRecord stationEvent(const QString &serial, const QString &path, const QString &event, const QString &detail)
{
    StationRecord record = stationDeviceRecord(QStringLiteral("event"), serial, path);
    record.set(QStringLiteral("event"), event);
    if (!detail.isEmpty())
        record.set(QStringLiteral("detail"), detail);
    return record;
}

QVector<int> usbPortNumbers(const QString &path)
{
    QVector<int> numbers;
    // A part that is no number counts as 0. An empty path gives the single number 0 and so sorts
    // before the real ports.
    for (const QString &part : path.split(QRegularExpression(QStringLiteral("[-.]"))))
        numbers << part.toInt();
    return numbers;
}

double stationSeconds(qint64 milliseconds)
{
    return double(milliseconds) / 1000.0;
}

QString csvHeader()
{
    // These 22 names must keep the order in which csvRow() adds its cells; nothing but care ties
    // the two together.
    return QStringLiteral("serial,path,product,from,to,verdict,reason,seconds,record_id,time,station_id,operator,"
                          "program_version,tool_version,image_sha256,readback_sha256,found_path,lot,work_order,"
                          "attempt,simulated,corrects");
}

QString csvRow(const StationRecord &verdict)
{
    QStringList row;
    for (const char *key : {"serial", "path", "product", "from", "to", "verdict", "reason"})
        row << csvField(verdict.text(QString::fromLatin1(key)));
    // Three decimals keep the milliseconds: 12.5 is written as 12.500.
    row << QString::number(verdict.value(QStringLiteral("seconds")).toDouble(), 'f', 3);
    for (const char *key : {"record_id", "time", "station_id", "operator", "program_version", "tool_version",
                            "image_sha256", "readback_sha256", "found_path", "lot", "work_order"})
        row << csvField(verdict.text(QString::fromLatin1(key)));
    // A verdict without these fields gets attempt 0 and simulated false, so the row keeps its
    // number of cells.
    row << QString::number(verdict.value(QStringLiteral("attempt")).toInt())
        << (verdict.value(QStringLiteral("simulated")).toBool() ? QStringLiteral("true") : QStringLiteral("false"))
        << csvField(verdict.text(QStringLiteral("corrects")));
    return row.join(QLatin1Char(','));
}
