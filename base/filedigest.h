#pragma once

#include <QByteArray>
#include <QString>

// The carried image's fingerprint: SHA-256 in lower-case hexadecimal.

// Reads a whole file of at most maxBytes; false with the reason otherwise.
bool readWholeFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error);

QString sha256Hex(const QByteArray &bytes);

// The file's SHA-256, or empty when it cannot be read (or is larger than maxBytes).
QString fileSha256(const QString &path, qint64 maxBytes);
