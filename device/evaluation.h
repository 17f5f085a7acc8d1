#pragma once

#include "base/workfiles.h"
#include "device/dfuutil.h"
#include "info/deviceinfo.h"

// The extra arguments of the identity block's read (after the command's fixed ones).
QStringList otpReadArguments(const QString &targetPath);

// Reads a newly attached device's OTP block and firmware header into `device`, addressing
// the device by device.serial; the blocks land in the given work files. The result carries the OTP read's exit code and output; a
// product mismatch between OTP and firmware is not a failure but clears device.fw.valid and
// is explained in the output.
DfuResult evaluateConnectedDevice(const DfuUtil &tool, const DeviceWorkFiles &files, DeviceInfo &device,
                                  const DfuRunOptions &options = DfuRunOptions());
