/*
 * Turns the JSON settings text into plain records of circles and labels, and writes those records
 * back out as text for the log. File input is read first and then takes the same path as text
 * input. Each array element becomes one record in array order, and nothing is rejected on the way:
 * missing or mistyped values fall back to defaults. Lookups by id then scan the label list and
 * hand out copies.
 */
#include "gui/guisettings.h"

#include "base/workfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

GuiCircle circleFromJson(const QJsonObject &obj)
{
    GuiCircle c;
    c.name = obj.value(QLatin1String("name")).toString();
    const QJsonObject center = obj.value(QLatin1String("center")).toObject();
    // toInt() yields the fallback 0 for a missing key, a non-number and a fraction such as 12.5
    // alike.
    c.x = center.value(QLatin1String("x")).toInt(0);
    c.y = center.value(QLatin1String("y")).toInt(0);
    c.radius = obj.value(QLatin1String("radius")).toInt(0);
    c.pen_width = obj.value(QLatin1String("pen_width")).toInt(0);
    // A missing key gives an empty string here, which leaves the colour invalid instead of raising
    // an error.
    c.color.setNamedColor(obj.value(QLatin1String("color")).toString());
    return c;
}

// Only the keys present change the record; absent keys keep the defaults.
GuiLabel labelFromJson(const QJsonObject &obj)
{
    GuiLabel l;
    if (obj.contains(QLatin1String("id")))
        l.id = obj.value(QLatin1String("id")).toString();
    if (obj.contains(QLatin1String("position"))) {
        // x and y are tested separately, so a position holding only x leaves y at -1. A key that
        // is present with the wrong type gives 0, not the default.
        const QJsonObject pos = obj.value(QLatin1String("position")).toObject();
        if (pos.contains(QLatin1String("x")))
            l.x = pos.value(QLatin1String("x")).toInt(0);
        if (pos.contains(QLatin1String("y")))
            l.y = pos.value(QLatin1String("y")).toInt(0);
    }
    if (obj.contains(QLatin1String("size")))
        l.size = obj.value(QLatin1String("size")).toInt(0);
    if (obj.contains(QLatin1String("font")))
        l.font = obj.value(QLatin1String("font")).toString();
    // Absent means true, but a value that is present and not a boolean, such as the number 1,
    // reads as false.
    if (obj.contains(QLatin1String("create")))
        l.create = obj.value(QLatin1String("create")).toBool(false);
    if (obj.contains(QLatin1String("white")))
        l.white = obj.value(QLatin1String("white")).toBool(false);
    if (obj.contains(QLatin1String("text")))
        l.text = obj.value(QLatin1String("text")).toString();
    return l;
}

} // namespace

// The braces list only departures from the defaults: {} for a white, created label, {no-create}
// for one flag, and {not-white no-create} with a separating space for both.
QString GuiLabel::toString() const
{
    // One multi-argument arg(): texts holding %1 must not be substituted again.
    return QStringLiteral("Label '%1': (%2,%3) {%4%5%6} font='%7':%8: '%9'")
        .arg(id, QString::number(x), QString::number(y), white ? QString() : QStringLiteral("not-white"),
             (!white && !create) ? QStringLiteral(" ") : QString(), create ? QString() : QStringLiteral("no-create"),
             font, QString::number(size), text);
}

QString GuiCircle::toString() const
{
    return QStringLiteral("Circle '%1': (%2,%3), r=%4, w=%5, color=%6")
        .arg(name, QString::number(x), QString::number(y), QString::number(radius), QString::number(pen_width),
             color.name(QColor::HexArgb));
}

GuiSettings GuiSettings::fromJson(const QString &jsonText)
{
    // Qt's parser accepts raw control characters (the shipped file's CR LF pairs) inside
    // strings and keeps them in the value.
    const QJsonObject root = QJsonDocument::fromJson(jsonText.toUtf8()).object();

    GuiSettings s;
    const QJsonArray circles = root.value(QLatin1String("circles")).toArray();
    // An element that is not an object converts to an empty one, so it still adds a record, made
    // of defaults.
    for (const QJsonValue &v : circles)
        s.circles.append(circleFromJson(v.toObject()));
    const QJsonArray labels = root.value(QLatin1String("labels")).toArray();
    for (const QJsonValue &v : labels)
        s.labels.append(labelFromJson(v.toObject()));
    s.valid = true;
    return s;
}

GuiSettings GuiSettings::fromFile(const QString &path)
{
    return fromJson(readTextFile(path));
}

std::optional<GuiLabel> GuiSettings::findLabel(const QString &id) const
{
    // With duplicate ids the earlier entry wins, and the caller gets a copy that later changes to
    // the list don't reach.
    for (const GuiLabel &l : labels) {
        if (l.id == id)
            return l;
    }
    qWarning() << "No matching label with id" << id << "found";
    return std::nullopt;
}

QString GuiSettings::labelText(const QString &id) const
{
    const std::optional<GuiLabel> l = findLabel(id);
    return l ? l->text : QString();
}

QString GuiSettings::toString() const
{
    QString s = QStringLiteral("GUI settings:\n");
    if (!valid)
        return s + QStringLiteral("\tInvalid\n");
    for (const GuiCircle &c : circles)
        s += QLatin1Char('\t') + c.toString() + QLatin1Char('\n');
    for (const GuiLabel &l : labels)
        s += QLatin1Char('\t') + l.toString() + QLatin1Char('\n');
    return s;
}

QDebug operator<<(QDebug debug, const GuiSettings &settings)
{
    // The saver restores the stream's quoting and spacing on return, so the caller's next output
    // is unaffected.
    QDebugStateSaver saver(debug);
    debug.noquote() << settings.toString();
    return debug;
}

QDebug operator<<(QDebug debug, const GuiLabel &label)
{
    QDebugStateSaver saver(debug);
    debug.quote() << label.toString();
    return debug;
}

QDebug operator<<(QDebug debug, const GuiCircle &circle)
{
    QDebugStateSaver saver(debug);
    debug.quote() << circle.toString();
    return debug;
}
