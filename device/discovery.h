#pragma once

#include "device/dfuutil.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

enum DfuDeviceStatus {
    no_dfu_device = 0,
    one_dfu_device = 1,
    invalid_dfu_device = 2,
    multiple_dfu_devices = 3,
};

// Why no usable device is found although the bus is not simply empty.
enum class DfuBusProblem {
    none = 0,
    multipleDevices = 1, // more than one supported bootloader attached
    noAccess = 2,        // a supported bootloader is attached but may not be opened
    toolUnavailable = 3, // the tool itself could not be started
    busy = 4,            // the device is being handled by another program (its lock is held)
    unusableSerial = 5,  // a supported bootloader whose serial cannot be used to address it
    lockFailed = 6,      // the device's lock cannot be taken: its folder or file cannot be used
};
Q_DECLARE_METATYPE(DfuBusProblem)

// One bootloader of the supported kind on the bus, as one list run shows it: its lines
// (alternate settings) grouped by the USB port they name.
struct DfuBootloader
{
    QString serial;      // as listed, at most maxListedSerialLength characters; untrusted
    QString path;        // dfu-util's path="...": bus, then port numbers ("1-1.2")
    int devnum = -1;     // bus address; changes each time the device enumerates again
    int interfaces = 0;  // its listed lines, one per alternate setting (4 on the part)
    bool usable = false; // its serial has the form the program addresses (hexadecimal)
};

// What one list run shows of the bus: every supported bootloader with its port and serial,
// and those it could not open. Two bootloaders with one serial cannot be told apart by it.
struct DfuBus
{
    QVector<DfuBootloader> bootloaders; // in the order of their first line
    QVector<int> noAccess;              // bus addresses of bootloaders that may not be opened
    bool truncated = false;             // more than maxListedBootloaders were listed

    // How many listed bootloaders carry this serial.
    int countOf(const QString &serial) const;
};

// Bounds of what a listing may hold: a bus has at most 127 addresses; the part's serial has
// 12 characters and a USB string at most 126.
constexpr int maxListedBootloaders = 128;
constexpr int maxListedSerialLength = 126;

// Pure: parses a list run's standard output and standard error. Lines of other devices, of
// other releases, and lines that do not have the tool's form are left out; a supported line
// whose serial cannot be read makes a bootloader without a usable serial.
DfuBus parseDfuBus(const QString &output, const QString &errorOutput = QString());

// The path of the first listed bootloader with this serial; empty when none has it.
QString pathOfSerial(const DfuBus &bus, const QString &serial);

// What one list run showed of the bus.
struct BusListing
{
    quint64 sequence = 0; // counts the scanner's listings from 1; 0: none yet
    quint64 run = 0;      // the scanner's list run it came from (runs whose listing was taken
                          // again right after an arrival are counted too)
    bool started = false; // the tool could be run
    bool listed = false;  // ... and listed the bus (status 0, not cut short)
    DfuBus bus;
};

// Pure: one list run's result as a listing.
BusListing toBusListing(const DfuResult &result);
// Runs the tool's list command once.
BusListing listBus(const DfuUtil &tool, const DfuRunOptions &options = DfuRunOptions());

// The device a worker serves, judged from one listing.
struct DfuDeviceList
{
    DfuDeviceStatus status = no_dfu_device;
    int error = 1; // 0 only for exactly one supported, usable device
    QStringList serials;
    DfuBusProblem problem = DfuBusProblem::none;
    QString path; // USB path of the one device (dfu-util's -p), when error is 0
};

// Pure. Unbound (onlySerial empty), exactly one supported bootloader may be attached;
// bound, only the bootloaders with that serial count, and two of them cannot be told apart.
// One counts when its serial can address it and it shows the part's four interfaces.
DfuDeviceList judgeListing(const BusListing &listing, const QString &onlySerial = QString());
// Lists the bus and judges it.
DfuDeviceList listDfuDevices(const DfuUtil &tool, const DfuRunOptions &options = DfuRunOptions(),
                             const QString &onlySerial = QString());
