#include "gui/progressbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>
#include <limits>

namespace {

// What assistive technology gets of the bar: its name and the text it shows ("Writing 45%",
// "Done. Disconnect USB cable."), and nothing to act on. Qt's own interface for a progress
// bar gives a value interface, which the AT-SPI bridge turns into increase and decrease
// actions that do nothing: a bar the user cannot move offers none.
class ProgressBarAccessible : public QAccessibleWidget
{
public:
    explicit ProgressBarAccessible(QProgressBar *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    { }

    QString text(QAccessible::Text type) const override
    {
        const auto *bar = static_cast<const QProgressBar *>(object());
        if (type == QAccessible::Value || type == QAccessible::Description)
            return bar->isTextVisible() ? bar->text() : QString();
        return QAccessibleWidget::text(type);
    }

    QStringList actionNames() const override { return QStringList(); }
    void doAction(const QString &) override { }
};

QAccessibleInterface *progressBarFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ProgressBar") && object && object->isWidgetType())
        return new ProgressBarAccessible(static_cast<QProgressBar *>(object));
    return nullptr;
}

} // namespace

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
    static const bool installed = [] {
        QAccessible::installFactory(progressBarFactory);
        return true;
    }();
    Q_UNUSED(installed)
    setRange(0, 100);
    setStyleSheet(styleSheetText);
    connect(timer, &QTimer::timeout, this, &ProgressBar::increase);
    // The shown text is the bar's description: a new value may change it.
    connect(this, &QProgressBar::valueChanged, this, &ProgressBar::textChanged);
}

void ProgressBar::setFormat(const QString &format)
{
    if (format == QProgressBar::format())
        return;
    QProgressBar::setFormat(format);
    textChanged();
}

void ProgressBar::textChanged()
{
    // A new value often shows the same text ("Upgrading firmware" runs by time): told once.
    const QString shown = isTextVisible() ? text() : QString();
    if (shown == m_toldText)
        return;
    m_toldText = shown;
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    emit descriptionChanged(shown);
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
