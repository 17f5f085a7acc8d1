// The libusb-1.0 entry points that dfu-util calls, answered by emulated devices instead of
// the USB bus. Loaded into the tool with LD_PRELOAD; everything else stays hidden.
#include "dfusebootloader.h"
#include "foreigndfudevice.h"
#include "sharedbus.h"
#include "statedir.h"

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

struct libusb_context
{
    int users = 0;
};

// As with libusb, a device from a list keeps where it was found and its address: a device
// that enumerates again shows up as a new one in the next list.
struct libusb_device
{
    // The first reference belongs to the device list and is given up by libusb_free_device_list
    // when it is asked to unref.
    int refs = 1;
    // Not owned: the emulated device belongs to the Bus, which is never destroyed, so the pointer
    // outlives every list and handle.
    emudfu::EmuDevice *emu = nullptr;
    emudfu::UsbPath path;
    std::uint8_t address = 0;
};

// An open device. It holds a reference on dev, so the list it came from may be freed while the
// handle is in use.
struct libusb_device_handle
{
    libusb_device *dev = nullptr;
    // The emulated device's generation at the time of opening; handleAlive compares it with the
    // current one.
    std::uint32_t generation = 0;
};

namespace {

// The bus as one process sees it: built at the first libusb_init, kept until the process
// ends (dfu-util exits without libusb_exit on most errors).
struct Bus
{
    explicit Bus(const emudfu::StateDir &dir)
        : shared(dir)
    { }

    libusb_context defaultContext;
    emudfu::SharedBus shared;
    std::vector<std::unique_ptr<emudfu::EmuDevice>> devices;
};

// The state folder is taken from the environment on the first call only. The order in which
// devices are added here is the order in which every list shows them.
Bus *bus()
{
    static Bus *instance = nullptr;
    if (!instance) {
        const emudfu::StateDir dir(emudfu::StateDir::fromEnvironment());
        instance = new Bus(dir);
        for (int k = 1; k <= instance->shared.bootloaderCount(); ++k)
            instance->devices.push_back(std::make_unique<emudfu::DfuseBootloader>(instance->shared, k));
        std::string others;
        if (dir.knob("other_devices", others)) {
            std::uint8_t port = 1;
            for (auto &id : emudfu::ForeignDfuDevice::fromKnob(others)) {
                // The first foreign device sits at path 3-1 with address 21, the second at 3-2
                // with address 22. Bus 3 keeps them clear of the bootloaders' default paths on bus
                // 1.
                instance->devices.push_back(
                    std::make_unique<emudfu::ForeignDfuDevice>(id, 3, port, std::uint8_t(20 + port)));
                ++port;
            }
        }
    }
    return instance;
}

// Asks with present(false), because using a handle is not an enumeration and must not count
// towards the end of an absence. A device that left and came back is present again, and only its
// changed generation shows that the handle is dead.
bool handleAlive(libusb_device_handle *h)
{
    return h && h->dev && h->dev->emu->present(false) && h->dev->emu->generation() == h->generation;
}

} // namespace

// The library is built with hidden visibility; only these entry points are exported.
#define EMUDFU_EXPORT extern "C" __attribute__((visibility("default")))

// A context carries no devices of its own: every context, and the default one meant by a null ctx,
// sees the same process-wide bus.
EMUDFU_EXPORT int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    Bus *b = bus();
    if (ctx) {
        *ctx = new (std::nothrow) libusb_context;
        if (!*ctx)
            return LIBUSB_ERROR_NO_MEM;
        (*ctx)->users = 1;
    } else {
        ++b->defaultContext.users;
    }
    return LIBUSB_SUCCESS;
}

// Frees only a context made by libusb_init. The bus stays, so a later libusb_init finds the same
// devices in the state they had.
EMUDFU_EXPORT void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    if (ctx && ctx != &bus()->defaultContext)
        delete ctx;
}

// Every option is accepted and has no effect, so a caller that checks the result carries on.
EMUDFU_EXPORT int LIBUSB_CALL libusb_set_option(libusb_context *, enum libusb_option, ...)
{
    return LIBUSB_SUCCESS;
}

// The struct is static because the caller gets a pointer it does not free.
EMUDFU_EXPORT const struct libusb_version *LIBUSB_CALL libusb_get_version(void)
{
    static const libusb_version version = {1, 0, 26, 11724, "", "emulated DfuSe bus"};
    return &version;
}

EMUDFU_EXPORT const char *LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

// Makes a fresh libusb_device for each device present and returns their number. The caller owns
// the array and one reference on each entry, both given back through libusb_free_device_list.
EMUDFU_EXPORT ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    Bus *b = bus();
    std::vector<libusb_device *> found;
    {
        // One enumeration at a time across the tool runs of the folder: each counts down the
        // absences it sees once.
        const emudfu::SharedBus::Lock lock(b->shared);
        // Counts the bus enumerations (one per tool run), so tests can wait for polls by count.
        b->shared.countEnumeration();
        for (auto &emu : b->devices) {
            // This call comes first because it may bring an absent device back. Path and address
            // are read afterwards, still under the lock, so the entry shows where the device is
            // now.
            if (emu->present(true)) {
                auto *dev = new libusb_device;
                dev->emu = emu.get();
                dev->path = emu->usbPath();
                dev->address = emu->address();
                found.push_back(dev);
            }
        }
    }
    // The extra zeroed slot is the null entry that ends the list. An empty bus therefore gives a
    // valid array and a count of 0.
    auto **out = static_cast<libusb_device **>(std::calloc(found.size() + 1, sizeof(libusb_device *)));
    if (!out) {
        // Nobody else has seen these objects yet, so they are deleted directly instead of through
        // their reference count.
        for (auto *dev : found)
            delete dev;
        return LIBUSB_ERROR_NO_MEM;
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        out[i] = found[i];
    *list = out;
    return ssize_t(found.size());
}

