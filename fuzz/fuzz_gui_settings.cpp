// GuiSettings::fromJson with any text: always valid settings, one record per array
// entry, defaults for whatever an entry lacks, lookups that find the first record, and
// text forms that quote the texts unchanged.

#include "fuzzcheck.h"

#include "gui/guisettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void checkLabel(const GuiLabel &label, const QJsonValue &entry)
{
    const QJsonObject obj = entry.toObject(); // empty for an entry that is no object
    const auto lacks = [&obj](const char *key) { return !obj.contains(QLatin1String(key)); };
    if (lacks("id"))
        FUZZ_CHECK(label.id.isEmpty());
    if (lacks("position"))
        FUZZ_CHECK(label.x == -1 && label.y == -1);
    if (lacks("size"))
        FUZZ_CHECK(label.size == -1);
    if (lacks("font"))
        FUZZ_CHECK(label.font.isEmpty());
    if (lacks("text"))
        FUZZ_CHECK(label.text.isEmpty());
    if (lacks("create"))
        FUZZ_CHECK(label.create);
    if (lacks("white"))
        FUZZ_CHECK(label.white);

    // The text form quotes id and text as they are, even when they hold %1 or quotes.
    const QString text = label.toString();
    FUZZ_CHECK(text.startsWith(QStringLiteral("Label '") + label.id + QStringLiteral("': (")));
    FUZZ_CHECK(text.endsWith(QStringLiteral(": '") + label.text + QLatin1Char('\'')));
}

void checkCircle(const GuiCircle &circle, const QJsonValue &entry)
{
    const QJsonObject obj = entry.toObject();
    if (!obj.value(QLatin1String("color")).isString())
        FUZZ_CHECK(!circle.color.isValid());
    if (!obj.value(QLatin1String("name")).isString())
        FUZZ_CHECK(circle.name.isEmpty());
    FUZZ_CHECK(circle.toString().startsWith(QStringLiteral("Circle '") + circle.name + QStringLiteral("': (")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const GuiSettings settings = GuiSettings::fromJson(text);

    // Parsing never fails; text that is no JSON object gives empty settings.
    FUZZ_CHECK(settings.valid);
    const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonArray labels = root.value(QLatin1String("labels")).toArray();
    const QJsonArray circles = root.value(QLatin1String("circles")).toArray();
    FUZZ_CHECK(settings.labels.size() == labels.size());
    FUZZ_CHECK(settings.circles.size() == circles.size());

    for (int i = 0; i < labels.size(); ++i)
        checkLabel(settings.labels.at(i), labels.at(i));
    for (int i = 0; i < circles.size(); ++i)
        checkCircle(settings.circles.at(i), circles.at(i));

    // Every id finds its first label, in file order.
    for (int i = 0; i < settings.labels.size(); ++i) {
        const QString &id = settings.labels.at(i).id;
        int first = 0;
        while (settings.labels.at(first).id != id)
            ++first;
        const std::optional<GuiLabel> found = settings.findLabel(id);
        FUZZ_CHECK(found.has_value());
        FUZZ_CHECK(found->toString() == settings.labels.at(first).toString());
        FUZZ_CHECK(settings.labelText(id) == settings.labels.at(first).text);
    }

    FUZZ_CHECK(settings.toString().startsWith(QLatin1String("GUI settings:\n")));
    return 0;
}
