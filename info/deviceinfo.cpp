/*
 * Renders a device record as text and judges it against a wanted product code and revision. The
 * type and revision judgements all require a valid record, so one that is not valid answers false
 * to each; the blank check reads only the OTP part.
 */
#include "info/deviceinfo.h"

QString DeviceInfo::toString() const
{
    QString text = QStringLiteral("Device identity:\n");
    if (!valid)
        return text + QStringLiteral("not valid");
    text += QStringLiteral("\tProduct code:\t%1\n").arg(int(device_type));
    text += QStringLiteral("\tFirmware version:\t") + FW_revision + QLatin1Char('\n');
    return text;
}

QDebug operator<<(QDebug dbg, const DeviceInfo &device)
{
    QDebugStateSaver saver(dbg);
    dbg.noquote() << device.toString();
    return dbg;
}

bool device_has_valid_type(const DeviceInfo &device, quint8 T)
{
    return device.valid && device.device_type == T;
}

bool device_product_mismatch(const DeviceInfo &device, quint8 T)
{
    // Not the plain negation of device_has_valid_type: a record that is not valid is neither a
    // match nor a mismatch.
    return device.valid && !device_has_valid_type(device, T);
}

bool device_revision_differs(const DeviceInfo &device, quint8 T, const QString &R)
{
    return device_has_valid_type(device, T) && !(device.valid && device.FW_revision == R);
}

bool device_revision_matches(const DeviceInfo &device, quint8 T, const QString &R)
{
    return device_has_valid_type(device, T) && device.valid && device.FW_revision == R;
}

bool device_otp_blank(const DeviceInfo &device)
{
    return device.otp.blank;
}
