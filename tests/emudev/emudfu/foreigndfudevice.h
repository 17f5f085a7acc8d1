#pragma once

#include "emudevice.h"

namespace emudfu {

// Another maker's DFU device on the same bus: it only has to show up in lists and answer
// status requests like an idle DFU device.
class ForeignDfuDevice : public EmuDevice
{
public:
    ForeignDfuDevice(DeviceIdentity identity, std::uint8_t bus, std::uint8_t port, std::uint8_t address);

    std::uint8_t address() override { return m_address; }
    bool present(bool) override { return true; }
    std::uint32_t generation() override { return m_address; }

    // The devices the knob "other_devices" attaches: a count (the first ones of a fixed
    // table) or a list of vvvv:pppp:rrrr entries separated by commas or blanks.
    static std::vector<DeviceIdentity> fromKnob(const std::string &value);

protected:
    int classRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     unsigned char *data, std::uint16_t length) override;

private:
    std::uint8_t m_address;
};

} // namespace emudfu
