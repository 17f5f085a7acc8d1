#pragma once

#include <QString>

// Registers one font file with the application's font database; returns its first family
// name, or an empty string when the file could not be registered.
QString loadFont(const QString &path);

// Loads the regular and the bold brand font on the first call; returns the regular font's
// family (empty if it could not be loaded). Later calls load nothing.
QString loadBrandFonts();

// Makes the brand family at 11 points the application font.
void setupDefaultFont();
