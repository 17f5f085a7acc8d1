// FW_Info::fromBytes with any bytes: the default record for malformed data, no read
// outside the data, and for a well-formed block texts taken from their fields.

#include "fuzzcheck.h"

#include "info/fw_info.h"
#include "info/productinfo.h"

#include <cstring>

namespace {

const uint8_t beginMarker[] = {0x12, 0x47, 0x23, 0x01};
const uint8_t endMarker[] = {0x13, 0x47, 0x23, 0x01};
constexpr long lastMarkerStart = 1948; // both markers lie within the first 1952 bytes
constexpr long fieldSize = 32;
constexpr long headerSize = 72;
constexpr long pairSize = 2 * fieldSize;

// Where the first marker starts, found without the parser's means; -1 without one.
long firstMarker(const uint8_t *data, size_t size, const uint8_t (&marker)[4])
{
    for (size_t i = 0; i + sizeof marker <= size; ++i) {
        if (std::memcmp(data + i, marker, sizeof marker) == 0)
            return long(i);
    }
    return -1;
}

// Whether `text` is what the 32-byte field at `offset` holds: its bytes, then a zero.
// A field without a zero byte holds the empty text.
bool fieldHolds(const uint8_t *data, long offset, const QString &text)
{
    const uint8_t *field = data + offset;
    const void *zero = std::memchr(field, 0, fieldSize);
    if (!zero)
        return text.isEmpty();
    const int length = int(static_cast<const uint8_t *>(zero) - field);
    return text == QString::fromLatin1(reinterpret_cast<const char *>(field), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FW_Info fw = FW_Info::fromBytes(fuzzBytes(data, size));

    const long b = firstMarker(data, size, beginMarker);
    const long e = firstMarker(data, size, endMarker);
    const long pairBytes = e - b - headerSize;
    const bool wellFormed =
        b >= 0 && e >= 0 && b <= lastMarkerStart && e <= lastMarkerStart && pairBytes >= 0 && pairBytes % pairSize == 0;
    FUZZ_CHECK(fw.valid == wellFormed);

    if (!fw.valid) {
        FUZZ_CHECK(fw.product == ProductInfo());
        FUZZ_CHECK(fw.name.isEmpty() && fw.revision.isEmpty() && fw.details.isEmpty());
        FUZZ_CHECK(fw.toString() == QLatin1String("FW info:\n\tInvalid"));
        return 0;
    }

    FUZZ_CHECK(fw.product.raw_type == data[b + 4]);
    FUZZ_CHECK(fw.product.byte1 == data[b + 5] && fw.product.byte2 == data[b + 6] && fw.product.byte3 == data[b + 7]);
    FUZZ_CHECK(fieldHolds(data, b + 8, fw.name));
    FUZZ_CHECK(fieldHolds(data, b + 8 + fieldSize, fw.revision));

    // The pairs in order from the first; they end at the first pair with an empty text.
    const long pairs = pairBytes / pairSize;
    FUZZ_CHECK(fw.details.size() <= pairs);
    for (int i = 0; i < fw.details.size(); ++i) {
        const auto &pair = fw.details.at(i);
        FUZZ_CHECK(!pair.first.isEmpty() && !pair.second.isEmpty());
        FUZZ_CHECK(fieldHolds(data, b + headerSize + pairSize * i, pair.first));
        FUZZ_CHECK(fieldHolds(data, b + headerSize + pairSize * i + fieldSize, pair.second));
    }
    if (fw.details.size() < pairs) {
        const long next = b + headerSize + pairSize * fw.details.size();
        FUZZ_CHECK(fieldHolds(data, next, QString()) || fieldHolds(data, next + fieldSize, QString()));
    }

    FUZZ_CHECK(fw.toString().startsWith(QLatin1String("FW info:\n  Type: ")));
    return 0;
}
