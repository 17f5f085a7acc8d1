// Decoding another program's output without losing a byte.
#include "base/tooltext.h"

#include <QtTest>

// Feeds valid and broken UTF-8 to decodeLossless. Bytes that cannot be decoded come back as
// special characters, which escapedByte maps back to the byte; for an ordinary character it gives
// a negative number.
class TestToolText : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
};

void TestToolText::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("escaped"); // the bytes that were not valid UTF-8, in order

    // Takes the size explicitly, so the length never depends on a terminating NUL.
    const auto raw = [](const char *data, int size) { return QByteArray(data, size); };
    QTest::newRow("ASCII") << QByteArray("dfu-util 0.11") << "dfu-util 0.11" << QList<int>();
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xb6\xc3\x9f") << QString::fromUtf8("Größ") << QList<int>();
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x94\x8c") << QString::fromUtf8("\xf0\x9f\x94\x8c")
                                << QList<int>();
    // The literal is split because "\xffb" would be read as one longer hex escape.
    QTest::newRow("a lone byte above 0x7f") << raw("a\xff"
                                                   "b",
                                                   3)
                                            << QString() << QList<int>{0xff};
    // 0xc3 opens a two-byte sequence whose second byte is missing.
    QTest::newRow("a cut sequence at the end") << raw("a\xc3", 2) << QString() << QList<int>{0xc3};
    // Decoded naively these two bytes give 0x2f, a slash, but UTF-8 allows only the shortest form,
    // so both are escaped.
    QTest::newRow("an overlong slash") << raw("\xc0\xaf", 2) << QString() << QList<int>{0xc0, 0xaf};
    // These bytes would give U+D800, half of a surrogate pair, which UTF-8 must not encode.
    QTest::newRow("an encoded surrogate") << raw("\xed\xa0\x80", 3) << QString() << QList<int>{0xed, 0xa0, 0x80};
    // This would be 0x110000, one past the last code point, 0x10FFFF.
    QTest::newRow("past Unicode's end") << raw("\xf4\x90\x80\x80", 4) << QString()
                                        << QList<int>{0xf4, 0x90, 0x80, 0x80};
}

void TestToolText::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QList<int>, escaped);

    const QString decoded = decodeLossless(bytes);
    QList<int> seen;
    QByteArray again;
    for (const QChar c : decoded) {
        const int byte = escapedByte(c);
        if (byte >= 0)
            seen << byte;
    }
    QCOMPARE(seen, escaped);
    // Rows with escaped bytes leave text empty, so their decoded form is checked only by the round
    // trip below.
    if (escaped.isEmpty())
        QCOMPARE(decoded, text);
    // No byte is lost: the valid text and the escaped bytes make the input again.
    for (int i = 0; i < decoded.size(); ++i) {
        const int byte = escapedByte(decoded.at(i));
        if (byte >= 0) {
            again += char(byte);
        } else if (decoded.at(i).isHighSurrogate() && i + 1 < decoded.size()) {
            // A character past U+FFFF takes two QChars, and neither half has a UTF-8 form alone.
            // The pair is converted together and the second half skipped; the four-byte row ends
            // up here.
            again += decoded.mid(i, 2).toUtf8();
            ++i;
        } else {
            again += QString(decoded.at(i)).toUtf8();
        }
    }
    QCOMPARE(again, bytes);
}

QTEST_GUILESS_MAIN(TestToolText)
#include "tst_tooltext.moc"
