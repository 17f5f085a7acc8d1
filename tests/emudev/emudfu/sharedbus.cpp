/*
 * Gives the emulated bootloaders their folders, default serials and paths, and hands out bus
 * addresses that several tool processes agree on. The shared facts live in small files below the
 * root folder, so each change is a read followed by a write under the "bus.lock" file lock.
 * countEnumeration and assignAddress take that lock themselves, and a caller may already hold it.
 */
#include "sharedbus.h"

#include <cstdio>
#include <set>

namespace emudfu {

namespace {
constexpr long long firstSerial = 0x3574364C3034LL;
constexpr long long lowestAddress = 2; // 1 is the root hub's
constexpr long long highestAddress = 127;
} // namespace

SharedBus::SharedBus(StateDir root)
    : m_root(std::move(root))
{
    m_root.makePath();
}

int SharedBus::bootloaderCount() const
{
    const long long n = m_root.knobNumberOr("devices", 1LL);
    // A missing or unreadable knob means one device; 0 becomes 1 and 100 becomes 64.
    return n < 1 ? 1 : (n > maxBootloaders ? maxBootloaders : int(n));
}

StateDir SharedBus::folderOf(int index) const
{
    if (index <= 1)
        return m_root;
    // "second" is what the folder of the second bootloader was called before there could
    // be more; tests and notes written for two devices keep working.
    return StateDir(m_root.file(index == 2 ? std::string("second") : "dev" + std::to_string(index)));
}

// Zero-padded to twelve digits; index 1 ends in 3034, index 2 in 3035.
std::string SharedBus::defaultSerial(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "%012llX", firstSerial + (index - 1));
    return text;
}

UsbPath SharedBus::defaultPath(int index)
{
    return UsbPath{1, {std::uint8_t(index)}};
}

std::uint8_t SharedBus::firstAddress(int index)
{
    // Device 1 has been at address 6 from the start; the others follow it.
    return std::uint8_t(5 + index);
}

void SharedBus::countEnumeration() const
{
    const Lock lock(*this);
    // Stays 0 if the file is missing or holds no number, so the first enumeration writes 1.
    long long enumerations = 0;
    m_root.readNumber("enumerations", enumerations);
    m_root.writeText("enumerations", std::to_string(enumerations + 1));
}

void SharedBus::assignAddress(const StateDir &device) const
{
    const Lock lock(*this);
    std::set<long long> taken;
    long long highest = 0;
    for (int k = 1; k <= bootloaderCount(); ++k) {
        const StateDir other = folderOf(k);
        long long n = 0;
        if (!other.readNumber("devnum", n))
            continue;
        highest = n > highest ? n : highest;
        // The device's own address is not reserved, but it does count towards highest.
        if (other.path() != device.path())
            taken.insert(n);
    }
    long long last = 0;
    // Without a usable record, counting goes on from the highest address in use: bootloaders at 6
    // and 7 lead to 8.
    if (!m_root.readNumber("last_devnum", last) || last < lowestAddress || last > highestAddress)
        last = highest;
    long long next = last;
    // Steps upwards and wraps from 127 to 2. With 5 given out last and 6 held by another device,
    // the result is 7. At most 64 bootloaders share 126 addresses, so a free one turns up before
    // the tries run out.
    for (long long tries = 0; tries < highestAddress; ++tries) {
        next = (next < lowestAddress || next >= highestAddress) ? lowestAddress : next + 1;
        if (!taken.count(next))
            break;
    }
    m_root.writeText("last_devnum", std::to_string(next));
    device.writeText("devnum", std::to_string(next));
}

} // namespace emudfu
