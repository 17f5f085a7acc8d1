// DfuProgressParser and parseDfuProgressLine with any tool output: updates only from whole
// update lines, percentages from 0 to 100, and the same updates however the output is cut
// into reads.

#include "fuzzcheck.h"

#include "device/dfuprogress.h"

namespace {

const char *phaseWord(DfuPhase phase)
{
    switch (phase) {
    case DfuPhase::erase:
        return "Erase";
    case DfuPhase::download:
        return "Download";
    case DfuPhase::upload:
        return "Upload";
    }
    return nullptr;
}

void checkUpdate(const DfuProgress &update)
{
    FUZZ_CHECK(phaseWord(update.phase) != nullptr);
    FUZZ_CHECK(update.percent >= 0 && update.percent <= 100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int readSize = data[0] % 64 + 1; // the first byte chooses how the output is cut
    const QByteArray output = fuzzBytes(data + 1, size - 1);

    // One line on its own: the phase word before the first tab, then the bar, then the %.
    if (const std::optional<DfuProgress> update = parseDfuProgressLine(output)) {
        checkUpdate(*update);
        const int tab = output.indexOf('\t');
        FUZZ_CHECK(tab >= 0 && output.left(tab).trimmed() == phaseWord(update->phase));
        const int open = output.indexOf('[', tab);
        FUZZ_CHECK(open > tab && output.indexOf('%', output.indexOf(']', open)) > open);
    }

    // Every piece between carriage returns and line feeds, parsed on its own; an overlong
    // piece is no update.
    QVector<DfuProgress> expected;
    int start = 0;
    for (int i = 0; i <= output.size(); ++i) {
        if (i == output.size() || output.at(i) == '\r' || output.at(i) == '\n') {
            const QByteArray piece = output.mid(start, i - start);
            if (piece.size() <= DfuProgressParser::maxLineLength) {
                if (const std::optional<DfuProgress> update = parseDfuProgressLine(piece))
                    expected.append(*update);
            }
            start = i + 1;
        }
    }

    DfuProgressParser whole;
    QVector<DfuProgress> updates = whole.feed(output);
    updates += whole.finish();
    FUZZ_CHECK(updates == expected);

    DfuProgressParser cut;
    QVector<DfuProgress> pieces;
    for (int at = 0; at < output.size(); at += readSize)
        pieces += cut.feed(output.mid(at, readSize));
    pieces += cut.finish();
    FUZZ_CHECK(pieces == expected);

    for (const DfuProgress &update : qAsConst(expected))
        checkUpdate(update);
    return 0;
}
