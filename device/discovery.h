#pragma once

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
};

struct DfuDeviceList
{
    int error = 1; // 0 only for exactly one supported device
    QStringList serials;
};

DfuListing parseDfuListing(const QString &output);
DfuDeviceList toDfuDeviceList(const QString &output);

// Runs the tool's list command; a failed run gives error 1 and no serials.
DfuDeviceList listDfuDevices();
