/*
 * Estimates the time left until the verdict, from clock readings the caller passes in. After
 * start(), enter() and update() record the running part and its progress; estimateMs() adds that
 * part's rest to the usual durations of the later ones. shownSeconds() rounds this into a count
 * that does not rise until start() or restartRate() resets it.
 */
#include "timeleft.h"

#include <cmath>

TimeLeft::TimeLeft() = default;

TimeLeft::TimeLeft(const Durations &durations)
    : m_durations(durations)
{ }

void TimeLeft::start(qint64 ms)
{
    m_started = true;
    m_part = Part::starting;
    m_partStartMs = ms;
    m_firstMs = -1;
    m_lastMs = -1;
    m_lastPercent = 0;
    m_lastShown = -1;
}

void TimeLeft::enter(qint64 ms, Part part)
{
    // Entering the running part again changes nothing, so update() can call this each time without
    // losing the rate.
    if (!m_started || part == m_part)
        return;
    m_part = part;
    m_partStartMs = ms;
    m_firstMs = -1;
    m_lastMs = -1;
    m_lastPercent = 0;
}

void TimeLeft::update(qint64 ms, Part part, int percent)
{
    enter(ms, part);
    percent = qBound(0, percent, 100);
    if (m_firstMs < 0 || percent < m_lastPercent || ms < m_lastMs) {
        // The first update, or one that went back: the rate starts afresh from here.
        m_firstMs = ms;
        m_firstPercent = percent;
    }
    m_lastMs = ms;
    m_lastPercent = percent;
}

void TimeLeft::restartRate(qint64 ms)
{
    // The percentage reached is kept; only the time spent standing still drops out of the rate.
    if (m_lastMs >= 0) {
        m_firstMs = ms;
        m_firstPercent = m_lastPercent;
        m_lastMs = ms;
    }
    m_partStartMs = ms;
    m_lastShown = -1;
}

qint64 TimeLeft::usualMs(Part part) const
{
    switch (part) {
    case Part::starting:
        return m_durations.startMs;
    case Part::erasing:
        return m_durations.eraseMs;
    case Part::writing:
        return m_durations.writeMs;
    case Part::restarting:
        return m_durations.restartMs;
    case Part::checking:
        return m_durations.checkMs;
    }
    return 0;
}

qint64 TimeLeft::runningPartLeftMs(qint64 ms) const
{
    const qint64 spanMs = m_lastMs - m_firstMs;
    const int percentSpan = m_lastPercent - m_firstPercent;
    double leftMs = 0;
    if (m_firstMs >= 0 && spanMs >= minSpanMs && percentSpan >= minPercentSpan) {
        // Its own rate, less the time since its last update.
        leftMs = double(100 - m_lastPercent) * double(spanMs) / double(percentSpan) - double(ms - m_lastMs);
    } else {
        // Its usual duration for what is left of it, less the time it has run since then.
        const qint64 since = m_lastMs >= 0 ? m_lastMs : m_partStartMs;
        leftMs = double(usualMs(m_part)) * double(100 - m_lastPercent) / 100.0 - double(ms - since);
    }
    return qMax<qint64>(0, qint64(leftMs));
}

qint64 TimeLeft::estimateMs(qint64 ms) const
{
    if (!m_started)
        return -1;
    qint64 left = runningPartLeftMs(ms);
    // Relies on Part listing its values in the order they run, with checking last.
    for (int part = int(m_part) + 1; part <= int(Part::checking); ++part)
        left += usualMs(Part(part));
    return left;
}

int TimeLeft::shownSeconds(qint64 ms)
{
    const qint64 leftMs = estimateMs(ms);
    if (leftMs < 0)
        return -1;
    int seconds = qMax(1, int(std::ceil(double(leftMs) / 1000.0)));
    // Above ten, rounds up to fives: 11 gives 15, 15 stays 15, 16 gives 20.
    if (seconds > 10)
        seconds = (seconds + 4) / 5 * 5;
    if (m_lastShown >= 0)
        seconds = qMin(seconds, m_lastShown);
    m_lastShown = seconds;
    return seconds;
}
