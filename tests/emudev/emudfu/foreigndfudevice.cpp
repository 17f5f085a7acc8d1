/*
 * Emulates DFU devices that stay idle on the bus and reads from a knob which of them to attach.
 * fromKnob turns the knob's text into identities, and each identity then becomes one
 * ForeignDfuDevice with a fixed bus, port and address. The base class serves the descriptors;
 * classRequest answers status queries with constants, so no request changes the state reported.
 * The generation is the fixed address, so it never makes a handle go stale.
 */
#include "foreigndfudevice.h"

#include "statedir.h"

#include <cstdio>

namespace emudfu {

ForeignDfuDevice::ForeignDfuDevice(DeviceIdentity identity, std::uint8_t bus, std::uint8_t port, std::uint8_t address)
    : EmuDevice(std::move(identity), UsbPath{bus, {port}})
    , m_address(address)
{ }

// A colon anywhere in value selects the list form; otherwise value has to be a count. Text that
// fits neither form gives an empty result, not an error.
std::vector<DeviceIdentity> ForeignDfuDevice::fromKnob(const std::string &value)
{
    std::vector<DeviceIdentity> table;
    {
        DeviceIdentity a;
        a.vendor = 0x1209;
        a.product = 0x2003;
        a.release = 0x0100;
        a.dfuVersion = 0x0110;
        a.dfuAttributes = 0x07;
        a.transferSize = 1024;
        a.manufacturer = "Generic";
        a.productName = "Sensor bootloader";
        a.serial = "0000A1B2C3D4";
        a.altNames = {"Flash"};
        table.push_back(a);
    }
    {
        DeviceIdentity b;
        b.vendor = 0x1d50;
        b.product = 0x6089;
        b.release = 0x0112;
        b.dfuVersion = 0x011a;
        b.transferSize = 1024;
        b.manufacturer = "Open hardware";
        b.productName = "Radio DFU";
        b.serial = "7ABF2C91";
        b.altNames = {"@Internal Flash   /0x08000000/8*001Ka,56*001Kg", "@SPI Flash /0x00000000/256*004Kg"};
        table.push_back(b);
    }
    {
        // Same vendor and product as the supported parts, another bootloader release.
        DeviceIdentity c;
        // Only the release is set here; vendor and product keep the defaults of DeviceIdentity,
        // 0483:df11.
        c.release = 0x0200;
        c.serial = "FFFFFFFEFFFF";
        c.altNames = {"@Internal Flash  /0x08000000/128*0002Kg", "@Option Bytes  /0x1FFFF800/01*016 e"};
        table.push_back(c);
    }

    std::vector<DeviceIdentity> result;
    if (value.find(':') == std::string::npos) {
        long long count = 0;
        if (!parseNumber(value, count) || count < 0)
            return result;
        // A count beyond the table yields the whole table: 5 gives its three entries. The order is
        // fixed, so a count of 1 attaches the same device every time.
        for (long long i = 0; i < count && i < static_cast<long long>(table.size()); ++i)
            result.push_back(table[std::size_t(i)]);
        return result;
    }
    std::size_t pos = 0;
    int n = 0;
    while (pos < value.size()) {
        // Either character ends an entry, so a comma followed by a blank leaves an empty entry
        // between them, which is skipped below.
        const std::size_t end = value.find_first_of(", ", pos);
        const std::string entry = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? value.size() : end + 1;
        unsigned vendor = 0, product = 0, release = 0;
        if (entry.empty() || std::sscanf(entry.c_str(), "%x:%x:%x", &vendor, &product, &release) != 3)
            continue;
        // Counts accepted entries only, so skipped text leaves no gap in the serials: the first
        // valid entry becomes OTHER0000001.
        ++n;
        DeviceIdentity d;
        d.vendor = std::uint16_t(vendor);
        d.product = std::uint16_t(product);
        d.release = std::uint16_t(release);
        d.manufacturer = "Other";
        d.productName = "DFU device";
        char serial[24]; // room for "OTHER" and any int
        std::snprintf(serial, sizeof serial, "OTHER%07d", n);
        d.serial = serial;
        d.altNames = {"@Flash /0x08000000/64*001Kg"};
        result.push_back(d);
    }
    return result;
}

// Requests other than the four handled here, downloads and uploads among them, stall. A buffer too
// short for the answer stalls as well, so data is never written past length.
int ForeignDfuDevice::classRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t, std::uint16_t,
                                   unsigned char *data, std::uint16_t length)
{
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    if (in && request == 3 && data && length >= 6) { // GETSTATUS: idle, no error
        // In DFU order: status OK, a poll timeout of 0 in three bytes, state 2 (dfuIDLE) and no
        // status string. GETSTATE below has to report the same 2.
        const unsigned char status[6] = {0, 0, 0, 0, 2, 0};
        for (int i = 0; i < 6; ++i)
            data[i] = status[i];
        return 6;
    }
    if (in && request == 5 && data && length >= 1) { // GETSTATE
        data[0] = 2;
        return 1;
    }
    if (!in && (request == 4 || request == 6)) // CLRSTATUS, ABORT
        return 0;
    return LIBUSB_ERROR_PIPE;
}

} // namespace emudfu
