// Keeping the head and tail of a tool's output.
#include "device/boundedoutput.h"

#include <QtTest>

class TestBoundedOutput : public QObject
{
    Q_OBJECT

private slots:
    void keeps_data();
    void keeps();
    void chunkingDoesNotMatter();
};

void TestBoundedOutput::keeps_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<qint64>("omitted");

    // Limits in the test: head 4, tail 3.
    QTest::newRow("nothing") << QList<QByteArray>{} << QByteArray() << qint64(0);
    QTest::newRow("fits in the head") << QList<QByteArray>{"abc"} << QByteArray("abc") << qint64(0);
    // The first chunk fills the head exactly and the second fills the tail exactly, so 4 + 3 bytes
    // come back joined, with no marker between them.
    QTest::newRow("fits in head and tail") << QList<QByteArray>{"abcd", "efg"} << QByteArray("abcdefg") << qint64(0);
    QTest::newRow("one byte too many") << QList<QByteArray>{"abcdefgh"}
                                       << QByteArray("abcd\n[... 1 bytes left out ...]\nfgh") << qint64(1);
    QTest::newRow("long single chunk") << QList<QByteArray>{QByteArray("head") + QByteArray(1000, '.') + "end"}
                                       << QByteArray("head\n[... 1000 bytes left out ...]\nend") << qint64(1000);
    // 12 bytes less 4 of head and 3 of tail leave 5 out, "efghi". The last chunk is shorter than
    // the tail, so "jkl" has to be gathered across two chunks.
    QTest::newRow("many small chunks") << QList<QByteArray>{"ab", "cd", "ef", "gh", "ij", "kl"}
                                       << QByteArray("abcd\n[... 5 bytes left out ...]\njkl") << qint64(5);
}

void TestBoundedOutput::keeps()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, expected);
    QFETCH(qint64, omitted);

    BoundedOutput output(4, 3);
    qint64 total = 0;
    for (const QByteArray &chunk : chunks) {
        output.append(chunk);
        total += chunk.size();
    }
    QCOMPARE(output.bytes(), expected);
    QCOMPARE(output.omitted(), omitted);
    QCOMPARE(output.total(), total);
    QCOMPARE(output.isEmpty(), total == 0);
}

void TestBoundedOutput::chunkingDoesNotMatter()
{
    QByteArray stream;
    // The numbers make 20 + 270 + 3600 + 20000 = 23890 bytes, so 23740 are left out below. Because
    // the text keeps changing, a head or tail cut at the wrong place would not compare equal.
    for (int i = 0; i < 5000; ++i)
        stream += QByteArray::number(i) + '\n';
    BoundedOutput whole(100, 50);
    whole.append(stream);
    // The sizes lie below, between and above the two limits. 7 divides neither 100 nor 50, so a
    // chunk straddles the end of the head.
    for (int size : {1, 7, 64, 333, 4096}) {
        BoundedOutput pieces(100, 50);
        for (int at = 0; at < stream.size(); at += size)
            pieces.append(stream.mid(at, size));
        QCOMPARE(pieces.bytes(), whole.bytes());
        QCOMPARE(pieces.omitted(), qint64(stream.size() - 150));
    }
    QVERIFY(whole.bytes().startsWith(stream.left(100)));
    QVERIFY(whole.bytes().endsWith(stream.right(50)));
}

QTEST_GUILESS_MAIN(TestBoundedOutput)
#include "tst_boundedoutput.moc"
