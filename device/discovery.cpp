#include "discovery.h"

#include "device/dfuutil.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

const QString supportedInterfacePattern = QStringLiteral("^Found DFU: \\[0483:df11\\] ver=2200");
const QString serialPattern = QStringLiteral("serial=\"([0-9a-fA-F]+)\"");

namespace {

// A device of the supported kind shows its four alternate settings.
constexpr int linesPerDevice = 4;

const QRegularExpression &supportedInterface()
{
    static const QRegularExpression expression(supportedInterfacePattern);
    return expression;
}

const QRegularExpression &serialNumber()
{
    static const QRegularExpression expression(serialPattern);
    return expression;
}

// The start of a supported interface line as dfu-util 0.11 prints it: devnum (1), path (2).
// The tool makes these from numbers; the name and serial that follow come from the device.
const QRegularExpression &bootloaderLine()
{
    static const QRegularExpression expression(
        QStringLiteral("^Found DFU: \\[0483:df11\\] ver=2200, devnum=([0-9]{1,3}), cfg=[0-9]+, intf=[0-9]+, "
                       "path=\"([0-9][0-9.-]{0,31})\", alt=[0-9]+, "));
    return expression;
}

const QRegularExpression &lastSerialField()
{
    static const QRegularExpression expression(QStringLiteral("\", serial=\"([^\"]*)\"$"));
    return expression;
}

const QRegularExpression &hexSerial()
{
    static const QRegularExpression expression(QStringLiteral("^[0-9a-fA-F]+$"));
    return expression;
}

const QRegularExpression &noAccessWarning()
{
    static const QRegularExpression expression(
        QStringLiteral("Cannot open DFU device 0483:df11 found on devnum ([0-9]{1,3})"));
    return expression;
}

} // namespace

DfuListing parseDfuListing(const QString &output, const QString &onlySerial)
{
    DfuListing listing;
    int processedLines = 0;

    QStringList accepted;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!supportedInterface().match(line).hasMatch())
            continue;
        if (!onlySerial.isEmpty() && serialNumber().match(line).captured(1) != onlySerial)
            continue;
        accepted.append(line);
    }
    if (accepted.isEmpty())
        return listing;

    for (const QString &line : qAsConst(accepted)) {
        const QRegularExpressionMatch match = serialNumber().match(line);
        if (!match.hasMatch()) {
            // A supported interface without a readable serial cannot be told apart from
            // another device: the whole listing counts as no device.
            qDebug() << line;
            listing.status = no_dfu_device;
            listing.count = 0;
            listing.unusableSerial = true;
            return listing;
        }
        const QString serial = match.captured(1);
        if (listing.serials.isEmpty() || listing.serials.last() != serial)
            listing.serials.append(serial);
        ++processedLines;
    }

    listing.count = listing.serials.size();
    if (listing.serials.isEmpty())
        listing.status = no_dfu_device;
    else if (listing.serials.size() > 1)
        listing.status = multiple_dfu_devices;
    else if (processedLines == linesPerDevice)
        listing.status = one_dfu_device;
    else
        listing.status = invalid_dfu_device;
    return listing;
}

DfuDeviceList toDfuDeviceList(const QString &output)
{
    return toDfuDeviceList(parseDfuListing(output));
}

DfuDeviceList toDfuDeviceList(const DfuListing &listing)
{
    DfuDeviceList list;
    list.error = listing.status == one_dfu_device ? 0 : 1;
    list.serials = listing.serials;
    return list;
}

DfuBusProblem dfuBusProblem(const DfuResult &result)
{
    return dfuBusProblem(result, parseDfuListing(result.output));
}

DfuBusProblem dfuBusProblem(const DfuResult &result, const DfuListing &listing)
{
    if (!result.started)
        return DfuBusProblem::toolUnavailable;
    if (result.exitCode == 0 && listing.status == multiple_dfu_devices)
        return DfuBusProblem::multipleDevices;
    if (result.exitCode == 0 && listing.unusableSerial)
        return DfuBusProblem::unusableSerial;
    // dfu-util lists a device it may not open only as a warning on standard error.
    if (result.errorOutput.contains(QLatin1String("Cannot open DFU device 0483:df11")))
        return DfuBusProblem::noAccess;
    return DfuBusProblem::none;
}

DfuDeviceList listDfuDevices(const DfuUtil &tool, const DfuRunOptions &options, const QString &onlySerial)
{
    const DfuResult result = tool.run(DfuCommand::list, {}, options);
    // Parsed once: the poll runs this every half second.
    const DfuListing listing = result.exitCode == 0 ? parseDfuListing(result.output, onlySerial) : DfuListing();
    DfuDeviceList list;
    if (result.exitCode == 0)
        list = toDfuDeviceList(listing);
    list.problem = dfuBusProblem(result, listing);
    if (list.error == 0)
        list.path =
            pathOfSerial(parseDfuBus(result.output), list.serials.first()); // only with a device: idle polls parse once
    return list;
}

int DfuBus::countOf(const QString &serial) const
{
    int count = 0;
    for (const DfuBootloader &bootloader : bootloaders)
        count += bootloader.serial == serial ? 1 : 0;
    return count;
}

DfuBus parseDfuBus(const QString &output, const QString &errorOutput)
{
    DfuBus bus;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch match = bootloaderLine().match(line);
        if (!match.hasMatch())
            continue;
        const QString path = match.captured(2);
        const int devnum = match.captured(1).toInt();
        // The serial is the last field; the name before it is the device's text too, so only
        // a serial that runs from the last ", serial=\"" to the closing quote is read.
        const QRegularExpressionMatch serialMatch = lastSerialField().match(line);
        const bool readable = serialMatch.hasMatch();
        const QString serial = readable ? serialMatch.captured(1).left(maxListedSerialLength) : QString();
        const bool usable =
            readable && serialMatch.capturedLength(1) <= maxListedSerialLength && hexSerial().match(serial).hasMatch();

        auto same = std::find_if(bus.bootloaders.begin(), bus.bootloaders.end(), [&](const DfuBootloader &known) {
            return known.path == path && known.devnum == devnum;
        });
        if (same != bus.bootloaders.end()) {
            // One port, one device: lines that disagree about its serial make it unusable.
            if (same->serial != serial || !readable)
                same->usable = false;
            ++same->interfaces;
            continue;
        }
        if (bus.bootloaders.size() >= maxListedBootloaders) {
            bus.truncated = true;
            continue;
        }
        DfuBootloader bootloader;
        bootloader.serial = serial;
        bootloader.path = path;
        bootloader.devnum = devnum;
        bootloader.interfaces = 1;
        bootloader.usable = usable;
        bus.bootloaders.append(bootloader);
    }

    // dfu-util lists a bootloader it may not open only as a warning on standard error.
    QRegularExpressionMatchIterator warnings = noAccessWarning().globalMatch(errorOutput);
    while (warnings.hasNext() && bus.noAccess.size() < maxListedBootloaders)
        bus.noAccess.append(warnings.next().captured(1).toInt());
    return bus;
}

QString pathOfSerial(const DfuBus &bus, const QString &serial)
{
    for (const DfuBootloader &bootloader : bus.bootloaders) {
        if (bootloader.serial == serial)
            return bootloader.path;
    }
    return QString();
}
