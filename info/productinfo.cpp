/*
 * Holds the product catalogue and turns product codes into texts and records. Lookups by code
 * share one linear search over the table. A product word is split into its code and three further
 * bytes, and the code is normalised on the way in, so later judgements can rely on 254 standing
 * for an unlisted one.
 */
#include "info/productinfo.h"

namespace {

// Returns a pointer into the static table, which the caller must not free, or null for a code
// without a row. The first matching row wins, so codes should stay unique.
const ProductEntry *findEntry(quint8 code)
{
    for (const ProductEntry &entry : product_catalogue()) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

// Builds the table while static objects are initialised, before any thread starts.
const ProductCatalogue &catalogueAtStart = product_catalogue();

} // namespace

const ProductCatalogue &product_catalogue()
{
    // Being local to the function, the table is built on the first call, so static initialisers
    // elsewhere can use it whatever their order. The row count is part of the ProductCatalogue
    // type and has to change along with the rows.
    static const ProductCatalogue catalogue = {{
        {0, QStringLiteral("invalid"), QStringLiteral("Invalid"), QStringLiteral("N/A"), QStringLiteral("N/A")},
        {255, QStringLiteral("undefined"), QStringLiteral("Undefined"), QStringLiteral("?"), QStringLiteral("?")},
        {3, QStringLiteral("KRNA"), QStringLiteral("Kronak"), QStringLiteral("Studio-7"),
         QStringLiteral("Studio-7 Synqlink")},
        {4, QStringLiteral("VELO"), QStringLiteral("Veloria"), QStringLiteral("Studio-8"),
         QStringLiteral("Vantoro Studio-8")},
        {43, QStringLiteral("MORA"), QStringLiteral("Moravan"), QStringLiteral("Q4"), QStringLiteral("Q4 Synqlink")},
        {11, QStringLiteral("Q4I"), QStringLiteral("Q4i"), QStringLiteral("Q4 Industrial"),
         QStringLiteral("Q4 Industrial")},
        {132, QStringLiteral("SILV"), QStringLiteral("Silvend"), QStringLiteral("M3X"),
         QStringLiteral("Vantoro M3 & M3X")},
        {30, QStringLiteral("TUVA"), QStringLiteral("Tuvalo"), QStringLiteral("M30"), QStringLiteral("Vantoro M30")},
        {140, QStringLiteral("ZEPH"), QStringLiteral("Zephon"), QStringLiteral("R20 or R20X"),
         QStringLiteral("Vantoro R20 & R20X series")},
        {254, QStringLiteral("unknown"), QStringLiteral("Unknown"), QStringLiteral("unknown"),
         QStringLiteral("unknown")},
    }};
    return catalogue;
}

quint8 normalise_product_code(quint8 code)
{
    // 0 and 255 have rows of their own and so pass unchanged; only codes without a row become 254.
    return findEntry(code) ? code : product_code_unknown;
}

bool product_code_is_valid(quint8 code)
{
    return code != product_code_invalid && code != product_code_undefined;
}

bool product_code_is_known(quint8 code)
{
    return product_code_is_valid(code) && code != product_code_unknown;
}

QString product_code_text(quint8 code)
{
    const ProductEntry *entry = findEntry(code);
    // The fallback is reached only with a code that was not normalised, for instance one given
    // straight to the ProductInfo constructor.
    return entry ? entry->code_text : QStringLiteral("impossible type");
}

ProductInfo::ProductInfo(quint8 code)
    : type(code)
{ }

ProductInfo ProductInfo::fromWord(quint32 word)
{
    ProductInfo product;
    // Kept before normalising, since type loses an unlisted code. The word 0x0302012B gives type
    // 43, byte1 1, byte2 2 and byte3 3.
    product.raw_type = qint32(word & 0xFFu);
    product.type = normalise_product_code(quint8(word & 0xFFu));
    product.byte1 = quint8((word >> 8) & 0xFFu);
    product.byte2 = quint8((word >> 16) & 0xFFu);
    product.byte3 = quint8((word >> 24) & 0xFFu);
    return product;
}

QString ProductInfo::model_name() const
{
    const ProductEntry *entry = findEntry(type);
    return entry ? entry->model_name : QString();
}

QString ProductInfo::full_name() const
{
    const ProductEntry *entry = findEntry(type);
    return entry ? entry->full_name : QString();
}

QString ProductInfo::toString() const
{
    // Words a support person reads: the model as the catalogue names it, and the code.
    const QString model = product_code_is_known(type) ? model_name() : QString();
    // An empty model covers both the special codes 0, 254 and 255 and a code without a row; each
    // then shows its code text instead.
    const QString name = model.isEmpty() ? product_code_text(type) : model;
    QString text = QStringLiteral("product %1 (code %2)").arg(name).arg(int(type));
    const bool unprogrammed = byte1 == 0xFF && byte2 == 0xFF && byte3 == 0xFF;
    // An unlisted code always shows its raw value.
    if (type == product_code_unknown || !unprogrammed) {
        const QChar zero(QLatin1Char('0'));
        text += QStringLiteral(" [%1 %2 %3 %4]")
                    .arg(raw_type, 2, 16, zero)
                    .arg(int(byte1), 2, 16, zero)
                    .arg(int(byte2), 2, 16, zero)
                    .arg(int(byte3), 2, 16, zero);
    }
    return text;
}

bool ProductInfo::operator==(const ProductInfo &other) const
{
    // Because raw_type counts, ProductInfo(43) differs from fromWord(0xFFFFFF2B): the first holds
    // 0 there, the second 43. Use same_type to compare products regardless of how they were built.
    return type == other.type && byte1 == other.byte1 && byte2 == other.byte2 && byte3 == other.byte3
        && raw_type == other.raw_type;
}

bool same_type(const ProductInfo &a, const ProductInfo &b)
{
    return a.type == b.type;
}

QDebug operator<<(QDebug dbg, const ProductInfo &product)
{
    QDebugStateSaver saver(dbg);
    dbg.noquote() << product.toString();
    return dbg;
}
