#include "info/deviceinfo.h"

#include <cstdio>

QString DeviceInfo::toString() const
{
    QString text = QStringLiteral("DeviceInfo:\n");
    if (!valid)
        return text + QStringLiteral("Invalid");
    text += QStringLiteral("\tDevice type:\t%1\n").arg(int(device_type));
    text += QStringLiteral("\tFW_revision:\t") + FW_revision + QLatin1Char('\n');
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
    const bool result = device.valid && device.device_type == T;
    // Goes to stdout, outside the message log, so it shows even without a log window.
    std::printf("device_has_valid_type(%i): valid %i, device_type: %i\n", int(T), int(device.valid),
                int(device.device_type));
    std::fflush(stdout);
    return result;
}

bool device_product_mismatch(const DeviceInfo &device, quint8 T)
{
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
