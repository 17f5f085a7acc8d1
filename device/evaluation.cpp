/*
 * Identifies an attached device in two steps: its OTP block is read to a work file and parsed,
 * then its firmware header is read and checked against the product named in the OTP. Both reads go
 * to the serial the caller put in the device record. Only the OTP read decides the returned exit
 * code.
 */
#include "evaluation.h"

#include "device/transfers.h"

#include <QDebug>

QStringList otpReadArguments(const QString &targetPath)
{
    return QStringList{targetPath};
}

DfuResult evaluateConnectedDevice(const DfuUtil &tool, const DeviceWorkFiles &files, DeviceInfo &device,
                                  const DfuRunOptions &options)
{
    const QString path = files.otp;
    // dfu-util refuses to upload into a file that already exists, so a leftover from an earlier
    // read would make this one fail.
    removeFile(path);
    DfuResult result = tool.run(DfuCommand::upload_OTP, otpReadArguments(path), addressed(options, device.serial));
    if (result.exitCode != 0)
        return result;

    device.otp = OTP_Info::fromFile(path);
    // A blank OTP is only logged; the device still becomes valid and its firmware is still read.
    if (device.otp.blank)
        qInfo().noquote() << result.output << "OTP is blank.\n";

    device.valid = true;
    device.device_type = device.otp.product.type;
    qInfo().noquote() << device.otp.toString();

    device.fw = readDeviceFwInfo(tool, files.fwInfo, device.serial, options);
    if (same_type(device.fw.product, device.otp.product)) {
        device.FW_revision = device.fw.revision;
        qInfo().noquote() << device;
        qInfo().noquote() << device.fw;
    } else {
        // Firmware built for another product must never be judged by its revision; the
        // explanation travels with the result to whoever shows it.
        result.output += QStringLiteral("FW assumed invalid because of product type mismatch.");
        result.output += QStringLiteral("\nOTP contains");
        result.output += device.otp.product.toString();
        result.output += QStringLiteral("\nwhereas FW contains\n");
        result.output += device.fw.toString();
        qInfo().noquote() << result.output;
        device.fw.valid = false;
    }
    return result;
}
