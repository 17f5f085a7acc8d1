#include "discovery.h"

#include "device/dfuutil.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// A device of the supported kind shows its four alternate settings.
constexpr int linesPerDevice = 4;

// The start of a supported interface line as dfu-util 0.11 prints it: devnum (1), path (2).
// The tool makes these from numbers; the name and serial that follow come from the device.
const QRegularExpression &bootloaderLine()
{
    static const QRegularExpression expression(
        QStringLiteral("^Found DFU: \\[0483:df11\\] ver=2200, devnum=([0-9]{1,3}), cfg=[0-9]+, intf=[0-9]+, "
                       "path=\"([0-9][0-9.-]{0,31})\", alt=[0-9]+, "));
    return expression;
}

// Every character checked: a pattern's end anchor would also let a final line feed through.
bool isHexSerial(const QString &serial)
{
    return !serial.isEmpty() && std::all_of(serial.begin(), serial.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

// Only an access error is a bootloader the user may not open; one that left the bus while
// it was listed (LIBUSB_ERROR_NO_DEVICE) is simply gone.
const QRegularExpression &noAccessWarning()
{
    static const QRegularExpression expression(
        QStringLiteral("Cannot open DFU device 0483:df11 found on devnum ([0-9]{1,3}) \\(LIBUSB_ERROR_ACCESS\\)"));
    return expression;
}

// The regular expression engine refuses text that is not valid UTF-16 outright: a byte of a
// device's text that is not UTF-8 (kept as an unpaired surrogate by the lossless decoding)
// would make a whole line, or the whole error output, match nothing. The tool's own fields
// are matched on a copy in which each such character stands as one '?'; the device's text is
// read from the line itself.
QString matchable(QString text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            text[i] = QLatin1Char('?');
    }
    return text;
}

const QLatin1String serialField("\", serial=\"");
const QLatin1String listedLineStart("Found DFU: ");

// The serial is the last field; the name before it is the device's text too, so the serial
// runs from the last ", serial=\"" to the closing quote at the line's end. A serial that
// holds a line feed continues on the next lines until one ends with the closing quote.
// Returns whether the serial was closed as the tool closes it.
bool readSerial(const QStringList &lines, int *index, QString *serial)
{
    const QString &line = lines.at(*index);
    const int start = line.lastIndexOf(serialField);
    if (start < 0)
        return false;
    QString text = line.mid(start + serialField.size());
    while (!text.endsWith(QLatin1Char('"'))) {
        const int next = *index + 1;
        if (next >= lines.size() || lines.at(next).startsWith(listedLineStart) || text.size() > maxListedSerialLength) {
            *serial = text.left(maxListedSerialLength + 1);
            return false;
        }
        *index = next;
        text += QLatin1Char('\n') + lines.at(next);
    }
    text.chop(1);
    *serial = text;
    return true;
}

} // namespace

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
    QStringList lines = output.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    for (int index = 0; index < lines.size(); ++index) {
        const QRegularExpressionMatch match = bootloaderLine().match(matchable(lines.at(index)));
        if (!match.hasMatch())
            continue;
        const QString path = match.captured(2);
        const int devnum = match.captured(1).toInt();
        QString serial;
        const bool closed = readSerial(lines, &index, &serial);
        const bool usable = closed && serial.size() <= maxListedSerialLength && isHexSerial(serial);
        serial.truncate(maxListedSerialLength);

        auto same = std::find_if(bus.bootloaders.begin(), bus.bootloaders.end(), [&](const DfuBootloader &known) {
            return known.path == path && known.devnum == devnum;
        });
        if (same != bus.bootloaders.end()) {
            // One port, one device: lines that disagree about its serial make it unusable.
            if (same->serial != serial || !usable)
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
    QRegularExpressionMatchIterator warnings = noAccessWarning().globalMatch(matchable(errorOutput));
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

BusListing toBusListing(const DfuResult &result)
{
    BusListing listing;
    listing.started = result.started;
    listing.listed = result.started && !result.ended && result.exitCode == 0;
    if (listing.listed)
        listing.bus = parseDfuBus(result.output, result.errorOutput);
    return listing;
}

BusListing listBus(const DfuUtil &tool, const DfuRunOptions &options)
{
    return toBusListing(tool.run(DfuCommand::list, {}, options));
}

DfuDeviceList judgeListing(const BusListing &listing, const QString &onlySerial)
{
    DfuDeviceList list;
    if (!listing.started) {
        list.problem = DfuBusProblem::toolUnavailable;
        return list;
    }
    if (!listing.listed)
        return list;
    QVector<const DfuBootloader *> candidates;
    for (const DfuBootloader &bootloader : listing.bus.bootloaders) {
        if (onlySerial.isEmpty() || bootloader.serial == onlySerial)
            candidates.append(&bootloader);
    }
    for (const DfuBootloader *bootloader : qAsConst(candidates))
        list.serials.append(bootloader->serial);
    if (candidates.isEmpty()) {
        list.problem = listing.bus.noAccess.isEmpty() ? DfuBusProblem::none : DfuBusProblem::noAccess;
        return list;
    }
    if (candidates.size() > 1) {
        list.status = multiple_dfu_devices;
        list.problem = DfuBusProblem::multipleDevices;
        return list;
    }
    const DfuBootloader &one = *candidates.first();
    if (!one.usable) {
        // It cannot be told apart from another device: no device to serve.
        list.serials.clear();
        list.problem = DfuBusProblem::unusableSerial;
        return list;
    }
    if (one.interfaces != linesPerDevice) {
        list.status = invalid_dfu_device;
        return list;
    }
    list.status = one_dfu_device;
    list.error = 0;
    list.path = one.path;
    return list;
}

DfuDeviceList listDfuDevices(const DfuUtil &tool, const DfuRunOptions &options, const QString &onlySerial)
{
    return judgeListing(listBus(tool, options), onlySerial);
}
