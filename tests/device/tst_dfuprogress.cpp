// The progress updates in dfu-util's output, as they arrive through the pipe.
#include "device/dfuprogress.h"

#include <QtTest>

// Checks that progress updates are picked out of dfu-util's output, first from one line at a time
// with parseDfuProgressLine(), then from a byte stream through DfuProgressParser. Each _data
// method fills a table, and QtTest runs the test of the same name once per row. The stream tests
// go through feedInPieces(), which cuts the output into chunks, gathers what feed() returns for
// each and ends with finish(). The metatype declared here lets DfuProgress, alone or in a QVector,
// be a table column that QFETCH reads back.
Q_DECLARE_METATYPE(DfuProgress)

namespace {

// Output as dfu-util 0.11 prints it: banner and status lines, then carriage-return updates.
const QByteArray realDownload = "dfu-util 0.11\n\nCopyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                                "Opening DFU capable USB device...\nDevice ID 0483:df11\n"
                                "Downloading element to address = 0x08000000, size = 625900\n"
                                "\rErase   \t[                         ]   0%            0 bytes"
                                "\rErase   \t[=====                    ]  20%       126976 bytes"
                                "\rErase   \t[=========================] 100%       625900 bytes\n"
                                "Erase    done.\n"
                                "\rDownload\t[                         ]   0%            0 bytes"
                                "\rDownload\t[=========                ]  36%       229376 bytes"
                                "\rDownload\t[=========================] 100%       625900 bytes\n"
                                "Download done.\nFile downloaded successfully\nSubmitting leave request...\n";

// Each call has a parser of its own, so no half-read line is carried from one comparison into the
// next. The step must be above zero or the loop would not end. mid() stops at the end of the data:
// 10 bytes in pieces of 4 arrive as 4, 4 and 2.
QVector<DfuProgress> feedInPieces(const QByteArray &output, int pieceSize)
{
    DfuProgressParser parser;
    QVector<DfuProgress> updates;
    for (int at = 0; at < output.size(); at += pieceSize)
        updates += parser.feed(output.mid(at, pieceSize));
    // An update with no line end after it can come out here, so leaving this out would lose the
    // closing 100% of a run that stops early.
    updates += parser.finish();
    return updates;
}

} // namespace

class TestDfuProgress : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void stream_data();
    void stream();
    void splitAnywhereGivesTheSameUpdates();
    void overlongLineIsDropped();
};

void TestDfuProgress::line_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isUpdate");
    QTest::addColumn<DfuProgress>("expected");

    QTest::newRow("erase") << QByteArray("Erase   \t[=====                    ]  20%       126976 bytes") << true
                           << DfuProgress{DfuPhase::erase, 20};
    QTest::newRow("download") << QByteArray("Download\t[=========                ]  36%       229376 bytes") << true
                              << DfuProgress{DfuPhase::download, 36};
    // The phase word is followed directly by the tab here, while the rows above pad it to eight
    // characters; both forms have to be read.
    QTest::newRow("upload, unpadded") << QByteArray("Upload\t[=========================] 100%       625900 bytes")
                                      << true << DfuProgress{DfuPhase::upload, 100};
    QTest::newRow("zero") << QByteArray("Upload  \t[                         ]   0%            0 bytes") << true
                          << DfuProgress{DfuPhase::upload, 0};
    // From here on the lines are refused. The default DfuProgress only fills the column, as line()
    // compares it for updates alone.
    QTest::newRow("status line") << QByteArray("Erase    done.") << false << DfuProgress{};
    QTest::newRow("banner") << QByteArray("dfu-util 0.11") << false << DfuProgress{};
    QTest::newRow("unknown phase") << QByteArray("Verify\t[=====] 20% 100 bytes") << false << DfuProgress{};
    // 100 is the highest percentage taken, as the upload row shows; one more makes the whole line
    // no update instead of being cut to 100.
    QTest::newRow("over 100") << QByteArray("Download\t[=====] 101% 100 bytes") << false << DfuProgress{};
    QTest::newRow("negative") << QByteArray("Download\t[=====] -5% 100 bytes") << false << DfuProgress{};
    QTest::newRow("no percent sign") << QByteArray("Download\t[=====] 20 100 bytes") << false << DfuProgress{};
    QTest::newRow("no bar") << QByteArray("Download\t20%") << false << DfuProgress{};
    // Twenty nines do not fit a 64-bit integer, so the conversion has to fail rather than wrap
    // round to a number that might fall between 0 and 100.
    QTest::newRow("huge number") << QByteArray("Download\t[=] 99999999999999999999% 1 bytes") << false << DfuProgress{};
    QTest::newRow("empty") << QByteArray() << false << DfuProgress{};
}

