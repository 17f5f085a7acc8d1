#pragma once

#include "emudevice.h"
#include "sharedbus.h"
#include "statedir.h"

namespace emudfu {

// An STM32F4-class DfuSe system bootloader whose memories and presence live in a state
// folder, so the same device is seen by successive tool runs.
class DfuseBootloader : public EmuDevice
{
public:
    enum State : std::uint8_t {
        appIDLE = 0,
        appDETACH = 1,
        dfuIDLE = 2,
        dfuDNLOAD_SYNC = 3,
        dfuDNBUSY = 4,
        dfuDNLOAD_IDLE = 5,
        dfuMANIFEST_SYNC = 6,
        dfuMANIFEST = 7,
        dfuMANIFEST_WAIT_RESET = 8,
        dfuUPLOAD_IDLE = 9,
        dfuERROR = 10
    };
    enum Status : std::uint8_t {
        OK = 0,
        errTARGET = 1,
        errFILE = 2,
        errWRITE = 3,
        errERASE = 4,
        errCHECK_ERASED = 5,
        errPROG = 6,
        errVERIFY = 7,
        errADDRESS = 8,
        errNOTDONE = 9,
        errFIRMWARE = 10,
        errVENDOR = 11,
        errUSBR = 12,
        errPOR = 13,
        errUNKNOWN = 14,
        errSTALLEDPKT = 15
    };

    static constexpr std::uint32_t flashBase = 0x08000000u;
    static constexpr std::uint32_t flashSize = 0x100000u;
    static constexpr std::uint32_t optionBase = 0x1FFFC000u;
    static constexpr std::uint32_t otpBase = 0x1FFF7800u;
    static constexpr std::uint32_t otpSize = 528u; // 512 data bytes and 16 lock bytes
    static constexpr std::uint32_t featureBase = 0xFFFF0000u;

    // Bootloader number index (1 up) of the shared bus, which outlives it.
    DfuseBootloader(const SharedBus &bus, int index);

    std::uint8_t address() override;
    bool present(bool forListing) override;
    std::uint32_t generation() override;
    UsbPath usbPath() override;
    void opened() override;
    int openError() override;
    int resetDevice() override;

    // Creates the folder and its default files where they are missing.
    static void prepare(const StateDir &dir, const std::string &defaultSerial, std::uint8_t firstAddress);

protected:
    int classRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     unsigned char *data, std::uint16_t length) override;

private:
    enum class Pending { none, setAddress, erase, massErase, write };

    int dnload(std::uint16_t block, const unsigned char *data, std::uint16_t length);
    int upload(std::uint16_t block, unsigned char *data, std::uint16_t length);
    int getStatus(unsigned char *data, std::uint16_t length);
    void runPending();
    int stall(Status status = errSTALLEDPKT);
    bool settledOnBus() const;
    void leaveBus(const char *absenceKnob);
    bool gone();

    bool region(int alt, std::uint32_t &start, std::uint32_t &size) const;
    int readMemory(int alt, std::uint32_t address, unsigned char *out, std::uint32_t length);
    Status writeMemory(int alt, std::uint32_t address, const unsigned char *in, std::uint32_t length);
    Status eraseSector(std::uint32_t address, std::int64_t &busyMs);
    Status massErase(std::int64_t &busyMs);
    std::int64_t timing(const char *knob, std::int64_t realistic) const;

    void loadState();
    void saveState();
    void reattach();

    const SharedBus &m_bus;
    StateDir m_dir;
    State m_state = dfuIDLE;
    Status m_status = OK;
    std::uint32_t m_pointer = flashBase;
    Pending m_pending = Pending::none;
    std::uint32_t m_pendingAddress = 0;
    std::vector<unsigned char> m_pendingData;
    Status m_result = OK;
    std::int64_t m_busyUntil = 0;
    bool m_detachRequested = false;
    long long m_dnloadBlocks = 0;
    long long m_uploadBlocks = 0;
    std::string m_savedState;
};

} // namespace emudfu
