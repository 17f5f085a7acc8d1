/*
 * Plays the device side of USB for one emulated DFU device, turning the values of its
 * DeviceIdentity into descriptor bytes. Requests enter at controlTransfer, which passes class
 * requests on to the concrete device's classRequest and standard ones to standardRequest. The
 * configuration exists in two forms, the wire bytes of configBytes and the libusb structs of
 * newConfigDescriptor, and both must describe the same interface. An alternate setting is known by
 * its position in altNames, which also gives its string index; setAltSetting stores the chosen
 * one. UsbPath converts between bus and port numbers and their text.
 */
#include "emudevice.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace emudfu {

namespace {
constexpr std::uint8_t dfuFunctionalType = 0x21;
constexpr std::uint8_t stringManufacturer = 1;
constexpr std::uint8_t stringProduct = 2;
constexpr std::uint8_t stringSerial = 3;
// The name of alternate setting n has string index 4 + n, so these names have to stay the last
// block of the string table.
constexpr std::uint8_t stringFirstAlt = 4;

// Appends x low byte first, the order USB descriptors use, whatever the host's own byte order:
// 0x0483 becomes 83 04.
void put16(std::vector<unsigned char> &v, std::uint16_t x)
{
    v.push_back(std::uint8_t(x & 0xff));
    v.push_back(std::uint8_t(x >> 8));
}
} // namespace

// The first port follows a dash and later ones a dot: bus 2 with ports 1 and 4 gives "2-1.4".
// Without ports only the bus number is left.
std::string UsbPath::text() const
{
    std::string t = std::to_string(bus);
    for (std::size_t i = 0; i < ports.size(); ++i)
        t += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return t;
}

// Works on a local copy, so path keeps its old value when the text is refused. For "2-1.4" the bus
// is 2, then the loop takes 1 at the dash and 4 at the dot.
bool UsbPath::parse(const std::string &text, UsbPath &path)
{
    UsbPath p;
    std::size_t pos = 0;
    // Reads one number at pos and moves pos behind it; on failure pos and out stay as they were.
    // Four digits are enough to read 1000 whole and refuse it by range, and they keep strtol far
    // from overflow.
    const auto number = [&](std::uint8_t &out) {
        std::size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - pos < 4)
            ++end;
        if (end == pos)
            return false;
        const long n = std::strtol(text.substr(pos, end - pos).c_str(), nullptr, 10);
        if (n < 1 || n > 255)
            return false;
        out = std::uint8_t(n);
        pos = end;
        return true;
    };
    if (!number(p.bus) || pos >= text.size() || text[pos] != '-')
        return false;
    do {
        ++pos; // past '-' or '.'
        std::uint8_t port = 0;
        // The depth is tested before the push, so an eighth port makes the parse fail.
        if (!number(port) || p.ports.size() == 7)
            return false;
        p.ports.push_back(port);
    } while (pos < text.size() && text[pos] == '.');
    // The loop stops at the first character that is not a dot; left-over text, as in "1-3x", is
    // refused here.
    if (pos != text.size())
        return false;
    path = p;
    return true;
}

EmuDevice::EmuDevice(DeviceIdentity identity, UsbPath path)
    : m_id(std::move(identity))
    , m_path(std::move(path))
{ }

EmuDevice::~EmuDevice() = default;

void EmuDevice::deviceDescriptor(libusb_device_descriptor &desc) const
{
    // Clearing first leaves the device class, subclass and protocol at 0, which in USB means that
    // the interface descriptors name the class.
    std::memset(&desc, 0, sizeof desc);
    desc.bLength = LIBUSB_DT_DEVICE_SIZE;
    desc.bDescriptorType = LIBUSB_DT_DEVICE;
    desc.bcdUSB = 0x0200;
    desc.bMaxPacketSize0 = 64;
    desc.idVendor = m_id.vendor;
    desc.idProduct = m_id.product;
    desc.bcdDevice = m_id.release;
    desc.iManufacturer = stringManufacturer;
    desc.iProduct = stringProduct;
    desc.iSerialNumber = stringSerial;
    desc.bNumConfigurations = 1;
}

// Three single bytes and three 16-bit values add up to the 9 stated as the length. Both
// configuration forms and standardRequest take the descriptor from here, so they cannot differ.
std::vector<unsigned char> EmuDevice::functionalDescriptor() const
{
    std::vector<unsigned char> f{9, dfuFunctionalType, m_id.dfuAttributes};
    put16(f, m_id.detachTimeout);
    put16(f, m_id.transferSize);
    put16(f, m_id.dfuVersion);
    return f;
}

