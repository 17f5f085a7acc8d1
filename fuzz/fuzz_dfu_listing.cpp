// parseDfuListing and toDfuDeviceList with any tool output: a status that agrees with the
// serials and the count, serials taken from the supported lines, and the device list
// that follows from the listing.

#include "fuzzcheck.h"

#include "device/discovery.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isHex(const QString &text)
{
    return std::all_of(text.begin(), text.end(), isHexDigit);
}

// Whether the line names a serial: serial=" then hexadecimal digits then a quote.
bool namesSerial(const QString &line)
{
    const QLatin1String field("serial=\"");
    for (int at = line.indexOf(field); at >= 0; at = line.indexOf(field, at + 1)) {
        int end = at + field.size();
        while (end < line.size() && isHexDigit(line.at(end)))
            ++end;
        if (end > at + field.size() && end < line.size() && line.at(end) == QLatin1Char('"'))
            return true;
    }
    return false;
}

QString quotedSerial(const QString &serial)
{
    return QStringLiteral("serial=\"") + serial + QLatin1Char('"');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString output = fuzzText(data, size);
    const DfuListing listing = parseDfuListing(output);

    QStringList supported;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(supportedStart))
            supported << line;
    }

    // A supported line without a serial stops the parsing: no device, count 0. Otherwise
    // parsing runs to the end and the count is the number of serials.
    bool everyLineNamesASerial = true;
    for (const QString &line : qAsConst(supported))
        everyLineNamesASerial = everyLineNamesASerial && namesSerial(line);
    const int n = listing.serials.size();
    if (everyLineNamesASerial) {
        FUZZ_CHECK(listing.count == n);
        FUZZ_CHECK(n > 0 || supported.isEmpty());
    } else {
        FUZZ_CHECK(listing.count == 0 && listing.status == no_dfu_device);
    }
    FUZZ_CHECK(n <= supported.size());
    switch (listing.status) {
    case no_dfu_device:
        FUZZ_CHECK(listing.count == 0);
        break;
    case one_dfu_device:
        // One device shows its four alternate settings.
        FUZZ_CHECK(listing.count == 1 && supported.size() == 4);
        break;
    case invalid_dfu_device:
        FUZZ_CHECK(listing.count == 1 && supported.size() != 4);
        break;
    case multiple_dfu_devices:
        FUZZ_CHECK(listing.count > 1);
        break;
    default:
        FUZZ_CHECK(!"status outside the enumeration");
    }
    if (supported.isEmpty())
        FUZZ_CHECK(listing.status == no_dfu_device && n == 0);

    for (int i = 0; i < n; ++i) {
        const QString &serial = listing.serials.at(i);
        FUZZ_CHECK(!serial.isEmpty() && isHex(serial));
        FUZZ_CHECK(output.contains(quotedSerial(serial)));
        // Repeats of one device's lines give one entry.
        FUZZ_CHECK(i == 0 || listing.serials.at(i - 1) != serial);
    }
    // Every supported line named one of the serials.
    if (listing.count > 0) {
        for (const QString &line : qAsConst(supported)) {
            bool named = false;
            for (const QString &serial : listing.serials)
                named = named || line.contains(quotedSerial(serial));
            FUZZ_CHECK(named);
        }
    }

    const DfuDeviceList list = toDfuDeviceList(output);
    FUZZ_CHECK(list.error == (listing.status == one_dfu_device ? 0 : 1));
    FUZZ_CHECK(list.serials == listing.serials);
    return 0;
}
