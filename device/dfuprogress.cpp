/*
 * Cuts the tool's output into lines at carriage returns and line feeds and turns those that read
 * as progress into updates. Pieces collect in the parser between calls to feed, and finish takes
 * what is left once the output has ended.
 */
#include "dfuprogress.h"

namespace {

std::optional<DfuPhase> phaseOf(const QByteArray &word)
{
    if (word == "Erase")
        return DfuPhase::erase;
    if (word == "Download")
        return DfuPhase::download;
    if (word == "Upload")
        return DfuPhase::upload;
    return std::nullopt;
}

} // namespace

std::optional<DfuProgress> parseDfuProgressLine(const QByteArray &line)
{
    const int tab = line.indexOf('\t');
    if (tab < 0)
        return std::nullopt;
    const std::optional<DfuPhase> phase = phaseOf(line.left(tab).trimmed());
    if (!phase)
        return std::nullopt;
    const int open = line.indexOf('[', tab);
    const int close = open < 0 ? -1 : line.indexOf(']', open);
    if (close < 0)
        return std::nullopt;
    const int percentSign = line.indexOf('%', close);
    if (percentSign < 0)
        return std::nullopt;
    // The text between the bar and the percent sign: for "]  36%" it is "36". Three digits at
    // most, so toInt cannot overflow.
    const QByteArray number = line.mid(close + 1, percentSign - close - 1).trimmed();
    if (number.isEmpty() || number.size() > 3)
        return std::nullopt;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const int percent = number.toInt();
    if (percent > 100)
        return std::nullopt;
    return DfuProgress{*phase, percent};
}

void DfuProgressParser::complete(QVector<DfuProgress> &updates)
{
    // The first 512 bytes of an overlong line are still pending and could read as an update, so
    // the flag drops them.
    if (!m_overlong) {
        if (const std::optional<DfuProgress> update = parseDfuProgressLine(m_pending))
            updates.append(*update);
    }
    m_pending.clear();
    m_overlong = false;
}

QVector<DfuProgress> DfuProgressParser::feed(const QByteArray &chunk)
{
    QVector<DfuProgress> updates;
    for (const char c : chunk) {
        // The empty line inside "\r\n" parses to nothing.
        if (c == '\r' || c == '\n') {
            complete(updates);
        } else if (m_pending.size() < maxLineLength) {
            m_pending.append(c);
        } else {
            m_overlong = true;
        }
    }
    return updates;
}

QVector<DfuProgress> DfuProgressParser::finish()
{
    QVector<DfuProgress> updates;
    complete(updates);
    return updates;
}
