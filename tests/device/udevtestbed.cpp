/*
 * Wraps a umockdev testbed so that tests can add fake USB devices and send udev events about them.
 * The sysfs path that addUsbDevice returns is the handle sendEvent takes, so a device is added
 * before further events name it.
 */
#include "udevtestbed.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct UdevTestbed::Bed
{
    UMockdevTestbed *testbed = nullptr;
};

bool UdevTestbed::available(std::string *whyNot)
{
    // The preload redirects sysfs and the udev event socket; without it a monitor would
    // listen to the real system.
    const char *preload = std::getenv("LD_PRELOAD");
    // A substring match, because the variable may hold a full path or several libraries.
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        *whyNot = "umockdev's preload library is not loaded (ctest loads it, except in AddressSanitizer builds; or run "
                  "the test under umockdev-wrapper)";
        return false;
    }
    return true;
}

UdevTestbed::UdevTestbed()
    : m_bed(std::make_unique<Bed>())
{
    m_bed->testbed = umockdev_testbed_new();
}

UdevTestbed::~UdevTestbed()
{
    // Gives up the reference taken in the constructor; destroying Bed alone would not, as it holds
    // a raw pointer.
    g_object_unref(m_bed->testbed);
}

std::string UdevTestbed::addUsbDevice(const std::string &name, const std::string &vendor, const std::string &product,
                                      const std::string &devtype)
{
    // PRODUCT as the kernel writes it: hexadecimal without leading zeros, then the release.
    char productProperty[64];
    // Ids "0483" and "df11" give "483/df11/2200".
    std::snprintf(productProperty, sizeof productProperty, "%lx/%lx/2200", std::strtoul(vendor.c_str(), nullptr, 16),
                  std::strtoul(product.c_str(), nullptr, 16));
    // The first nullptr means no parent device; the later two each end a variadic list and must
    // stay.
    gchar *path = umockdev_testbed_add_device(m_bed->testbed, "usb", name.c_str(), nullptr,
                                              // attributes
                                              "idVendor", vendor.c_str(), "idProduct", product.c_str(), nullptr,
                                              // properties
                                              "DEVTYPE", devtype.c_str(), "PRODUCT", productProperty, nullptr);
    // Copied before the glib string is freed; a null path becomes an empty result, which callers
    // check for.
    const std::string result = path ? path : "";
    g_free(path);
    return result;
}

void UdevTestbed::sendEvent(const std::string &sysfsPath, const std::string &action)
{
    umockdev_testbed_uevent(m_bed->testbed, sysfsPath.c_str(), action.c_str());
}
