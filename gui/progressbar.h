#pragma once

#include <QProgressBar>
#include <QTime>

class QTimer;

// A progress bar that advances by itself over a given duration, for upgrade steps whose
// real progress cannot be seen. Shows a caller-given text instead of a percentage.
class ProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit ProgressBar(QWidget *parent);

    static const QString styleSheetText;

    // Public so that the screen reactions can stop the timer and tests can read the state.
    int span = 1;            // maximum - minimum of the running progress, at least 1
    int minInterval = 50;    // ms; the timer never fires more often
    QTimer *timer = nullptr; // owned by the bar, drives increase()
    QTime startTime;         // when the running progress started; null before the first
    int durationMs = 10000;  // minimum to maximum

    // Shows `format` and tells assistive technology of the new text (QProgressBar's own
    // setFormat, which this hides, is silent and not virtual).
    void setFormat(const QString &format);

    // Milliseconds since startTime (0 while it is null); survives midnight.
    int elapsedMs() const;

signals:
    void finished();
    // Assistive technology was told of a new text (the bar's description).
    void descriptionChanged(const QString &text);

public slots:
    // Stops any running progress, shows `format`, takes `duration` in seconds unless it is
    // negative or NaN, and starts.
    void startAutoProgress(const QString &format, double duration = -1);
    // Starts (or restarts) from the minimum with the current duration and shows the bar.
    void startAutoProgress();
    // One timer step.
    void increase();

private:
    // Tells assistive technology that the shown text changed, if it did.
    void textChanged();

    QString m_toldText; // the text assistive technology last heard of
};
