#include "dfusebootloader.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace emudfu {

namespace {
constexpr std::uint8_t DFU_DETACH = 0;
constexpr std::uint8_t DFU_DNLOAD = 1;
constexpr std::uint8_t DFU_UPLOAD = 2;
constexpr std::uint8_t DFU_GETSTATUS = 3;
constexpr std::uint8_t DFU_CLRSTATUS = 4;
constexpr std::uint8_t DFU_GETSTATE = 5;
constexpr std::uint8_t DFU_ABORT = 6;

constexpr std::uint8_t cmdGetCommands = 0x00;
constexpr std::uint8_t cmdSetAddress = 0x21;
constexpr std::uint8_t cmdErase = 0x41;
constexpr std::uint8_t cmdReadUnprotect = 0x92;

constexpr std::uint8_t requestOut = LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
constexpr std::uint8_t requestIn = LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;

constexpr long otpDataSize = 512;
constexpr long otpBlockSize = 32;

// Read-only contents of the option bytes (read protection level 0, no write protection)
// and of the device feature area.
const unsigned char optionBytes[16] = {0xEC, 0xAA, 0x13, 0x55, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0x0F, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char deviceFeature[4] = {0x00, 0x00, 0x00, 0x00};

struct Sector
{
    std::uint32_t offset;
    std::uint32_t size;
};

// 4 x 16 KiB, 1 x 64 KiB, 7 x 128 KiB.
bool flashSector(std::uint32_t offset, Sector &sector)
{
    std::uint32_t start = 0;
    for (int i = 0; i < 12; ++i) {
        const std::uint32_t size = i < 4 ? 0x4000u : (i == 4 ? 0x10000u : 0x20000u);
        if (offset >= start && offset < start + size) {
            sector = {start, size};
            return true;
        }
        start += size;
    }
    return false;
}

bool preadAll(const std::string &path, long offset, unsigned char *out, std::size_t length)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = pread(fd, out, length, offset) == ssize_t(length);
    close(fd);
    return ok;
}

bool pwriteAll(const std::string &path, long offset, const unsigned char *in, std::size_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = pwrite(fd, in, length, offset) == ssize_t(length);
    close(fd);
    return ok;
}

DeviceIdentity bootloaderIdentity()
{
    DeviceIdentity id;
    id.altNames = {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", "@Option Bytes  /0x1FFFC000/01*016 e",
                   "@OTP Memory /0x1FFF7800/01*512 e,01*016 e", "@Device Feature/0xFFFF0000/01*004 e"};
    return id;
}
} // namespace

void DfuseBootloader::prepare(const StateDir &dir, const std::string &defaultSerial, std::uint8_t firstAddress)
{
    dir.makePath();
    dir.ensureSize("flash.bin", long(flashSize), 0xFF);
    dir.ensureSize("otp.bin", long(otpSize), 0xFF);
    if (!dir.exists("serial"))
        dir.writeText("serial", defaultSerial);
    if (!dir.exists("attached"))
        dir.writeText("attached", "1");
    if (!dir.exists("devnum"))
        dir.writeText("devnum", std::to_string(firstAddress));
}

DfuseBootloader::DfuseBootloader(const SharedBus &bus, int index)
    : EmuDevice(bootloaderIdentity(), SharedBus::defaultPath(index))
    , m_bus(bus)
    , m_dir(bus.folderOf(index))
{
    const std::string defaultSerial = SharedBus::defaultSerial(index);
    {
        // Another tool run may be making the same files: one of them does it.
        const SharedBus::Lock lock(m_bus);
        prepare(m_dir, defaultSerial, SharedBus::firstAddress(index));
    }
    std::string serial;
    if (!m_dir.readText("serial", serial) || serial.empty())
        serial = defaultSerial;
    setSerial(serial);
}

std::uint8_t DfuseBootloader::address()
{
    long long n = 0;
    if (!m_dir.readNumber("devnum", n) || n < 1 || n > 127)
        n = 1;
    return std::uint8_t(n);
}

std::uint32_t DfuseBootloader::generation()
{
    return address();
}

// The port it was first plugged into, or where it came back ("usb_path").
UsbPath DfuseBootloader::usbPath()
{
    std::string text;
    UsbPath path;
    if (m_dir.readText("usb_path", text) && UsbPath::parse(text, path))
        return path;
    return EmuDevice::usbPath();
}

