#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QVector>

#include <optional>

// What dfu-util is doing, as its progress updates name it.
enum class DfuPhase { erase = 0, download = 1, upload = 2 };

Q_DECLARE_METATYPE(DfuPhase)

struct DfuProgress
{
    DfuPhase phase = DfuPhase::download;
    int percent = 0; // 0 to 100
};

inline bool operator==(const DfuProgress &a, const DfuProgress &b)
{
    return a.phase == b.phase && a.percent == b.percent;
}

// One update as the tool prints it, e.g. "Download\t[=====    ]  36%    229376 bytes":
// the phase word, the bar in brackets, the percentage. Nothing for any other text.
std::optional<DfuProgress> parseDfuProgressLine(const QByteArray &line);

// Turns the tool's standard output, as it arrives in pieces, into progress updates. The
// tool starts each update with a carriage return and flushes it, so an update may be split
// across reads and usually has no line feed; other lines (banner, status) are skipped.
class DfuProgressParser
{
public:
    // The updates completed by this chunk, in order.
    QVector<DfuProgress> feed(const QByteArray &chunk);
    // The update left at the end of the output without a terminator (a final "100%").
    QVector<DfuProgress> finish();

    // A line longer than this cannot be an update; it is dropped rather than kept growing.
    static constexpr int maxLineLength = 512;

private:
    void complete(QVector<DfuProgress> &updates);

    QByteArray m_pending;
    bool m_overlong = false;
};
