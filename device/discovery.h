#pragma once

#include "device/dfuutil.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

enum DfuDeviceStatus {
    no_dfu_device = 0,
    one_dfu_device = 1,
    invalid_dfu_device = 2,
    multiple_dfu_devices = 3,
};

// Lines of the list output that describe an interface of the supported bootloader, and
// the serial number inside such a line.
extern const QString supportedInterfacePattern;
extern const QString serialPattern;

struct DfuListing
{
    DfuDeviceStatus status = no_dfu_device;
    QStringList serials;
    int count = 0; // entries in serials when parsing ran to the end, else 0
    // A supported bootloader was listed whose serial cannot address it (none, or not
    // hexadecimal): it cannot be told apart from another, so the listing counts as no device.
    bool unusableSerial = false;
};

// Why no usable device is found although the bus is not simply empty.
enum class DfuBusProblem {
    none = 0,
    multipleDevices = 1, // more than one supported bootloader attached
    noAccess = 2,        // a supported bootloader is attached but may not be opened
    toolUnavailable = 3, // the tool itself could not be started
    busy = 4,            // the device is being handled by another program (its lock is held)
    unusableSerial = 5,  // a supported bootloader whose serial cannot be used to address it
};
Q_DECLARE_METATYPE(DfuBusProblem)

struct DfuDeviceList
{
    int error = 1; // 0 only for exactly one supported device
    QStringList serials;
    DfuBusProblem problem = DfuBusProblem::none;
};

// With onlySerial, only the interfaces of devices with that serial count.
DfuListing parseDfuListing(const QString &output, const QString &onlySerial = QString());
DfuDeviceList toDfuDeviceList(const QString &output);
DfuDeviceList toDfuDeviceList(const DfuListing &listing);

// What keeps the user from a device, judged from one list run: its listing, its standard
// error (dfu-util warns there about a device it cannot open) and whether it started.
DfuBusProblem dfuBusProblem(const DfuResult &result);
// The same with the run's output already parsed.
DfuBusProblem dfuBusProblem(const DfuResult &result, const DfuListing &listing);

// Runs the tool's list command; a failed run gives error 1 and no serials. With onlySerial,
// the devices with other serials are left out of the listing.
DfuDeviceList listDfuDevices(const DfuUtil &tool, const DfuRunOptions &options = DfuRunOptions(),
                             const QString &onlySerial = QString());
