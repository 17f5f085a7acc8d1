/*
 * Turns one history row into a JSON line, a CSV row or a line for a person. The first two go
 * through HistoryRow::toJson and take their order from historyColumns, so the CSV header and rows
 * stay aligned; the third reads the fields directly.
 */
#include "historyprinter.h"

#include "base/tooltext.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// QJsonDocument holds only an array or an object, so a single value is wrapped and the brackets
// are cut off again: ["a"] gives "a", quotes included.
QByteArray jsonValueText(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

// Joined by hand because QJsonObject sorts its keys and would lose the column order.
QByteArray historyJsonLine(const HistoryRow &row)
{
    const QJsonObject values = row.toJson();
    QByteArray line = "{";
    bool first = true;
    for (const QString &column : historyColumns()) {
        if (!first)
            line += ',';
        first = false;
        line += jsonValueText(column) + ':' + jsonValueText(values.value(column));
    }
    return line + '}';
}

QString historyCsvHeader()
{
    return historyColumns().join(QLatin1Char(','));
}

QString historyCsvRow(const HistoryRow &row)
{
    const QJsonObject values = row.toJson();
    QStringList fields;
    for (const QString &column : historyColumns()) {
        const QJsonValue value = values.value(column);
        // The order of the cases matters: "seconds" is a number too, and toInt would give 0 for
        // 12.345 because it is not whole.
        if (value.isObject())
            fields << csvField(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        else if (value.isBool())
            fields << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (column == QLatin1String("seconds"))
            fields << QString::number(value.toDouble(), 'f', 3);
        else if (value.isDouble())
            fields << QString::number(value.toInt());
        else
            fields << csvField(value.toString());
    }
    return fields.join(QLatin1Char(','));
}

QString historyHumanLine(const HistoryRow &row)
{
    const QString empty = QStringLiteral("-");
    const auto shown = [&empty](const QString &text) { return text.isEmpty() ? empty : printableText(text); };
    QString path = shown(row.foundPath);
    // The end port is added only if known and different, as in "1-1->1-2".
    if (row.endPath != row.foundPath && !row.endPath.isEmpty())
        path += QStringLiteral("->") + printableText(row.endPath);
    QString line = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8 -> %9  %10 s")
                       .arg(row.time, shown(row.stationId), shown(row.operatorName), shown(row.serial), path,
                            shown(row.product), row.verdict, shown(row.fromRevision), shown(row.toRevision))
                       .arg(row.seconds, 0, 'f', 3);
    if (!row.reason.isEmpty())
        line += QStringLiteral("  %1").arg(printableText(row.reason));
    // After a reason the detail follows a colon; alone it is set off by two spaces like a column.
    if (!row.detail.isEmpty())
        line += (row.reason.isEmpty() ? QStringLiteral("  ") : QStringLiteral(": ")) + printableText(row.detail);
    return line;
}
