/*
 * Extracts a device's identity from the bytes of its OTP block. An empty or erased block is
 * reported as blank; otherwise the last marker must start a whole, aligned record, whose product
 * word is then decoded and checked against the catalogue. A rejected record leaves both valid and
 * blank false.
 */
#include "info/otp_info.h"

#include "info/recordfile.h"

#include <QFile>
#include <QtEndian>

namespace {

const char otpMarker[] = {'\x11', '\x47', '\x23', '\x01'};
constexpr int recordSize = 16;
// Together with the multiple-of-16 rule the highest accepted start is 496, so a record ends at
// byte 512 at the latest.
constexpr int lastRecordStart = 497;

bool isErased(const QByteArray &block)
{
    for (const char byte : block) {
        if (quint8(byte) != 0xFF)
            return false;
    }
    return true;
}

} // namespace

OTP_Info OTP_Info::fromBytes(const QByteArray &block)
{
    OTP_Info info;
    if (block.isEmpty() || isErased(block)) {
        info.blank = true;
        return info;
    }

    // Only the last marker counts, even when an earlier one sits at a proper place.
    const int position = block.lastIndexOf(QByteArray::fromRawData(otpMarker, sizeof otpMarker));
    // A last marker at offset 20 is refused as misaligned, with no fallback to a good record at
    // offset 0.
    if (position < 0 || position % recordSize != 0 || position > lastRecordStart)
        return info;
    // A short block cut inside its last record holds no usable record.
    if (position + recordSize > block.size())
        return info;

    QByteArray record = block.mid(position, recordSize);
    // Devices programmed with 0x23 are product 43 (0x2B).
    if (quint8(record.at(4)) == 0x23)
        record[4] = char(0x2B);

    const auto *bytes = reinterpret_cast<const uchar *>(record.constData());
    info.product = ProductInfo::fromWord(qFromLittleEndian<quint32>(bytes + 4));
    for (int i = 0; i < 8; ++i)
        info.data[size_t(i)] = bytes[8 + i];

    // The number is the marker bytes 11 47 23 01 read as a little-endian word. An unlisted code
    // such as 80 arrives here normalised to 254, which passes this test but not the one for known
    // codes; its type is then reset to 0, while raw_type keeps 80.
    if (qFromLittleEndian<quint32>(bytes) == 0x01234711u && product_code_is_valid(info.product.type)) {
        info.valid = true;
        if (!product_code_is_known(info.product.type)) {
            qInfo() << "Unknown device type according to OTP info, " << info.product;
            info.product.type = product_code_invalid;
            info.valid = false;
        }
    } else {
        info.valid = false;
        qInfo() << "Device not used, has invalid info in its OTP info.";
    }
    return info;
}

OTP_Info OTP_Info::fromFile(const QString &path)
{
    return recordFromFile<OTP_Info>(path);
}

QString OTP_Info::toString() const
{
    return QStringLiteral("OTP info:\nMarker %1\nProduct: %2\n")
        .arg(valid ? QStringLiteral("valid") : QStringLiteral("invalid"), product.toString());
}

QDebug operator<<(QDebug dbg, const OTP_Info &otp)
{
    QDebugStateSaver saver(dbg);
    dbg.noquote() << otp.toString();
    return dbg;
}