// A fresh enumeration: new bus address, the bootloader starts in dfuIDLE. The caller holds
// the bus lock.
void DfuseBootloader::reattach()
{
    m_bus.assignAddress(m_dir);
    std::string where;
    UsbPath path;
    if (m_dir.knob("return_path", where) && UsbPath::parse(where, path)) {
        m_dir.writeText("usb_path", path.text());
        m_dir.knobFired("return_path");
    }
    m_state = dfuIDLE;
    m_status = OK;
    m_pointer = flashBase;
    m_pending = Pending::none;
    saveState();
}

// Plugged in, not away after a leave, not just plugged back: the usual answer, found by
// reading alone, so that the requests of a transfer need not wait for the lock.
bool DfuseBootloader::settledOnBus() const
{
    std::string attached;
    if (m_dir.readText("attached", attached) && attached == "0")
        return false;
    return !m_dir.exists("unplugged") && !m_dir.exists("absent_lists") && !m_dir.exists("absent_until");
}

bool DfuseBootloader::present(bool forListing)
{
    if (m_dir.knobFlag("no_device"))
        return false;
    if (settledOnBus())
        return true;
    // Every tool run on the bus counts down an absence and may see the device come back:
    // one at a time, so that no count is lost and the device gets one new address.
    const SharedBus::Lock lock(m_bus);
    std::string attached;
    if (m_dir.readText("attached", attached) && attached == "0") {
        if (!m_dir.exists("unplugged"))
            m_dir.writeText("unplugged", "1");
        return false;
    }
    bool back = false;
    if (m_dir.exists("unplugged")) {
        m_dir.remove("unplugged");
        back = true;
    }
    long long n = 0;
    if (m_dir.readNumber("absent_lists", n)) {
        if (n > 0) {
            if (forListing)
                m_dir.writeText("absent_lists", std::to_string(n - 1));
            return false;
        }
        m_dir.remove("absent_lists");
        back = true;
    }
    if (m_dir.readNumber("absent_until", n)) {
        if (nowMs() < n)
            return false;
        m_dir.remove("absent_until");
        back = true;
    }
    if (back)
        reattach();
    return true;
}

int DfuseBootloader::openError()
{
    // As a device node without access rights for the user: listed by the bus, not opened.
    return m_dir.knobFlag("no_access") ? LIBUSB_ERROR_ACCESS : 0;
}

void DfuseBootloader::opened()
{
    loadState();
}

void DfuseBootloader::loadState()
{
    m_state = dfuIDLE;
    m_status = OK;
    m_pointer = flashBase;
    m_pending = Pending::none;
    std::string text;
    m_savedState.clear();
    if (!m_dir.readText("dfu_state", text))
        return;
    m_savedState = text;
    unsigned state = 0, status = 0;
    unsigned long pointer = 0;
    if (std::sscanf(text.c_str(), "%u %u %lx", &state, &status, &pointer) != 3 || state > dfuERROR
        || status > errSTALLEDPKT)
        return;
    m_state = State(state);
    m_status = Status(status);
    m_pointer = std::uint32_t(pointer);
    // A request cut short by the end of the last tool run is over by now.
    if (m_state == dfuDNLOAD_SYNC || m_state == dfuDNBUSY)
        m_state = dfuDNLOAD_IDLE;
    else if (m_state == dfuMANIFEST_SYNC || m_state == dfuMANIFEST || m_state == dfuMANIFEST_WAIT_RESET)
        m_state = dfuIDLE;
}

// Only what outlasts the process is written, and only when it changes: a transfer in
// flight is over when the next tool run looks.
void DfuseBootloader::saveState()
{
    State lasting = m_state;
    if (lasting == dfuDNLOAD_SYNC || lasting == dfuDNBUSY)
        lasting = dfuDNLOAD_IDLE;
    else if (lasting == dfuMANIFEST_SYNC || lasting == dfuMANIFEST || lasting == dfuMANIFEST_WAIT_RESET)
        lasting = dfuIDLE;
    char text[64];
    std::snprintf(text, sizeof text, "%u %u 0x%08lx", unsigned(lasting), unsigned(m_status),
                  static_cast<unsigned long>(m_pointer));
    if (m_savedState == text)
        return;
    if (m_dir.writeText("dfu_state", text))
        m_savedState = text;
}

