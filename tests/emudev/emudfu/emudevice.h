#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libusb.h>

namespace emudfu {

// What a DFU-class USB device shows on the bus: its descriptors and string table.
struct DeviceIdentity
{
    std::uint16_t vendor = 0x0483;
    std::uint16_t product = 0xdf11;
    std::uint16_t release = 0x2200;
    std::uint16_t dfuVersion = 0x011a;
    std::uint8_t dfuAttributes = 0x0b; // will detach, upload, download
    std::uint16_t detachTimeout = 255;
    std::uint16_t transferSize = 2048;
    std::uint8_t interfaceProtocol = 2; // 2: DFU mode, 1: run-time
    std::string manufacturer = "STMicroelectronics";
    std::string productName = "STM32  BOOTLOADER";
    std::string serial;
    std::vector<std::string> altNames;
};

// Where a device sits: its bus and the ports from the root hub down, which dfu-util prints
// and matches (-p) as "bus-port[.port...]".
struct UsbPath
{
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports;

    std::string text() const;
    // "1-3" or "2-1.4"; false for anything else (numbers 1..255, at most 7 ports deep).
    static bool parse(const std::string &text, UsbPath &path);
};

// One emulated device behind the libusb entry points. The standard requests (descriptors)
// are answered here; the DFU class requests by the concrete device.
class EmuDevice
{
public:
    EmuDevice(DeviceIdentity identity, UsbPath path);
    virtual ~EmuDevice();
    EmuDevice(const EmuDevice &) = delete;
    EmuDevice &operator=(const EmuDevice &) = delete;

    const DeviceIdentity &identity() const { return m_id; }
    // Where the device is plugged in now; a device may come back on another port.
    virtual UsbPath usbPath() { return m_path; }

    // Bus address; it changes whenever the device enumerates again.
    virtual std::uint8_t address() = 0;
    // forListing: this look is one bus enumeration (a device list), which may end an absence.
    virtual bool present(bool forListing) = 0;
    // Changes on every re-enumeration; a handle opened before is dead afterwards.
    virtual std::uint32_t generation() = 0;
    virtual void opened() { }
    // A libusb error code when the device cannot be opened (no access rights), else 0.
    virtual int openError() { return 0; }

    void deviceDescriptor(libusb_device_descriptor &desc) const;
    // One block from malloc, released with free().
    libusb_config_descriptor *newConfigDescriptor() const;

    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        unsigned char *data, std::uint16_t length);
    virtual int setAltSetting(int alt);
    virtual int resetDevice() { return 0; }

protected:
    virtual int classRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                             unsigned char *data, std::uint16_t length) = 0;
    void setSerial(const std::string &serial) { m_id.serial = serial; }
    int currentAlt() const { return m_alt; }

private:
    std::vector<unsigned char> functionalDescriptor() const;
    std::vector<unsigned char> configBytes() const;
    std::vector<unsigned char> stringDescriptor(std::uint8_t index) const;
    int standardRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, unsigned char *data,
                        std::uint16_t length);

    DeviceIdentity m_id;
    UsbPath m_path;
    int m_alt = 0;
};

} // namespace emudfu