void TestDfuProgress::line()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isUpdate);
    QFETCH(DfuProgress, expected);

    const std::optional<DfuProgress> parsed = parseDfuProgressLine(line);
    // QCOMPARE leaves the method when it fails, so the optional is not dereferenced below when it
    // is empty.
    QCOMPARE(parsed.has_value(), isUpdate);
    if (isUpdate)
        QCOMPARE(*parsed, expected);
}

void TestDfuProgress::stream_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QVector<DfuProgress>>("expected");

    // Six updates come from three erase and three download lines. The banner, the "done." lines
    // and the closing status lines add nothing, and the 0% updates count like the others.
    QTest::newRow("erase then download") << realDownload
                                         << QVector<DfuProgress>{{DfuPhase::erase, 0},     {DfuPhase::erase, 20},
                                                                 {DfuPhase::erase, 100},   {DfuPhase::download, 0},
                                                                 {DfuPhase::download, 36}, {DfuPhase::download, 100}};
    QTest::newRow("upload") << QByteArray("DfuSe interface name: \"Internal Flash  \"\n"
                                          "\rUpload\t[============             ]  48%       301056 bytes"
                                          "\rUpload\t[=========================] 100%       625900 bytes\n"
                                          "Upload done.\n")
                            << QVector<DfuProgress>{{DfuPhase::upload, 48}, {DfuPhase::upload, 100}};
    // The last update of a run that ends before its line feed still counts.
    QTest::newRow("100% without a line feed")
        << QByteArray("\rDownload\t[====] 96% 1 bytes\rDownload\t[=====] 100% 625900 bytes")
        << QVector<DfuProgress>{{DfuPhase::download, 96}, {DfuPhase::download, 100}};
    // The carriage return already ends the update, so the line feed after it closes an empty line,
    // which must neither repeat the 4% nor add an entry.
    QTest::newRow("Windows line ends") << QByteArray("\rErase   \t[=] 4% 26624 bytes\r\nErase    done.\r\n")
                                       << QVector<DfuProgress>{{DfuPhase::erase, 4}};
    QTest::newRow("garbage") << QByteArray("\x01\x02\r\r\n%%%]][[\t\tDownload\t\xff\xfe 50%\n\0\0\0", 28)
                             << QVector<DfuProgress>{};
    QTest::newRow("nothing") << QByteArray() << QVector<DfuProgress>{};
}

void TestDfuProgress::stream()
{
    QFETCH(QByteArray, output);
    QFETCH(QVector<DfuProgress>, expected);
    // One more than the size hands over the whole output in a single piece and keeps the step
    // above zero for the empty row.
    QCOMPARE(feedInPieces(output, output.size() + 1), expected);
}

// The pipe cuts the output wherever it likes: inside the phase word, inside the number,
// between the carriage return and the text.
void TestDfuProgress::splitAnywhereGivesTheSameUpdates()
{
    const QVector<DfuProgress> whole = feedInPieces(realDownload, realDownload.size());
    // Fixes the count first; otherwise a parser that found nothing would pass the loop below by
    // comparing empty lists.
    QCOMPARE(whole.size(), 6);
    // One update takes about 60 bytes, so these sizes run from single bytes to pieces longer than
    // a whole update.
    for (int pieceSize = 1; pieceSize < 80; ++pieceSize)
        QCOMPARE(feedInPieces(realDownload, pieceSize), whole);
}

void TestDfuProgress::overlongLineIsDropped()
{
    DfuProgressParser parser;
    // An update hidden at the end of a line too long to be one is not taken.
    const QByteArray overlong = QByteArray(DfuProgressParser::maxLineLength * 4, 'x') + "Download\t[=====] 50% 1 bytes";
    QVERIFY(parser.feed(overlong).isEmpty());
    // The next line starts afresh.
    QCOMPARE(parser.feed("\rDownload\t[=====] 60% 1 bytes\n"), (QVector<DfuProgress>{{DfuPhase::download, 60}}));
    // The 60% line was ended by its line feed and has been returned already, so finish() must not
    // report it again.
    QVERIFY(parser.finish().isEmpty());
}

QTEST_GUILESS_MAIN(TestDfuProgress)
#include "tst_dfuprogress.moc"
