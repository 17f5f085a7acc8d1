#pragma once

#include "fwimage/firmwareimage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Images and products the end-to-end tests seed their emulated devices with.
namespace e2e {

const quint32 product140 = 0xFFFFFF8Cu; // the R20 or R20X, the carried firmware's product
const quint32 product43 = 0xFFFFFF2Bu;  // another product of the catalogue

// Other code than the carried image's, so that a half-written flash differs from it.
constexpr quint32 otherCode = 0x01D5u;

// The firmware the program carries.
inline QByteArray carriedImage()
{
    QFile file(QStringLiteral(":resources/firmware.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray imageOf(quint32 productWord, const QString &revision, quint32 seed = otherCode)
{
    fwimage::FirmwareImageSpec spec;
    spec.productWord = productWord;
    spec.revision = revision.toLatin1();
    spec.seed = seed;
    return fwimage::firmwareImage(spec);
}

} // namespace e2e