// With unref_devices at 0 the caller keeps its references and only the array goes away. A device
// that has been opened survives either way, since its handle holds another reference.
EMUDFU_EXPORT void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    if (unref_devices) {
        for (libusb_device **d = list; *d; ++d)
            libusb_unref_device(*d);
    }
    std::free(list);
}

EMUDFU_EXPORT libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    if (dev)
        ++dev->refs;
    return dev;
}

EMUDFU_EXPORT void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    if (dev && --dev->refs == 0)
        delete dev;
}

// Works without a handle and for an absent device too, much as libusb answers from its cached
// copy.
EMUDFU_EXPORT int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    dev->emu->deviceDescriptor(*desc);
    return LIBUSB_SUCCESS;
}

// There is one configuration, so only index 0 exists. When memory runs out *config is null and the
// error is returned.
EMUDFU_EXPORT int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index,
                                                           struct libusb_config_descriptor **config)
{
    if (!dev || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    *config = dev->emu->newConfigDescriptor();
    return *config ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_MEM;
}

EMUDFU_EXPORT void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    // One call is enough because newConfigDescriptor puts the structs and the extra bytes into a
    // single block.
    std::free(config);
}

EMUDFU_EXPORT uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    return dev ? dev->path.bus : 0;
}

EMUDFU_EXPORT uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    return dev ? dev->address : 0;
}

// Returns how many ports were written. A buffer that is too short gets nothing rather than a cut
// path: ports 1 and 4 with room for one give LIBUSB_ERROR_OVERFLOW.
EMUDFU_EXPORT int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len)
{
    if (!dev || !port_numbers || port_numbers_len < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    const auto &ports = dev->path.ports;
    if (port_numbers_len < int(ports.size()))
        return LIBUSB_ERROR_OVERFLOW;
    for (std::size_t i = 0; i < ports.size(); ++i)
        port_numbers[i] = ports[i];
    return int(ports.size());
}

// dfu-util 0.11 does not call it; answered like the rest of the family, with the port the
// device is plugged into (the last of its path).
EMUDFU_EXPORT uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device *dev)
{
    return dev && !dev->path.ports.empty() ? dev->path.ports.back() : 0;
}

// Absence is checked before access rights, so a missing device reports LIBUSB_ERROR_NO_DEVICE even
// if opening it would be refused. *handle is set only on success.
EMUDFU_EXPORT int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    if (!dev || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!dev->emu->present(false))
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = dev->emu->openError())
        return error;
    auto *h = new (std::nothrow) libusb_device_handle;
    if (!h)
        return LIBUSB_ERROR_NO_MEM;
    h->dev = libusb_ref_device(dev);
    // Taken before opened() runs; if that call changed the generation, the new handle would
    // already be dead at its first use.
    h->generation = dev->emu->generation();
    dev->emu->opened();
    *handle = h;
    return LIBUSB_SUCCESS;
}

// Does not ask handleAlive, so a handle whose device has gone can still be closed and its
// reference released.
EMUDFU_EXPORT void LIBUSB_CALL libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    libusb_unref_device(handle->dev);
    delete handle;
}

// Claims are not recorded: claiming twice succeeds, and the other calls do not require a claim.
EMUDFU_EXPORT int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *handle, int interface_number)
{
    if (!handleAlive(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    return interface_number == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

EMUDFU_EXPORT int LIBUSB_CALL libusb_release_interface(libusb_device_handle *handle, int interface_number)
{
    if (!handleAlive(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    return interface_number == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

EMUDFU_EXPORT int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle *handle, int interface_number,
                                                               int alternate_setting)
{
    if (!handleAlive(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return handle->dev->emu->setAltSetting(alternate_setting);
}

EMUDFU_EXPORT int LIBUSB_CALL libusb_reset_device(libusb_device_handle *handle)
{
    // Unlike its neighbours this returns LIBUSB_ERROR_NOT_FOUND, which libusb uses after a reset
    // to say that the handle must be closed and the device found again.
    if (!handleAlive(handle))
        return LIBUSB_ERROR_NOT_FOUND;
    return handle->dev->emu->resetDevice();
}

// The timeout is ignored. The handle is checked anew on each transfer, so one opened before a
// re-enumeration fails from then on with LIBUSB_ERROR_NO_DEVICE.
EMUDFU_EXPORT int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *handle, uint8_t request_type,
                                                      uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                                      unsigned char *data, uint16_t wLength, unsigned int)
{
    if (!handleAlive(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    return handle->dev->emu->controlTransfer(request_type, bRequest, wValue, wIndex, data, wLength);
}
