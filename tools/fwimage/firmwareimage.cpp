/*
 * Lays out synthetic flash content in byte arrays; no file or device is touched. firmwareImage
 * starts from zeros, writes the vector table, places the block from fwInfoBlock at its offset and
 * fills what follows from a seeded generator, so equal specs give equal bytes. Numbers go through
 * putLe32, which fixes the byte order whatever the host.
 */
#include "firmwareimage.h"

#include <QtEndian>

namespace fwimage {

namespace {

void putLe32(QByteArray &buffer, int offset, quint32 value)
{
    // A word that would not fit whole is dropped silently: an image shorter than 4 bytes gets no
    // stack pointer.
    if (offset < 0 || offset + 4 > buffer.size())
        return;
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar *>(buffer.data()) + offset);
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    putLe32(bytes, 0, value);
    return bytes;
}

} // namespace

DetailList FirmwareImageSpec::defaultDetails()
{
    return {
        {"Build date", "2026-11-24 14:02"},
        {"Source revision", "r20fw-7f3c91a"},
        {"Build number", "1187"},
        {"Compiler version", "arm-none-eabi-gcc 12.2.1"},
    };
}

QByteArray textField(const QByteArray &text)
{
    QByteArray field = text.left(32);
    if (field.size() < 32)
        field.append(QByteArray(32 - field.size(), '\0'));
    return field;
}

QByteArray fwInfoBlock(quint32 productWord, const QByteArray &name, const QByteArray &revision,
                       const DetailList &details)
{
    QByteArray block;
    block.append(le32(0x01234712u));
    block.append(le32(productWord));
    block.append(textField(name));
    block.append(textField(revision));
    for (const auto &pair : details) {
        block.append(textField(pair.first));
        block.append(textField(pair.second));
    }
    block.append(le32(0x01234713u));
    return block;
}

QByteArray firmwareImage(const FirmwareImageSpec &spec)
{
    QByteArray image(qMax(0, spec.size), '\0');

    // Cortex-M vector table: initial stack pointer, then handler addresses in flash
    // with the Thumb bit set.
    putLe32(image, 0, 0x20020000u);
    // The table stops where the info block begins: offset 428 leaves room for 107 words, so the
    // cap of 98 applies, while offset 64 gives 16.
    const int vectors = qMin(98, spec.infoOffset / 4);
    for (int i = 1; i < vectors; ++i) {
        // Slots 7 to 10 and 13 stay zero. The others share 29 addresses 16 bytes apart: slots 1
        // and 30 both hold 0x08000411.
        const quint32 handler = (i < 16 && i > 6 && i != 11 && i != 12 && i != 14 && i != 15)
            ? 0u
            : 0x08000400u + 0x10u * quint32(i % 29) + 1u;
        putLe32(image, 4 * i, handler);
    }

    const QByteArray block = fwInfoBlock(spec.productWord, spec.name, spec.revision, spec.details);
    // With the default details the block is 332 bytes long and ends at 760. The replaced and
    // inserted lengths match, so the image keeps its size.
    const int blockEnd = qMin(image.size(), spec.infoOffset + block.size());
    if (spec.infoOffset >= 0 && spec.infoOffset < image.size())
        image.replace(spec.infoOffset, blockEnd - spec.infoOffset, block.left(blockEnd - spec.infoOffset));

    // Code-like content: a deterministic pseudo-random stream that never yields 0xFF,
    // so no part of the image looks erased.
    quint32 state = spec.seed ? spec.seed : 1u;
    for (int i = qMax(0, blockEnd); i < image.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        quint8 byte = quint8(state >> 24);
        if (byte == 0xFF)
            byte = 0xBF;
        image[i] = char(byte);
    }
    return image;
}

QByteArray otpBlock(int recordOffset, quint32 productWord, const QByteArray &data8)
{
    QByteArray block(512, char(0xFF));
    // A record takes 16 bytes, so 496 is the last offset that fits; outside 0 to 496 the block
    // stays all 0xFF.
    if (recordOffset >= 0 && recordOffset + 16 <= block.size()) {
        putLe32(block, recordOffset, 0x01234711u);
        putLe32(block, recordOffset + 4, productWord);
        block.replace(recordOffset + 8, 8, data8.leftJustified(8, '\0', true));
    }
    return block;
}

} // namespace fwimage
