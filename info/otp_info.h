#pragma once

#include "info/productinfo.h"

#include <QByteArray>
#include <QDebug>
#include <QMetaType>
#include <QString>
#include <array>

// The identity record found in a device's OTP block. The block holds 16-byte records at
// multiples of 16, each starting with the marker bytes 11 47 23 01 and the product word;
// the last record counts.
struct OTP_Info
{
    ProductInfo product;          // type 0 when the record is missing or unusable
    std::array<quint8, 8> data{}; // record bytes 8..15, zero without a record
    bool valid = false;           // a record naming a listed product was found
    bool blank = false;           // the block is empty or all 0xFF

    // Never fails: any input yields one of the record's outcomes, reading nothing
    // outside `block`.
    static OTP_Info fromBytes(const QByteArray &block);
    // A file that cannot be opened yields the default record, silently.
    static OTP_Info fromFile(const QString &path);

    QString toString() const;

    // The same identity: every field read from the block (the text form leaves the data
    // bytes out).
    bool operator==(const OTP_Info &other) const
    {
        return product == other.product && data == other.data && valid == other.valid && blank == other.blank;
    }
    bool operator!=(const OTP_Info &other) const { return !(*this == other); }
};

QDebug operator<<(QDebug dbg, const OTP_Info &otp);

Q_DECLARE_METATYPE(OTP_Info)
