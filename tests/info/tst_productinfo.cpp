/*
 * Checks the catalogue of product codes and the ProductInfo value that is built from a code or
 * from a 32-bit word. Each data function fills the rows that the test of the same name fetches by
 * column name, so names and types must agree in both. The tests climb from the bare catalogue
 * through the functions on one byte to the whole word, whose low byte is the code, and end with
 * comparison and debug output. They share no state, so each can run alone.
 */
#include "info/productinfo.h"
#include "support/messagecapture.h"

#include <QtTest>

class TestProductInfo : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the slots through moc and calls a test once for each row of its _data partner.
    void catalogueRows_data();
    void catalogueRows();
    void codeFunctions_data();
    void codeFunctions();
    void fromWord_data();
    void fromWord();
    void bareCode();
    void names_data();
    void names();
    void sameType();
    void debugStreamKeepsSettings();
};

void TestProductInfo::catalogueRows_data()
{
    // The position in the catalogue, not the code: the entries are not sorted by code, since 255
    // stands at 1 and 254 at 9.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("codeText");
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("fullName");

    QTest::newRow("invalid") << 0 << 0 << "invalid"
                             << "Invalid"
                             << "N/A"
                             << "N/A";
    QTest::newRow("undefined") << 1 << 255 << "undefined"
                               << "Undefined"
                               << "?"
                               << "?";
    QTest::newRow("KRNA") << 2 << 3 << "KRNA"
                          << "Kronak"
                          << "Studio-7"
                          << "Studio-7 Synqlink";
    QTest::newRow("VELO") << 3 << 4 << "VELO"
                          << "Veloria"
                          << "Studio-8"
                          << "Vantoro Studio-8";
    QTest::newRow("MORA") << 4 << 43 << "MORA"
                          << "Moravan"
                          << "Q4"
                          << "Q4 Synqlink";
    QTest::newRow("Q4I") << 5 << 11 << "Q4I"
                         << "Q4i"
                         << "Q4 Industrial"
                         << "Q4 Industrial";
    // The model name and the full name are separate texts; here neither can be derived from the
    // other.
    QTest::newRow("SILV") << 6 << 132 << "SILV"
                          << "Silvend"
                          << "M3X"
                          << "Vantoro M3 & M3X";
    QTest::newRow("TUVA") << 7 << 30 << "TUVA"
                          << "Tuvalo"
                          << "M30"
                          << "Vantoro M30";
    QTest::newRow("ZEPH") << 8 << 140 << "ZEPH"
                          << "Zephon"
                          << "R20 or R20X"
                          << "Vantoro R20 & R20X series";
    QTest::newRow("unknown") << 9 << 254 << "unknown"
                             << "Unknown"
                             << "unknown"
                             << "unknown";
}

// Compares one catalogue entry, taken by position, with its row.
void TestProductInfo::catalogueRows()
{
    QFETCH(int, row);
    QFETCH(int, code);
    QFETCH(QString, codeText);
    QFETCH(QString, codename);
    QFETCH(QString, modelName);
    QFETCH(QString, fullName);

    // A wrong count ends the test here, before the position is used as an index. A new entry needs
    // this number and a data row.
    QCOMPARE(int(product_catalogue().size()), 10);
    const ProductEntry &entry = product_catalogue().at(size_t(row));
    // The code is widened to int to match the column's type.
    QCOMPARE(int(entry.code), code);
    QCOMPARE(entry.code_text, codeText);
    QCOMPARE(entry.codename, codename);
    QCOMPARE(entry.model_name, modelName);
    QCOMPARE(entry.full_name, fullName);
}