void DfuseBootloader::leaveBus(const char *absenceKnob)
{
    const SharedBus::Lock lock(m_bus);
    const long long lists = m_dir.knobNumberOr("absence_lists", 0LL);
    if (lists > 0) {
        m_dir.writeText("absent_lists", std::to_string(lists));
    } else {
        const long long ms = m_dir.knobNumberOr(absenceKnob, m_dir.knobNumberOr("absence_ms", 2000LL));
        m_dir.writeText("absent_until", std::to_string(nowMs() + (ms > 0 ? ms : 0)));
    }
    m_state = dfuIDLE;
    m_status = OK;
    m_pending = Pending::none;
    m_detachRequested = false;
    saveState();
}

int DfuseBootloader::resetDevice()
{
    if (m_detachRequested) {
        leaveBus("absence_ms");
        return LIBUSB_ERROR_NOT_FOUND;
    }
    m_state = dfuIDLE;
    m_status = OK;
    saveState();
    return 0;
}

std::int64_t DfuseBootloader::timing(const char *knob, std::int64_t realistic) const
{
    long long ms = 0;
    if (m_dir.knobNumber(knob, ms))
        return ms;
    return m_dir.knobFlag("timing") ? realistic : 0;
}

int DfuseBootloader::stall(Status status)
{
    m_state = dfuERROR;
    m_status = status;
    m_pending = Pending::none;
    saveState();
    return LIBUSB_ERROR_PIPE;
}

int DfuseBootloader::classRequest(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t,
                                  unsigned char *data, std::uint16_t length)
{
    if (requestType == requestOut) {
        switch (request) {
        case DFU_DETACH:
            m_detachRequested = true;
            return 0;
        case DFU_DNLOAD:
            return dnload(value, data, length);
        case DFU_CLRSTATUS:
            if (m_state != dfuERROR)
                return stall();
            m_state = dfuIDLE;
            m_status = OK;
            saveState();
            return 0;
        case DFU_ABORT:
            if (m_state != dfuIDLE && m_state != dfuDNLOAD_SYNC && m_state != dfuDNLOAD_IDLE
                && m_state != dfuMANIFEST_SYNC && m_state != dfuUPLOAD_IDLE)
                return stall();
            m_state = dfuIDLE;
            m_status = OK;
            m_pending = Pending::none;
            saveState();
            return 0;
        default:
            return stall();
        }
    }
    if (requestType == requestIn) {
        switch (request) {
        case DFU_UPLOAD:
            return upload(value, data, length);
        case DFU_GETSTATUS:
            return getStatus(data, length);
        case DFU_GETSTATE:
            if (length < 1 || !data)
                return stall();
            data[0] = m_state;
            return 1;
        default:
            return stall();
        }
    }
    return stall();
}

