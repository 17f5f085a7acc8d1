// OTP_Info::fromBytes with any bytes: one of the record's outcomes, no read outside the
// block, flags that agree with each other, and a record taken from the right place.

#include "fuzzcheck.h"

#include "info/otp_info.h"
#include "info/productinfo.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t marker[] = {0x11, 0x47, 0x23, 0x01};
constexpr size_t recordSize = 16;
constexpr size_t blockSize = 512;

// Where the last marker starts, found without the parser's means; -1 without one.
long lastMarker(const uint8_t *data, size_t size)
{
    for (size_t i = size; i >= sizeof marker; --i) {
        if (std::memcmp(data + i - sizeof marker, marker, sizeof marker) == 0)
            return long(i - sizeof marker);
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const OTP_Info otp = OTP_Info::fromBytes(fuzzBytes(data, size));

    const bool erased = std::all_of(data, data + size, [](uint8_t b) { return b == 0xFF; });
    FUZZ_CHECK(otp.blank == erased); // an empty block counts as erased too
    FUZZ_CHECK(!(otp.valid && otp.blank));
    // Valid exactly when a listed product was found; type 0 stands for anything unusable.
    FUZZ_CHECK(otp.valid == product_code_is_known(otp.product.type));

    // Only the last marker counts, and only as a whole record inside the 512-byte block.
    const long last = lastMarker(data, size);
    const bool hasRecord = !otp.blank && last >= 0 && size_t(last) % recordSize == 0
        && size_t(last) + recordSize <= std::min(size, blockSize);
    if (!hasRecord) {
        FUZZ_CHECK(!otp.valid);
        FUZZ_CHECK(otp.product == ProductInfo());
        FUZZ_CHECK(std::all_of(otp.data.begin(), otp.data.end(), [](quint8 b) { return b == 0; }));
    } else {
        const uint8_t *record = data + last;
        // Devices programmed with code 0x23 are product 43.
        const int code = record[4] == 0x23 ? 0x2B : record[4];
        FUZZ_CHECK(otp.product.raw_type == code);
        FUZZ_CHECK(otp.valid == product_code_is_known(normalise_product_code(quint8(code))));
        // An unlisted code leaves type 0, not the catalogue's "unknown".
        FUZZ_CHECK(otp.product.type == code || otp.product.type == product_code_invalid);
        FUZZ_CHECK(otp.product.type != product_code_unknown);
        FUZZ_CHECK(otp.product.byte1 == record[5] && otp.product.byte2 == record[6] && otp.product.byte3 == record[7]);
        FUZZ_CHECK(std::equal(otp.data.begin(), otp.data.end(), record + 8));
    }

    FUZZ_CHECK(otp.toString().contains(QLatin1String("Marker valid\n")) == otp.valid);
    return 0;
}