// Unlisted codes normalise to 254, but the other three functions look at the code as given. So 7
// gives "impossible type" and counts as known, while 254 gives "unknown" and does not.
void TestProductInfo::codeFunctions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("normalised");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<bool>("isKnown");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0 << 0 << false << false << "invalid";
    QTest::newRow("1 unlisted") << 1 << 254 << true << true << "impossible type";
    QTest::newRow("3") << 3 << 3 << true << true << "KRNA";
    QTest::newRow("7 unlisted") << 7 << 254 << true << true << "impossible type";
    QTest::newRow("35 (0x23) unlisted") << 0x23 << 254 << true << true << "impossible type";
    QTest::newRow("43") << 43 << 43 << true << true << "MORA";
    QTest::newRow("140") << 140 << 140 << true << true << "ZEPH";
    QTest::newRow("253 unlisted") << 253 << 254 << true << true << "impossible type";
    // The one row where valid and known differ: 254 is valid, yet names no product. 0 and 255 are
    // neither.
    QTest::newRow("254") << 254 << 254 << true << false << "unknown";
    QTest::newRow("255") << 255 << 255 << false << false << "undefined";
}

void TestProductInfo::codeFunctions()
{
    QFETCH(int, code);
    QFETCH(int, normalised);
    QFETCH(bool, isValid);
    QFETCH(bool, isKnown);
    QFETCH(QString, text);

    QCOMPARE(int(normalise_product_code(quint8(code))), normalised);
    QCOMPARE(product_code_is_valid(quint8(code)), isValid);
    QCOMPARE(product_code_is_known(quint8(code)), isKnown);
    QCOMPARE(product_code_text(quint8(code)), text);
}

// The text ends with the four bytes in brackets when one of the upper three is not 0xFF, or when
// the type is 254. Other words give the short form.
void TestProductInfo::fromWord_data()
{
    QTest::addColumn<quint32>("word");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("rawType");
    QTest::addColumn<QString>("text");

    QTest::newRow("140, bytes unprogrammed") << 0xFFFFFF8Cu << 140 << 140 << "product R20 or R20X (code 140)";
    // The bytes are listed from the lowest up: 0x0102038C holds 8c (140), then 03, 02 and 01.
    QTest::newRow("140, bytes 3 2 1") << 0x0102038Cu << 140 << 140 << "product R20 or R20X (code 140) [8c 03 02 01]";
    QTest::newRow("140, one byte programmed")
        << 0xFF00FF8Cu << 140 << 140 << "product R20 or R20X (code 140) [8c ff 00 ff]";
    // The type becomes 254, while raw_type and the first byte in the brackets keep the 7 that was
    // read.
    QTest::newRow("unlisted 7, zero bytes") << 0x00000007u << 254 << 7 << "product unknown (code 254) [07 00 00 00]";
    // The upper bytes are all 0xFF here; the type 254 alone brings the brackets.
    QTest::newRow("254, bytes unprogrammed") << 0xFFFFFFFEu << 254 << 254 << "product unknown (code 254) [fe ff ff ff]";
    QTest::newRow("four 0xFF") << 0xFFFFFFFFu << 255 << 255 << "product undefined (code 255)";
    QTest::newRow("zero word") << 0x00000000u << 0 << 0 << "product invalid (code 0) [00 00 00 00]";
    QTest::newRow("43") << 0xFFFFFF2Bu << 43 << 43 << "product Q4 (code 43)";
}

// Splits the word a second time with shifts, independently of fromWord, to check the three upper
// bytes.
void TestProductInfo::fromWord()
{
    QFETCH(quint32, word);
    QFETCH(int, type);
    QFETCH(int, rawType);
    QFETCH(QString, text);

    const ProductInfo product = ProductInfo::fromWord(word);
    QCOMPARE(int(product.type), type);
    QCOMPARE(product.raw_type, rawType);
    // For 0x0102038C the shifts by 8, 16 and 24 give 3, 2 and 1.
    QCOMPARE(int(product.byte1), int((word >> 8) & 0xFF));
    QCOMPARE(int(product.byte2), int((word >> 16) & 0xFF));
    QCOMPARE(int(product.byte3), int(word >> 24));
    QCOMPARE(product.toString(), text);
}

