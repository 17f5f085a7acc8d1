/*
 * Turns bytes from outside into text without dropping any, and prepares text for display or for a
 * CSV file. decodeLossless() walks the bytes, taking either one valid UTF-8 sequence or one
 * escaped byte per step; printableText() spells such escapes out with the help of escapedByte().
 * csvField() works on its own and leaves control characters as they are.
 */
#include "tooltext.h"

namespace {

constexpr ushort escapeBase = 0xDC00;

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at bytes[at], or 0 when none starts there.
int validSequenceLength(const QByteArray &bytes, int at, uint *codePoint)
{
    const auto byte = [&](int i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    int length = 0;
    uint value = 0;
    // The smallest value this length may carry; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    uint minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        // A continuation byte, or 0xF8 and above, cannot start a sequence.
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(byte(at + i)))
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC, the
        // euro sign.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode's end are not valid UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

} // namespace

QString decodeLossless(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (int at = 0; at < bytes.size();) {
        uint codePoint = 0;
        const int length = validSequenceLength(bytes, at, &codePoint);
        if (length == 0) {
            text += QChar(ushort(escapeBase + uchar(bytes.at(at))));
            // Steps over one byte only, so that valid text right after a broken sequence survives:
            // E2 41 gives U+DCE2 and then "A".
            ++at;
            continue;
        }
        // A QChar holds 16 bits, so a code point above 0xFFFF takes two.
        if (QChar::requiresSurrogates(codePoint)) {
            text += QChar(QChar::highSurrogate(codePoint));
            text += QChar(QChar::lowSurrogate(codePoint));
        } else {
            text += QChar(ushort(codePoint));
        }
        at += length;
    }
    return text;
}

int escapedByte(QChar c)
{
    const ushort u = c.unicode();
    // Bytes below 0x80 decode as ASCII and are never escaped, so U+DC41 gives -1 while U+DCE2
    // gives 0xE2.
    return u >= escapeBase + 0x80 && u <= escapeBase + 0xFF ? int(u - escapeBase) : -1;
}

namespace {

bool reordersDisplay(ushort c)
{
    // Bidirectional embeddings, overrides and isolates; line and paragraph separators.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0x200E
        || c == 0x200F || c == 0x061C;
}

} // namespace

QString printableText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Padded to two digits: the control character 0x1B shows as \x1b, a tab as \x09.
        if (const int byte = escapedByte(c); byte >= 0)
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (reordersDisplay(u))
            shown += QStringLiteral("\\u{%1}").arg(u, 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString csvField(const QString &text)
{
    QString field = text;
    // Done before the quoting, so the apostrophe lands inside the quotes: =1,2 becomes "'=1,2".
    if (!field.isEmpty()
        && (field.at(0) == QLatin1Char('=') || field.at(0) == QLatin1Char('+') || field.at(0) == QLatin1Char('-')
            || field.at(0) == QLatin1Char('@') || field.at(0) == QLatin1Char('\t') || field.at(0) == QLatin1Char('\r')))
        field.prepend(QLatin1Char('\''));
    const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (!quote)
        return field;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}
