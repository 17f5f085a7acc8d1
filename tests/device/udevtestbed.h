#pragma once

// A fake device manager for the hotplug tests: a sysfs tree with devices of our choosing and
// udev events sent to every udev monitor of this process. Works only while umockdev's preload
// library is loaded into the process (the ctest entry sets it); its glib-based calls are kept
// in the .cpp, away from Qt's keywords.

#include <memory>
#include <string>

class UdevTestbed
{
public:
    // Whether umockdev's preload is loaded, and so a testbed can be made; otherwise whyNot says
    // why.
    static bool available(std::string *whyNot);

    // Makes the testbed; udev monitors made after this see its events.
    UdevTestbed();
    ~UdevTestbed();
    UdevTestbed(const UdevTestbed &) = delete;
    UdevTestbed &operator=(const UdevTestbed &) = delete;

    // Adds a USB device (or one of its interfaces, devtype "usb_interface") with the given
    // vendor and product ids (four hex digits) and the properties the kernel sets, and
    // announces it (an "add" event); returns its sysfs path.
    std::string addUsbDevice(const std::string &name, const std::string &vendor, const std::string &product,
                             const std::string &devtype);
    // Sends a udev event ("add", "remove", "bind", "unbind", "change") about a device.
    void sendEvent(const std::string &sysfsPath, const std::string &action);

private:
    struct Bed;
    std::unique_ptr<Bed> m_bed;
};
