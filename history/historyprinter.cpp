#include "historyprinter.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray jsonValueText(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Control characters and characters that reorder a line's display, written as escapes.
QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool reorders = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028 || u == 0x2029
            || u == 0x200E || u == 0x200F || u == 0x061C;
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (reorders)
            shown += QStringLiteral("\\u{%1}").arg(u, 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// RFC 4180; a field a spreadsheet would take as a formula gets a leading apostrophe.
QString csvText(const QString &text)
{
    QString field = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formulaStarts.contains(field.at(0)))
        field.prepend(QLatin1Char('\''));
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\n'))
        && !field.contains(QLatin1Char('\r')))
        return field;
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

} // namespace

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
        if (value.isObject())
            fields << csvText(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        else if (value.isBool())
            fields << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (column == QLatin1String("seconds"))
            fields << QString::number(value.toDouble(), 'f', 3);
        else if (value.isDouble())
            fields << QString::number(value.toInt());
        else
            fields << csvText(value.toString());
    }
    return fields.join(QLatin1Char(','));
}

QString historyHumanLine(const HistoryRow &row)
{
    const QString empty = QStringLiteral("-");
    const auto shown = [&empty](const QString &text) { return text.isEmpty() ? empty : printable(text); };
    QString path = shown(row.foundPath);
    if (row.endPath != row.foundPath && !row.endPath.isEmpty())
        path += QStringLiteral("->") + printable(row.endPath);
    QString line = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8 -> %9  %10 s")
                       .arg(row.time, shown(row.stationId), shown(row.operatorName), shown(row.serial), path,
                            shown(row.product), row.verdict, shown(row.fromRevision), shown(row.toRevision))
                       .arg(row.seconds, 0, 'f', 3);
    if (!row.reason.isEmpty())
        line += QStringLiteral("  %1").arg(printable(row.reason));
    if (!row.detail.isEmpty())
        line += (row.reason.isEmpty() ? QStringLiteral("  ") : QStringLiteral(": ")) + printable(row.detail);
    return line;
}
