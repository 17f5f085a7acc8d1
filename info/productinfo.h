#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>
#include <array>

// The records' vocabulary: the catalogue, its fields and the judgements on records are free
// functions and fields in snake_case, as the device's documents name them; a record's
// conversions are named as Qt names its own (fromBytes, fromWord, toString).

// One row of the product catalogue.
struct ProductEntry
{
    quint8 code;
    QString code_text;  // short tag used in log texts
    QString codename;   // project codename, kept for reference only
    QString model_name; // shown in the status line
    QString full_name;  // shown in the window heading
};

// The fixed table of the family's products, ten rows, filled during static
// initialisation and read-only afterwards (safe to read from any thread).
using ProductCatalogue = std::array<ProductEntry, 10>;
const ProductCatalogue &product_catalogue();

// Codes with a meaning of their own.
constexpr quint8 product_code_invalid = 0;     // no usable product information
constexpr quint8 product_code_unknown = 254;   // a code the catalogue does not list
constexpr quint8 product_code_undefined = 255; // erased memory, never programmed

// `code` if the catalogue lists it, else 254.
quint8 normalise_product_code(quint8 code);
// 1..254
bool product_code_is_valid(quint8 code);
// 1..253
bool product_code_is_known(quint8 code);
// The row's code_text, or "impossible type" for a code the catalogue lacks.
QString product_code_text(quint8 code);

// A product code as read from a device or an image, with the three further bytes of its
// 32-bit product word.
//
// Two ways to build one, kept apart on purpose:
//  - ProductInfo::fromWord(word): from the little-endian product word of an OTP record or
//    FW info block; the code is normalised (an unlisted code becomes 254, its raw value
//    stays in raw_type).
//  - ProductInfo(code): from a bare code, taken unchanged (not normalised), bytes 0xFF,
//    raw_type 0; used to look up the texts of a known code.
struct ProductInfo
{
    quint8 type = product_code_invalid;
    quint8 byte1 = 0xFF;
    quint8 byte2 = 0xFF;
    quint8 byte3 = 0xFF;
    qint32 raw_type = 0;

    ProductInfo() = default;
    explicit ProductInfo(quint8 code);
    static ProductInfo fromWord(quint32 word);

    // Texts of the row whose code equals `type`; empty when there is none.
    QString model_name() const;
    QString full_name() const;

    // "product <model> (code <type>)" (the code's text for a code not in the catalogue), plus " [rr b1 b2 b3]" in hex when the code is
    // unknown or any further byte was programmed.
    QString toString() const;

    bool operator==(const ProductInfo &other) const;
    bool operator!=(const ProductInfo &other) const { return !(*this == other); }
};

// Compares the product codes only.
bool same_type(const ProductInfo &a, const ProductInfo &b);

// Writes the text form unquoted; the stream's settings are kept.
QDebug operator<<(QDebug dbg, const ProductInfo &product);

Q_DECLARE_METATYPE(ProductInfo)