// Configuration, one interface descriptor per alternate setting, and the DFU functional
// descriptor after the last one, the order real bootloaders use.
std::vector<unsigned char> EmuDevice::configBytes() const
{
    // Bytes 2 and 3 hold the place of the total length, which is known only at the end. The
    // remaining values have to match the ones newConfigDescriptor sets.
    std::vector<unsigned char> c{9, LIBUSB_DT_CONFIG, 0, 0, 1, 1, 0, 0xc0, 50};
    for (std::size_t alt = 0; alt < m_id.altNames.size(); ++alt) {
        const unsigned char intf[9] = {9,
                                       LIBUSB_DT_INTERFACE,
                                       0,
                                       std::uint8_t(alt),
                                       0,
                                       0xfe,
                                       0x01,
                                       m_id.interfaceProtocol,
                                       std::uint8_t(stringFirstAlt + alt)};
        c.insert(c.end(), intf, intf + 9);
    }
    const auto f = functionalDescriptor();
    c.insert(c.end(), f.begin(), f.end());
    // 9 bytes of configuration, 9 for each alternate setting and 9 of functional descriptor: two
    // settings give 36, stored as 24 00 in hexadecimal.
    c[2] = std::uint8_t(c.size() & 0xff);
    c[3] = std::uint8_t(c.size() >> 8);
    return c;
}

// Lays everything out in a single block, in this order: configuration, interface, array of
// alternate settings, functional descriptor. The inner pointers point into the same block, so one
// free() releases it all and no part may be freed alone.
libusb_config_descriptor *EmuDevice::newConfigDescriptor() const
{
    const std::size_t alts = m_id.altNames.size();
    const auto extra = functionalDescriptor();
    const std::size_t size = sizeof(libusb_config_descriptor) + sizeof(libusb_interface)
        + alts * sizeof(libusb_interface_descriptor) + extra.size();
    // The block comes from calloc because it is released with free(), which must not be given
    // memory from new.
    auto *block = static_cast<unsigned char *>(std::calloc(1, size));
    if (!block)
        return nullptr;
    auto *cfg = new (block) libusb_config_descriptor{};
    auto *iface = new (block + sizeof(libusb_config_descriptor)) libusb_interface{};
    auto *alt0 = reinterpret_cast<libusb_interface_descriptor *>(block + sizeof(libusb_config_descriptor)
                                                                 + sizeof(libusb_interface));
    unsigned char *extraCopy = block + size - extra.size();
    std::memcpy(extraCopy, extra.data(), extra.size());

    const auto raw = configBytes();
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->wTotalLength = std::uint16_t(raw.size());
    cfg->bNumInterfaces = 1;
    cfg->bConfigurationValue = 1;
    cfg->bmAttributes = 0xc0;
    cfg->MaxPower = 50;
    cfg->interface = iface;
    iface->altsetting = alt0;
    iface->num_altsetting = int(alts);
    for (std::size_t a = 0; a < alts; ++a) {
        auto *d = new (alt0 + a) libusb_interface_descriptor{};
        d->bLength = LIBUSB_DT_INTERFACE_SIZE;
        d->bDescriptorType = LIBUSB_DT_INTERFACE;
        d->bInterfaceNumber = 0;
        d->bAlternateSetting = std::uint8_t(a);
        d->bInterfaceClass = 0xfe;
        d->bInterfaceSubClass = 0x01;
        d->bInterfaceProtocol = m_id.interfaceProtocol;
        d->iInterface = std::uint8_t(stringFirstAlt + a);
        // libusb attaches a class-specific descriptor to the interface descriptor it follows, so
        // only the last setting carries the functional one, as in configBytes.
        if (a + 1 == alts) {
            d->extra = extraCopy;
            d->extra_length = int(extra.size());
        }
    }
    return cfg;
}