void TestProductInfo::bareCode()
{
    const ProductInfo standard;
    QCOMPARE(int(standard.type), 0);
    QCOMPARE(standard.raw_type, 0);
    // No brackets, unlike the zero word in fromWord_data, whose upper bytes are 0.
    QCOMPARE(standard.toString(), QStringLiteral("product invalid (code 0)"));

    // A bare code is taken as it is, not normalised.
    const ProductInfo unlisted(quint8(7));
    QCOMPARE(int(unlisted.type), 7);
    QCOMPARE(int(unlisted.byte1), 0xFF);
    QCOMPARE(int(unlisted.byte2), 0xFF);
    QCOMPARE(int(unlisted.byte3), 0xFF);
    // raw_type is filled only by fromWord; a bare code leaves it at 0.
    QCOMPARE(unlisted.raw_type, 0);
    QCOMPARE(unlisted.toString(), QStringLiteral("product impossible type (code 7)"));

    const ProductInfo listed(quint8(140));
    QCOMPARE(listed.toString(), QStringLiteral("product R20 or R20X (code 140)"));
    // The first byte in the brackets comes from raw_type, hence 00 and not fe.
    QCOMPARE(ProductInfo(quint8(254)).toString(), QStringLiteral("product unknown (code 254) [00 ff ff ff]"));
}

void TestProductInfo::names_data()
{
    // A column of this type needs ProductInfo to be copyable and known to Qt's meta-type system.
    QTest::addColumn<ProductInfo>("product");
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("fullName");

    QTest::newRow("bare 140") << ProductInfo(quint8(140)) << "R20 or R20X"
                              << "Vantoro R20 & R20X series";
    QTest::newRow("word 43") << ProductInfo::fromWord(0x0000002Bu) << "Q4"
                             << "Q4 Synqlink";
    QTest::newRow("word unlisted 7") << ProductInfo::fromWord(7u) << "unknown"
                                     << "unknown";
    QTest::newRow("default") << ProductInfo() << "N/A"
                             << "N/A";
    // A bare 7 is not normalised and matches no entry, so both names are empty; through fromWord
    // it becomes 254 and gets that entry's "unknown".
    QTest::newRow("bare unlisted 7") << ProductInfo(quint8(7)) << ""
                                     << "";
}

void TestProductInfo::names()
{
    QFETCH(ProductInfo, product);
    QFETCH(QString, modelName);
    QFETCH(QString, fullName);

    QCOMPARE(product.model_name(), modelName);
    QCOMPARE(product.full_name(), fullName);
}

void TestProductInfo::sameType()
{
    // Only the type counts: the upper bytes differ here, and raw_type (140 against 0) differs in
    // the next line.
    QVERIFY(same_type(ProductInfo::fromWord(0xFFFFFF8Cu), ProductInfo::fromWord(0x0102038Cu)));
    QVERIFY(same_type(ProductInfo::fromWord(0xFFFFFF8Cu), ProductInfo(quint8(140))));
    // Two different unlisted codes both normalise to 254.
    QVERIFY(same_type(ProductInfo::fromWord(7u), ProductInfo::fromWord(8u)));
    QVERIFY(!same_type(ProductInfo::fromWord(0xFFFFFF8Cu), ProductInfo::fromWord(0xFFFFFF2Bu)));
    // 0 and 255 both name no product, but stay different types.
    QVERIFY(!same_type(ProductInfo(), ProductInfo::fromWord(0xFFFFFFFFu)));
}

void TestProductInfo::debugStreamKeepsSettings()
{
    // Must exist before the first qDebug line, whose message is sent when its statement ends.
    MessageCapture capture;
    // Had the product's operator left spacing or quoting switched off, "next" would lose its space
    // or its quotes. The line below checks the reverse, that nospace() stays in force.
    qDebug() << ProductInfo::fromWord(0x0102038Cu) << QStringLiteral("next");
    qDebug().nospace() << "a" << ProductInfo() << "b";
    QCOMPARE(capture.messages(),
             QStringList({QStringLiteral("product R20 or R20X (code 140) [8c 03 02 01] \"next\""),
                          QStringLiteral("aproduct invalid (code 0)b")}));
}

// Creates no application object; these tests need neither an event loop nor widgets.
QTEST_APPLESS_MAIN(TestProductInfo)
#include "tst_productinfo.moc"
