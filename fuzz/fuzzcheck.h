#pragma once

// What every harness shares. FUZZ_CHECK holds in every build type (Q_ASSERT is off in
// release builds) and aborts, which libFuzzer reports as a crash with the input saved.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// The start of the bootloader's interface line in dfu-util's listing.
const QLatin1String supportedStart("Found DFU: [0483:df11] ver=2200");

inline bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The input as a byte array over libFuzzer's own buffer, which has no slack after its
// last byte: a read past the end in our code hits AddressSanitizer's red zone.
inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
}

// The input as text, decoded the way the program decodes the tool's output.
inline QString fuzzText(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
}
