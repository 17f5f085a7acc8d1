#include "gui/progressbar.h"

#include <QTimer>
#include <limits>

const QString ProgressBar::styleSheetText = QStringLiteral("\n"
                                                           "QProgressBar {\n"
                                                           "    border: 2px solid grey;\n"
                                                           "    border-radius: 5px;\n"
                                                           "    text-align: center;\n"
                                                           "}\n"
                                                           "\n"
                                                           "QProgressBar::chunk {\n"
                                                           "    background-color: rgba(160,240,140,100%);\n"
                                                           "    width: 5px;\n"
                                                           "}\n");

ProgressBar::ProgressBar(QWidget *parent)
    : QProgressBar(parent)
    , minInterval(50)
    , timer(new QTimer(this))
    , durationMs(10000)
{
    setRange(0, 100);
    setStyleSheet(styleSheetText);
    connect(timer, &QTimer::timeout, this, &ProgressBar::increase);
}

int ProgressBar::elapsedMs() const
{
    if (startTime.isNull())
        return 0;
    int ms = startTime.msecsTo(QTime::currentTime());
    if (ms < 0)
        ms += 24 * 60 * 60 * 1000;
    return ms;
}

void ProgressBar::startAutoProgress(const QString &format, double duration)
{
    timer->stop();
    setValue(minimum());
    setFormat(format);
    if (duration >= 0) { // false for NaN as well
        const double ms = duration * 1000;
        // Clamp so that an absurd duration cannot overflow the conversion.
        const int whole =
            ms >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
        durationMs = whole > 0 ? whole : 1;
    }
    startAutoProgress();
}

void ProgressBar::startAutoProgress()
{
    span = maximum() - minimum();
    if (span <= 0)
        span = 1;
    setValue(minimum());
    const int quotient = durationMs / span;
    timer->setInterval(quotient < minInterval ? minInterval : quotient);
    timer->start();
    startTime = QTime::currentTime();
    show();
}

void ProgressBar::increase()
{
    // Counts from 0; a value past the maximum is ignored by setValue and replaced below.
    setValue(static_cast<int>(double(elapsedMs()) / durationMs * span));
    if (elapsedMs() > durationMs) {
        timer->stop();
        setValue(maximum());
        emit finished();
    }
}
