/*
 * Registers the two bundled fonts once per process and makes the regular one's family the
 * application font; a QApplication must exist first.
 */
#include "fonts.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>

namespace {
const QString regularFontPath = QStringLiteral(":resources/VantoroSans-Regular.otf");
const QString boldFontPath = QStringLiteral(":resources/VantoroSans-Bold.otf");

QString defaultFamily;
bool fontsLoaded = false;
} // namespace

QString loadFont(const QString &path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        qWarning() << "Unable to load font from " << path;
    // An id of -1 has no families, so a failed load ends in the empty string.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

QString loadBrandFonts()
{
    if (fontsLoaded)
        return defaultFamily;
    // Set before loading, so a failure isn't retried: later calls return the same empty family.
    fontsLoaded = true;
    defaultFamily = loadFont(regularFontPath);
    loadFont(boldFontPath);
    return defaultFamily;
}

void setupDefaultFont()
{
    const QString family = loadBrandFonts();
    if (!family.isEmpty()) {
        QApplication::setFont(QFont(family, 11, -1, false));
        qInfo() << "Load/set default font:" << family;
    } else {
        qWarning() << "Unable to load/set the Vantoro font as default";
    }
}