// An empty result means that there is no such string, and standardRequest then stalls. An existing
// but empty text still gives a two-byte descriptor, so a device without a serial answers its
// index.
std::vector<unsigned char> EmuDevice::stringDescriptor(std::uint8_t index) const
{
    // Index 0 lists the languages instead of a text: the single entry 0x0409, US English.
    if (index == 0)
        return {4, LIBUSB_DT_STRING, 0x09, 0x04};
    std::string text;
    if (index == stringManufacturer)
        text = m_id.manufacturer;
    else if (index == stringProduct)
        text = m_id.productName;
    else if (index == stringSerial)
        text = m_id.serial;
    else if (index >= stringFirstAlt && std::size_t(index - stringFirstAlt) < m_id.altNames.size())
        text = m_id.altNames[index - stringFirstAlt];
    else
        return {};
    // The length has to fit one byte: 126 characters give 2 + 252 = 254, while 127 would give 256
    // and wrap to 0.
    if (text.size() > 126)
        text.resize(126);
    std::vector<unsigned char> d{std::uint8_t(2 + 2 * text.size()), LIBUSB_DT_STRING};
    // Each byte becomes one UTF-16 unit with a zero high byte, which suits ASCII text.
    for (char ch : text) {
        d.push_back(static_cast<unsigned char>(ch));
        d.push_back(0);
    }
    return d;
}

int EmuDevice::standardRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, unsigned char *data,
                               std::uint16_t length)
{
    if (requestType == LIBUSB_ENDPOINT_IN && request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        std::vector<unsigned char> d;
        const std::uint8_t type = std::uint8_t(value >> 8);
        const std::uint8_t index = std::uint8_t(value & 0xff);
        if (type == LIBUSB_DT_DEVICE) {
            libusb_device_descriptor desc;
            deviceDescriptor(desc);
            // Written out field by field, since the struct holds its 16-bit values in host order.
            // The fields add up to the 18 bytes of LIBUSB_DT_DEVICE_SIZE.
            d = {desc.bLength, desc.bDescriptorType};
            put16(d, desc.bcdUSB);
            d.insert(d.end(), {desc.bDeviceClass, desc.bDeviceSubClass, desc.bDeviceProtocol, desc.bMaxPacketSize0});
            put16(d, desc.idVendor);
            put16(d, desc.idProduct);
            put16(d, desc.bcdDevice);
            d.insert(d.end(), {desc.iManufacturer, desc.iProduct, desc.iSerialNumber, desc.bNumConfigurations});
        } else if (type == LIBUSB_DT_CONFIG && index == 0) {
            d = configBytes();
        } else if (type == LIBUSB_DT_STRING) {
            d = stringDescriptor(index);
        } else if (type == dfuFunctionalType) {
            d = functionalDescriptor();
        }
        // LIBUSB_ERROR_PIPE is how libusb reports a stall, a device's usual answer to a request it
        // does not support.
        if (d.empty())
            return LIBUSB_ERROR_PIPE;
        // A host may ask for the beginning only, for example 9 bytes of a 27-byte configuration to
        // learn its total length; it then gets those 9.
        const std::size_t n = d.size() < length ? d.size() : length;
        if (n && data)
            std::memcpy(data, d.data(), n);
        return int(n);
    }
    if (requestType == (LIBUSB_ENDPOINT_IN | LIBUSB_RECIPIENT_INTERFACE) && request == LIBUSB_REQUEST_GET_INTERFACE
        && length >= 1 && data) {
        data[0] = std::uint8_t(m_alt);
        return 1;
    }
    return LIBUSB_ERROR_PIPE;
}

// Returns the number of bytes transferred or a negative libusb error. Class requests are accepted
// for interface 0 only, the one interface the descriptors announce; vendor requests stall.
int EmuDevice::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                               unsigned char *data, std::uint16_t length)
{
    if ((requestType & LIBUSB_REQUEST_TYPE_CLASS) == LIBUSB_REQUEST_TYPE_CLASS
        && (requestType & 0x1f) == LIBUSB_RECIPIENT_INTERFACE) {
        if (index != 0)
            return LIBUSB_ERROR_PIPE;
        return classRequest(requestType, request, value, index, data, length);
    }
    if ((requestType & 0x60) == LIBUSB_REQUEST_TYPE_STANDARD)
        return standardRequest(requestType, request, value, data, length);
    return LIBUSB_ERROR_PIPE;
}

// The valid range is 0 to the number of names less one. A refused value leaves the current
// setting, which GET_INTERFACE reports, unchanged.
int EmuDevice::setAltSetting(int alt)
{
    if (alt < 0 || std::size_t(alt) >= m_id.altNames.size())
        return LIBUSB_ERROR_NOT_FOUND;
    m_alt = alt;
    return 0;
}

} // namespace emudfu
