#pragma once

#include <QColor>
#include <QDebug>
#include <QList>
#include <QString>
#include <optional>

// One entry of the settings file's "labels" array. Positions and sizes are design pixels
// at 96 dpi; the main window scales them.
struct GuiLabel
{
    QString id; // compared exactly
    int x = -1; // the label is moved only when x and y are both > 0
    int y = -1;
    int size = -1;      // font size in design units; <= 0 keeps the font's own size
    QString font;       // empty: the application font
    QString text;       // plain or rich text, may hold %1 and %2; empty: no widget
    bool create = true; // false: no widget at start (button caption, status template, ...)
    bool white = true;  // true: light grey text, false: black

    // "Label '<id>': (<x>,<y>) {not-white no-create} font='<font>':<size>: '<text>'"
    QString toString() const;
};

// One entry of the settings file's "circles" array.
struct GuiCircle
{
    QString name;
    int x = 0; // centre
    int y = 0;
    int radius = 0;
    int pen_width = 0;
    QColor color; // invalid when absent or not a colour name

    // "Circle '<name>': (<x>,<y>), r=<radius>, w=<pen_width>, color=#aarrggbb"
    QString toString() const;
};

// The parsed settings file. A value type.
//
// Two ways to fill one from text, kept apart because both take a QString:
//  - GuiSettings::fromJson(text): parses JSON text.
//  - GuiSettings::fromFile(path): reads the file with readTextFile (which throws
//    "Couldn't open file: <path>" as a QString) and parses its text.
// Parsing never fails: text that is not a JSON object gives valid, empty settings.
class GuiSettings
{
public:
    GuiSettings() = default; // not valid, no labels, no circles

    static GuiSettings fromJson(const QString &jsonText);
    static GuiSettings fromFile(const QString &path);

    // First label with that id, in file order; logs a warning when there is none.
    std::optional<GuiLabel> findLabel(const QString &id) const;
    // The text of findLabel(id), or an empty string (with the same warning).
    QString labelText(const QString &id) const;

    // "GUI settings:\n" then "\t<record>\n" per circle and per label, or "\tInvalid\n".
    QString toString() const;

    bool valid = false;
    QList<GuiCircle> circles;
    QList<GuiLabel> labels;
};

// The settings together with the identity of the carried firmware.
struct GuiConfig
{
    GuiSettings settings;
    quint8 productType = 0; // product code of the carried firmware
    QString fwRevision;     // revision text of the carried firmware
};

// The settings are written unquoted; a single label or circle as one quoted string.
QDebug operator<<(QDebug debug, const GuiSettings &settings);
QDebug operator<<(QDebug debug, const GuiLabel &label);
QDebug operator<<(QDebug debug, const GuiCircle &circle);
