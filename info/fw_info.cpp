/*
 * Finds the FW info block in a firmware image by its begin and end markers, checks that the
 * distance between them fits a fixed header plus whole key/value pairs, and only then reads the
 * fields. A failed check returns the record as it stood, with valid still false, so valid is set
 * last. The file reader goes through the same parser.
 */
#include "info/fw_info.h"

#include "info/recordfile.h"

#include <QFile>
#include <QtEndian>

namespace {

const char beginMarker[] = {'\x12', '\x47', '\x23', '\x01'};
const char endMarker[] = {'\x13', '\x47', '\x23', '\x01'};
// The highest offset at which a 4-byte marker still ends within the first 1952 bytes.
constexpr int lastMarkerStart = 1948;
constexpr int fieldSize = 32;
constexpr int headerSize = 72; // marker, product word, name, revision
constexpr int pairSize = 2 * fieldSize;

// Latin-1 text before the first zero byte; a field without one is empty.
QString textField(const QByteArray &data, int offset)
{
    const QByteArray field = data.mid(offset, fieldSize);
    const int end = field.indexOf('\0');
    if (end < 0)
        return QString();
    return QString::fromLatin1(field.constData(), end);
}

} // namespace

FW_Info FW_Info::fromBytes(const QByteArray &data)
{
    FW_Info info;
    // The first occurrence of each marker counts, wherever it lies. The arrays are built from
    // single characters without a terminating zero, so sizeof gives exactly 4.
    const int b = data.indexOf(QByteArray::fromRawData(beginMarker, sizeof beginMarker));
    const int e = data.indexOf(QByteArray::fromRawData(endMarker, sizeof endMarker));
    if (b < 0 || e < 0) {
        qDebug() << "index_beg = " << b << "index_end = " << e;
        return info;
    }
    if (b > lastMarkerStart || e > lastMarkerStart)
        return info;

    // The bytes left for pairs between header and end marker. With b = 0 and e = 200, n is 128,
    // which makes two pairs; e = 210 gives 138 and is rejected. A negative n means the end marker
    // comes before the header is complete.
    const int n = e - b - headerSize;
    if (n < 0 || n % pairSize != 0) {
        qDebug() << "index_beg = " << b << "index_end = " << e << "nr_of_pair_bytes =" << n;
        return info;
    }
    // Every field lies before the end marker, which was found inside the data; this
    // check only guards that reasoning.
    if (e + int(sizeof endMarker) > data.size())
        return info;

    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    info.product = ProductInfo::fromWord(qFromLittleEndian<quint32>(bytes + b + 4));
    info.name = textField(data, b + 8);
    info.revision = textField(data, b + 40);
    for (int i = 0; i < n / pairSize; ++i) {
        const QString key = textField(data, b + headerSize + pairSize * i);
        const QString value = textField(data, b + headerSize + fieldSize + pairSize * i);
        // An empty or unterminated key or value ends the list: later pairs are not read, but the
        // record still becomes valid.
        if (key.isEmpty() || value.isEmpty())
            break;
        info.details.append(qMakePair(key, value));
    }
    info.valid = true;
    return info;
}

FW_Info FW_Info::fromFile(const QString &path)
{
    return recordFromFile<FW_Info>(path);
}

QString FW_Info::toString() const
{
    if (!valid)
        return QStringLiteral("FW info:\n\tInvalid");
    QString text = QStringLiteral("FW info:\n");
    text += QStringLiteral("  Type: %1\n").arg(product.toString());
    text += QStringLiteral("  Name: ") + name + QLatin1Char('\n');
    text += QStringLiteral("  Rev.: ") + revision + QLatin1Char('\n');
    text += QStringLiteral("  Details:");
    for (const auto &pair : details) {
        text += QStringLiteral("\n    ") + pair.first.leftJustified(31) + QStringLiteral(": ")
            + pair.second.leftJustified(31);
    }
    return text;
}

QDebug operator<<(QDebug dbg, const FW_Info &info)
{
    QDebugStateSaver saver(dbg);
    dbg.noquote() << info.toString();
    return dbg;
}
