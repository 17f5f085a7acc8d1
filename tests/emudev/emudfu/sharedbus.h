#pragma once

#include "emudevice.h"
#include "statedir.h"

#include <cstdint>
#include <string>

namespace emudfu {

// What the bootloaders of one state folder have in common: the folder layout, and what the
// tool runs of a station change together while they run side by side (the enumeration count,
// bus addresses, devices coming back). Those changes are made under the folder's lock.
//
// Bootloader 1 keeps its state in the folder itself, bootloader 2 in "second/" and
// bootloader k >= 3 in "dev<k>/". Bootloader k sits on bus 1, port k (path "1-k") unless
// its folder says otherwise, and its serial defaults to 3574364C3033 + k in hexadecimal.
class SharedBus
{
public:
    static constexpr int maxBootloaders = 64;

    // Creates the folder, so that the lock file can be made in it.
    explicit SharedBus(StateDir root);

    // The knob "devices", limited to 1..maxBootloaders.
    int bootloaderCount() const;
    StateDir folderOf(int index) const;
    static std::string defaultSerial(int index);
    static UsbPath defaultPath(int index);
    static std::uint8_t firstAddress(int index);

    // Held while the shared files are read and changed; nests within one process.
    class Lock
    {
    public:
        explicit Lock(const SharedBus &bus)
            : m_lock(bus.m_root, "bus.lock")
        { }

    private:
        FolderLock m_lock;
    };

    // One more bus enumeration, counted in the root folder's "enumerations".
    void countEnumeration() const;
    // Gives the device in folder device a new bus address, as a host does when the device
    // enumerates again: the next one after the last given out, skipping the addresses the
    // other bootloaders hold. Written to the device's "devnum".
    void assignAddress(const StateDir &device) const;

private:
    StateDir m_root;
};

} // namespace emudfu
