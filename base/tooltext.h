#pragma once

#include <QByteArray>
#include <QString>

// Text that another program or a device sent, decoded without losing a byte: valid UTF-8
// becomes its characters, and every byte that is not part of valid UTF-8 becomes one
// character of U+DC80..U+DCFF (its value plus 0xDC00), which no valid text can hold. Shown
// or written, such a character is the byte it stands for (see escapedByte).
QString decodeLossless(const QByteArray &bytes);

// The byte an undecodable character stands for, or -1 for any other character.
int escapedByte(QChar c);