int DfuseBootloader::dnload(std::uint16_t block, const unsigned char *data, std::uint16_t length)
{
    if (m_state != dfuIDLE && m_state != dfuDNLOAD_IDLE)
        return stall();
    if (length == 0) {
        // DfuSe "leave": manifestation starts the firmware, which drops off the bus.
        if (m_state != dfuDNLOAD_IDLE)
            return stall();
        m_state = dfuMANIFEST_SYNC;
        saveState();
        return 0;
    }
    if (!data || length > identity().transferSize)
        return stall();
    if (block == 0) {
        const std::uint8_t command = data[0];
        if ((command == cmdSetAddress || command == cmdErase) && length == 5) {
            m_pending = command == cmdSetAddress ? Pending::setAddress : Pending::erase;
            m_pendingAddress = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16
                | std::uint32_t(data[4]) << 24;
        } else if (command == cmdErase && length == 1) {
            m_pending = Pending::massErase;
        } else {
            // Read unprotect would wipe the part; this bootloader refuses it like any
            // unknown command.
            (void)cmdReadUnprotect;
            return stall();
        }
    } else if (block == 1) {
        return stall();
    } else {
        ++m_dnloadBlocks;
        long long n = 0;
        if (m_dir.knobNumber("vanish_after", n) && m_dnloadBlocks > n) {
            m_dir.knobFired("vanish_after");
            leaveBus("vanish_ms");
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (m_dir.knobNumber("hang_dnload", n) && m_dnloadBlocks == n) {
            // A device that stops answering in the middle of a write: the request never
            // returns while the knob is there, so the tool hangs until it is ended.
            while (m_dir.knobNumber("hang_dnload", n))
                sleepMs(50);
        }
        if (m_dir.knobNumber("stall_dnload", n) && m_dnloadBlocks == n) {
            m_dir.knobFired("stall_dnload");
            return stall();
        }
        sleepMs(timing("transfer_delay_ms", 3));
        m_pending = Pending::write;
        m_pendingAddress = m_pointer + std::uint32_t(block - 2) * identity().transferSize;
        m_pendingData.assign(data, data + length);
    }
    m_state = dfuDNLOAD_SYNC;
    saveState();
    return length;
}

int DfuseBootloader::upload(std::uint16_t block, unsigned char *data, std::uint16_t length)
{
    if (m_state != dfuIDLE && m_state != dfuUPLOAD_IDLE)
        return stall();
    if (!data || length > identity().transferSize)
        return stall();
    if (currentAlt() == 2 && m_dir.knobFlag("otp_fail")) {
        m_dir.knobFired("otp_fail");
        return stall();
    }
    // A device that never sends anything back: every read hangs while the knob is there.
    while (m_dir.knobFlag("hang_upload"))
        sleepMs(50);
    if (block == 0) {
        const unsigned char commands[4] = {cmdGetCommands, cmdSetAddress, cmdErase, cmdReadUnprotect};
        const std::uint16_t n = length < 4 ? length : 4;
        std::memcpy(data, commands, n);
        m_state = dfuUPLOAD_IDLE;
        saveState();
        return n;
    }
    if (block == 1)
        return stall();
    ++m_uploadBlocks;
    long long limit = 0;
    if (m_dir.knobNumber("vanish_upload_after", limit) && m_uploadBlocks > limit) {
        m_dir.knobFired("vanish_upload_after");
        leaveBus("vanish_ms");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    sleepMs(timing("transfer_delay_ms", 3));
    const std::uint32_t address = m_pointer + std::uint32_t(block - 2) * identity().transferSize;
    const int n = readMemory(currentAlt(), address, data, length);
    if (n < 0)
        return stall(errADDRESS);
    // A short frame ends the upload.
    m_state = n < length ? dfuIDLE : dfuUPLOAD_IDLE;
    saveState();
    return n;
}

int DfuseBootloader::getStatus(unsigned char *data, std::uint16_t length)
{
    if (!data || length < 6)
        return stall();
    std::int64_t poll = 0;
    bool leaving = false;
    if (m_state == dfuDNLOAD_SYNC) {
        runPending();
        poll = m_busyUntil - nowMs();
    } else if (m_state == dfuDNBUSY) {
        const std::int64_t now = nowMs();
        if (now >= m_busyUntil) {
            m_state = m_result == OK ? dfuDNLOAD_IDLE : dfuERROR;
            m_status = m_result;
        } else {
            poll = m_busyUntil - now;
        }
    } else if (m_state == dfuMANIFEST_SYNC) {
        m_state = dfuMANIFEST;
        leaving = true;
    }
    if (poll < 0)
        poll = 0;
    data[0] = m_status;
    data[1] = std::uint8_t(poll & 0xff);
    data[2] = std::uint8_t((poll >> 8) & 0xff);
    data[3] = std::uint8_t((poll >> 16) & 0xff);
    data[4] = m_state;
    data[5] = 0;
    saveState();
    if (leaving)
        leaveBus("absence_ms");
    return 6;
}

void DfuseBootloader::runPending()
{
    std::int64_t busy = 0;
    Status result = OK;
    std::uint32_t start = 0, size = 0;
    switch (m_pending) {
    case Pending::setAddress:
        if (region(currentAlt(), start, size) && m_pendingAddress >= start && m_pendingAddress - start < size)
            m_pointer = m_pendingAddress;
        else
            result = errTARGET;
        break;
    case Pending::erase:
        result = currentAlt() == 0 ? eraseSector(m_pendingAddress, busy) : errTARGET;
        break;
    case Pending::massErase:
        result = currentAlt() == 0 ? massErase(busy) : errTARGET;
        break;
    case Pending::write:
        result = writeMemory(currentAlt(), m_pendingAddress, m_pendingData.data(), std::uint32_t(m_pendingData.size()));
        busy = timing("program_delay_ms", 10);
        break;
    case Pending::none:
        result = errUNKNOWN;
        break;
    }
    m_pending = Pending::none;
    m_result = result;
    m_busyUntil = nowMs() + busy;
    m_state = dfuDNBUSY;
}

bool DfuseBootloader::region(int alt, std::uint32_t &start, std::uint32_t &size) const
{
    switch (alt) {
    case 0:
        start = flashBase;
        size = flashSize;
        return true;
    case 1:
        start = optionBase;
        size = sizeof optionBytes;
        return true;
    case 2:
        start = otpBase;
        size = otpSize;
        return true;
    case 3:
        start = featureBase;
        size = sizeof deviceFeature;
        return true;
    default:
        return false;
    }
}

int DfuseBootloader::readMemory(int alt, std::uint32_t address, unsigned char *out, std::uint32_t length)
{
    std::uint32_t start = 0, size = 0;
    if (!region(alt, start, size) || address < start || address - start > size)
        return -1;
    const std::uint32_t offset = address - start;
    const std::uint32_t n = length < size - offset ? length : size - offset;
    if (n == 0)
        return 0;
    switch (alt) {
    case 0:
        return preadAll(m_dir.file("flash.bin"), long(offset), out, n) ? int(n) : -1;
    case 1:
        std::memcpy(out, optionBytes + offset, n);
        return int(n);
    case 2:
        return preadAll(m_dir.file("otp.bin"), long(offset), out, n) ? int(n) : -1;
    default:
        std::memcpy(out, deviceFeature + offset, n);
        return int(n);
    }
}

// Programming only clears bits, as flash and OTP cells do; bytes must be erased first to
// take any value.
DfuseBootloader::Status DfuseBootloader::writeMemory(int alt, std::uint32_t address, const unsigned char *in,
                                                     std::uint32_t length)
{
    std::uint32_t start = 0, size = 0;
    if (!region(alt, start, size) || address < start || address - start > size || length > size - (address - start))
        return errADDRESS;
    if (alt != 0 && alt != 2)
        return errWRITE;
    const std::uint32_t offset = address - start;
    const std::string path = m_dir.file(alt == 0 ? "flash.bin" : "otp.bin");
    std::vector<unsigned char> cells(length);
    if (!preadAll(path, long(offset), cells.data(), length))
        return errPROG;
    if (alt == 2) {
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint32_t at = offset + i;
            if (at < otpDataSize) {
                unsigned char lock = 0xFF;
                preadAll(path, otpDataSize + long(at / otpBlockSize), &lock, 1);
                if (lock == 0x00)
                    return errWRITE;
            }
        }
    }
    std::vector<unsigned char> value(in, in + length);
    long long corrupt = -1;
    if (alt == 0 && m_dir.knobNumber("corrupt_write", corrupt)) {
        if (corrupt >= static_cast<long long>(flashBase))
            corrupt -= flashBase;
        if (corrupt >= offset && corrupt < static_cast<long long>(offset) + length) {
            value[std::size_t(corrupt - offset)] ^= 0x01;
            m_dir.knobFired("corrupt_write");
        }
    }
    for (std::uint32_t i = 0; i < length; ++i)
        cells[i] &= value[i];
    return pwriteAll(path, long(offset), cells.data(), length) ? OK : errPROG;
}

DfuseBootloader::Status DfuseBootloader::eraseSector(std::uint32_t address, std::int64_t &busyMs)
{
    Sector sector{};
    if (address < flashBase || !flashSector(address - flashBase, sector))
        return errTARGET;
    const std::vector<unsigned char> blank(sector.size, 0xFF);
    if (!pwriteAll(m_dir.file("flash.bin"), long(sector.offset), blank.data(), blank.size()))
        return errERASE;
    busyMs = timing("erase_delay_ms", sector.size <= 0x4000 ? 250 : (sector.size <= 0x10000 ? 550 : 1000));
    return OK;
}

DfuseBootloader::Status DfuseBootloader::massErase(std::int64_t &busyMs)
{
    const std::vector<unsigned char> blank(flashSize, 0xFF);
    if (!pwriteAll(m_dir.file("flash.bin"), 0, blank.data(), blank.size()))
        return errERASE;
    busyMs = timing("mass_erase_delay_ms", 8000);
    return OK;
}

} // namespace emudfu
