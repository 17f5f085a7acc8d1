#include "discovery.h"

#include "device/dfuutil.h"

#include <QDebug>
#include <QRegularExpression>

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
    return list;
}
