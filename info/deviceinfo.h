#pragma once

#include "info/fw_info.h"
#include "info/otp_info.h"

#include <QDebug>
#include <QMetaType>
#include <QString>

// What is known of the device connected right now.
struct DeviceInfo
{
    bool valid = false;  // its OTP block was uploaded and parsed
    QString FW_revision; // set only when the flash firmware matches the OTP product
    OTP_Info otp;
    FW_Info fw;
    quint8 device_type = 0; // otp.product.type
    QString serial;         // USB serial of the device this record describes

    void clear() { *this = DeviceInfo(); }
    QString toString() const;
};

// Writes the text form unquoted; the stream's settings are kept.
QDebug operator<<(QDebug dbg, const DeviceInfo &device);

// Judgements of a device against the desired product code T and revision R (those of the
// carried firmware).

// valid and device_type == T. Every call also writes a diagnostic line to stdout.
bool device_has_valid_type(const DeviceInfo &device, quint8 T);
// valid and not device_has_valid_type.
bool device_product_mismatch(const DeviceInfo &device, quint8 T);
// device_has_valid_type, and the revision is not R.
bool device_revision_differs(const DeviceInfo &device, quint8 T, const QString &R);
// device_has_valid_type, and the revision is exactly R.
bool device_revision_matches(const DeviceInfo &device, quint8 T, const QString &R);
// The OTP block was never programmed (or empty).
bool device_otp_blank(const DeviceInfo &device);

Q_DECLARE_METATYPE(DeviceInfo)
