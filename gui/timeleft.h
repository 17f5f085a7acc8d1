#pragma once

#include <QtGlobal>

// Estimates how long an upgrade still takes, from the click to its verdict: the part that
// runs now from its own measured rate (the tool's progress) or, while there is none, from
// its usual duration; every part still to come from its usual duration. The shown value
// never goes up, except after restartRate (a stall: the rate before it says nothing).
class TimeLeft
{
public:
    // The parts of an upgrade, in their order.
    enum class Part { starting, erasing, writing, restarting, checking };

    // Usual durations of each part, in ms, used until a part has a measured rate.
    struct Durations
    {
        qint64 startMs = 1000;
        qint64 eraseMs = 4000;
        qint64 writeMs = 12000;
        qint64 restartMs = 4000;
        qint64 checkMs = 8000;
    };

    TimeLeft();
    explicit TimeLeft(const Durations &durations);

    // The click: everything seen so far is forgotten; `ms` is on any steady clock.
    void start(qint64 ms);
    // The part now running (the restart and the check have no progress of their own until
    // the read-back reports); entering a part again changes nothing.
    void enter(qint64 ms, Part part);
    // The tool's progress of the running part (erase, write or read-back).
    void update(qint64 ms, Part part, int percent);
    // After a stall the measured rate and the shown value start afresh.
    void restartRate(qint64 ms);
    // The estimate in seconds as shown at `ms`: rounded up, at least 1, to 5 s steps above
    // 10 s, never above the value shown before; negative before start.
    int shownSeconds(qint64 ms);
    // The raw estimate in ms (for tests).
    qint64 estimateMs(qint64 ms) const;

    // What a measured rate needs: this much time and this many percent since its first update.
    static constexpr qint64 minSpanMs = 1500;
    static constexpr int minPercentSpan = 5;

private:
    qint64 usualMs(Part part) const;
    qint64 runningPartLeftMs(qint64 ms) const;

    Durations m_durations;
    bool m_started = false;
    Part m_part = Part::starting;
    qint64 m_partStartMs = 0;
    qint64 m_firstMs = -1;
    int m_firstPercent = 0;
    qint64 m_lastMs = -1;
    int m_lastPercent = 0;
    int m_lastShown = -1;
};
