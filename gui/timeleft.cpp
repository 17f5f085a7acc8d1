#include "timeleft.h"

#include <cmath>

void TimeLeft::restart()
{
    m_firstMs = -1;
    m_lastMs = -1;
}

void TimeLeft::update(qint64 ms, int percent)
{
    percent = qBound(0, percent, 100);
    if (m_firstMs < 0 || percent < m_lastPercent || ms < m_lastMs) {
        // The first update, or one that went back: the rate starts afresh from here.
        m_firstMs = ms;
        m_firstPercent = percent;
    }
    m_lastMs = ms;
    m_lastPercent = percent;
}

int TimeLeft::shownSeconds() const
{
    if (m_firstMs < 0)
        return -1;
    const qint64 spanMs = m_lastMs - m_firstMs;
    const int percentSpan = m_lastPercent - m_firstPercent;
    if (spanMs < minSpanMs || percentSpan < minPercentSpan)
        return -1;
    const double leftMs = double(100 - m_lastPercent) * double(spanMs) / double(percentSpan);
    int seconds = int(std::ceil(leftMs / 1000.0));
    if (seconds > 10)
        seconds = (seconds + 4) / 5 * 5;
    return seconds;
}
