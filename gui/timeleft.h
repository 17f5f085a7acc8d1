#pragma once

#include <QtGlobal>

// Estimates how long a transfer still takes from the tool's own progress: the rate since
// the first update of the phase. Says nothing until the rate rests on enough progress.
class TimeLeft
{
public:
    // A new phase starts: everything seen so far is forgotten.
    void restart();
    // An update at `ms` on any steady clock, with the percentage done.
    void update(qint64 ms, int percent);
    // The estimate as shown, in seconds: rounded up, to 5 s steps above 10 s so that it
    // does not flicker; negative while unknown.
    int shownSeconds() const;

    // What the estimate needs: this much time and this many percent since the first update.
    static constexpr qint64 minSpanMs = 1500;
    static constexpr int minPercentSpan = 5;

private:
    qint64 m_firstMs = -1;
    int m_firstPercent = 0;
    qint64 m_lastMs = -1;
    int m_lastPercent = 0;
};
