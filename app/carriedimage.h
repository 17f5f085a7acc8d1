#pragma once

#include <QString>

// The carried image's fingerprint: its SHA-256 (lower-case hex), fixed when the program was
// built from the image that went into it.
QString carriedImageFingerprint();

// Checks the extracted image at path against the fingerprint; throws the reason as QString
// (for runGuarded) when it cannot be read or differs.
void checkCarriedImage(const QString &path);
