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

// Text from a device (serial, revision, product name, tool messages) is shown as it was
// sent but can never act on a terminal: control characters and bytes that are not UTF-8
// become \xNN, and characters that reorder a line's display become \u{NNNN}.
QString printableText(const QString &text);

// One field as RFC 4180 writes it; a field that a spreadsheet would take as a formula (=, +,
// -, @, a tab or a carriage return first) gets a leading apostrophe.
QString csvField(const QString &text);
