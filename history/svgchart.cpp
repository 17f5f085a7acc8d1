/*
 * Draws bar and line charts as SVG markup in a string, ready to be placed in a page. Each public
 * chart function picks a top value, opens the element with open(), scales the values to the plot
 * and closes the element. Stacked bars and lines share the margins and the scale drawn by frame(),
 * while horizontal bars have their own layout without a scale. A negative value, or a series
 * shorter than the labels, means there is no value at that place. SVG's y axis points down, so
 * heights are subtracted from the bottom of the plot.
 */
#include "svgchart.h"

#include <QtMath>

#include <algorithm>

namespace {

// frame(), svgStackedBars() and svgLines() each work out the plot from these margins, and bars and
// points meet the scale lines only while they agree. A chart of 640 by 200 leaves a plot of 580 by
// 144.
constexpr int left = 48; // room for the scale's numbers
constexpr int right = 12;
constexpr int top = 12;
constexpr int bottom = 44; // room for the labels and the legend
constexpr int scaleSteps = 4;

// Double quotes are escaped but single quotes are not, so attributes that take this text must stay
// in double quotes.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

QString number(double value)
{
    return QString::number(value, 'f', value == std::floor(value) ? 0 : 1);
}

// Returns the highest stack, or the highest single value when not stacked. For the series {3, 4}
// and {2, -1} that is 5 stacked and 4 otherwise. Without any values it is 0, which callers must
// raise before dividing by it.
double largest(const SvgChart &chart, bool stacked)
{
    double most = 0;
    for (int i = 0; i < chart.labels.size(); ++i) {
        double sum = 0;
        for (const SvgSeries &series : chart.series) {
            const double value = series.values.value(i, -1);
            if (value < 0)
                continue;
            sum = stacked ? sum + value : std::max(sum, value);
        }
        most = std::max(most, sum);
    }
    return most;
}

QString open(const SvgChart &chart)
{
    // The title serves as both label and tooltip. It is filled in last, so a % sequence in it is
    // not taken for a marker.
    return QStringLiteral("<svg class=\"chart\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\" role=\"img\" "
                          "aria-label=\"%3\"><title>%3</title>")
        .arg(chart.width)
        .arg(chart.height)
        .arg(esc(chart.title));
}

// The scale's lines and numbers, the labels under the plot and the legend.
QString frame(const SvgChart &chart, double top_value, bool labelsUnder)
{
    const int plotHeight = chart.height - top - bottom;
    const int plotWidth = chart.width - left - right;
    QString svg;
    for (int step = 0; step <= scaleSteps; ++step) {
        // Step 0 is the bottom line and the last step the top one. With a plot height of 144 the
        // lines are 36 apart, and a top value of 100 labels them 0, 25, 50, 75 and 100.
        const double y = top + plotHeight - plotHeight * double(step) / scaleSteps;
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#d0d0d0\" stroke-width=\"1\"/>"
                              "<text x=\"%4\" y=\"%5\" text-anchor=\"end\" class=\"scale\">%6%7</text>")
                   .arg(left)
                   .arg(y, 0, 'f', 1)
                   .arg(left + plotWidth)
                   .arg(left - 6)
                   .arg(y + 4, 0, 'f', 1)
                   .arg(number(top_value * step / scaleSteps), esc(chart.unit));
    }
    if (labelsUnder && !chart.labels.isEmpty()) {
        const double slot = double(plotWidth) / chart.labels.size();
        // Every label when there is room; else every n-th, so none overlap.
        const int every = std::max(1, int(std::ceil(70.0 / slot)));
        for (int i = 0; i < chart.labels.size(); i += every)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" class=\"label\">%3</text>")
                       .arg(left + slot * (i + 0.5), 0, 'f', 1)
                       .arg(top + plotHeight + 16)
                       .arg(esc(chart.labels.at(i)));
    }
    double x = left;
    for (const SvgSeries &series : chart.series) {
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"10\" height=\"10\" fill=\"%3\"/>"
                              "<text x=\"%4\" y=\"%5\" class=\"legend\">%6</text>")
                   .arg(x, 0, 'f', 1)
                   .arg(chart.height - 14)
                   .arg(esc(series.color))
                   .arg(x + 14, 0, 'f', 1)
                   .arg(chart.height - 5)
                   .arg(esc(series.name));
        // The text's width is not measured but estimated at 7 units a character; the 24 covers the
        // colour square and the gaps. A name of 6 characters moves the next entry by 66.
        x += 24 + 7 * series.name.size();
    }
    return svg;
}

} // namespace

// Rounds up to 1, 2, 5 or 10 times a power of ten: 37 gives 50, 51 gives 100, and 100 stays 100.
// The result is at least 1, so the charts can divide by it.
double svgNiceMaximum(double value)
{
    // Written as a negation so that NaN, which fails every comparison, also ends here and not in
    // the logarithm.
    if (!(value > 1))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= value)
            return factor * power;
    }
    return 10 * power;
}

QString svgStackedBars(const SvgChart &chart)
{
    // A positive maxValue fixes the scale, and larger values are then cut off at the top of the
    // plot. Otherwise the scale follows the highest stack, not the highest single value.
    const double topValue = chart.maxValue > 0 ? chart.maxValue : svgNiceMaximum(largest(chart, true));
    const int plotHeight = chart.height - top - bottom;
    const int plotWidth = chart.width - left - right;
    QString svg = open(chart) + frame(chart, topValue, true);
    if (!chart.labels.isEmpty()) {
        const double slot = double(plotWidth) / chart.labels.size();
        const double barWidth = std::max(1.0, slot * 0.7);
        for (int i = 0; i < chart.labels.size(); ++i) {
            double base = 0;
            for (const SvgSeries &series : chart.series) {
                const double value = series.values.value(i, -1);
                if (value <= 0)
                    continue;
                // base is the sum of the series already drawn in this bar. With a top value of 10
                // and a plot height of 144, a value of 3 on a base of 4 runs from 57.6 to 100.8
                // above the bottom line, a height of 43.2. Both ends are limited to the plot, so a
                // part wholly above the scale gets height 0.
                const double y0 = plotHeight * std::min(1.0, base / topValue);
                const double y1 = plotHeight * std::min(1.0, (base + value) / topValue);
                svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\">"
                                      "<title>%6 %7: %8</title></rect>")
                           .arg(left + slot * i + (slot - barWidth) / 2, 0, 'f', 1)
                           .arg(top + plotHeight - y1, 0, 'f', 1)
                           .arg(barWidth, 0, 'f', 1)
                           .arg(y1 - y0, 0, 'f', 1)
                           .arg(esc(series.color), esc(chart.labels.at(i)), esc(series.name), number(value));
                base += value;
            }
        }
    }
    return svg + QStringLiteral("</svg>");
}

QString svgLines(const SvgChart &chart)
{
    const double topValue = chart.maxValue > 0 ? chart.maxValue : svgNiceMaximum(largest(chart, false));
    const int plotHeight = chart.height - top - bottom;
    const int plotWidth = chart.width - left - right;
    QString svg = open(chart) + frame(chart, topValue, true);
    if (!chart.labels.isEmpty()) {
        const double slot = double(plotWidth) / chart.labels.size();
        for (const SvgSeries &series : chart.series) {
            QStringList points;
            QString dots;
            for (int i = 0; i < chart.labels.size(); ++i) {
                const double value = series.values.value(i, -1);
                // Zero is a value and is drawn; only a missing one ends the line. The values 5, 6,
                // none, 7 give a line through the first two and a single dot for the last.
                if (value < 0) {
                    // A day without a value breaks the line.
                    if (points.size() > 1)
                        svg +=
                            QStringLiteral("<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"2\" points=\"%2\"/>")
                                .arg(esc(series.color), points.join(QLatin1Char(' ')));
                    points.clear();
                    continue;
                }
                const double x = left + slot * (i + 0.5);
                const double y = top + plotHeight - plotHeight * std::min(1.0, value / topValue);
                points << QStringLiteral("%1,%2").arg(x, 0, 'f', 1).arg(y, 0, 'f', 1);
                dots += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"3\" fill=\"%3\"><title>%4 %5: %6%7</title>"
                                       "</circle>")
                            .arg(x, 0, 'f', 1)
                            .arg(y, 0, 'f', 1)
                            .arg(esc(series.color), esc(chart.labels.at(i)), esc(series.name),
                                 QString::number(value, 'f', 1), esc(chart.unit));
            }
            // Draws the stretch still open after the last label. One point alone makes no line and
            // shows only as its dot.
            if (points.size() > 1)
                svg += QStringLiteral("<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"2\" points=\"%2\"/>")
                           .arg(esc(series.color), points.join(QLatin1Char(' ')));
            // SVG paints later elements on top, so the dots are added after all of the series'
            // lines.
            svg += dots;
        }
    }
    return svg + QStringLiteral("</svg>");
}

// Draws one row for each label, from the first series only. The chart's own height is ignored and
// worked out from the rows: 3 labels give 12 + 78 + 8 = 98. The width must be above 230, as 170
// goes to the labels and 60 to the numbers after the bars.
QString svgHorizontalBars(const SvgChart &chart)
{
    const int labelWidth = 170;
    const int rowHeight = 26;
    const int height = top + rowHeight * std::max(1, int(chart.labels.size())) + 8;
    // open() takes the height from the chart, so a copy carries the computed one and the caller's
    // chart stays unchanged.
    SvgChart sized = chart;
    sized.height = height;
    QString svg = open(sized);
    if (chart.series.isEmpty())
        return svg + QStringLiteral("</svg>");
    const SvgSeries &series = chart.series.first();
    // With no scale to label, the top value is not rounded, and the largest value fills the whole
    // plot. The minimum of 1 avoids a division by zero when all values are 0.
    const double topValue = chart.maxValue > 0 ? chart.maxValue : std::max(1.0, largest(chart, false));
    const int plotWidth = chart.width - labelWidth - 60;
    for (int i = 0; i < chart.labels.size(); ++i) {
        // A missing or negative value becomes 0, so its row keeps the label and shows "0" beside
        // an empty bar.
        const double value = std::max(0.0, series.values.value(i, 0));
        const double y = top + rowHeight * i;
        const double w = plotWidth * std::min(1.0, value / topValue);
        // Text goes in last, by concatenation: a reason may hold what arg() would replace.
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" class=\"label\">")
                   .arg(labelWidth - 8)
                   .arg(y + rowHeight / 2.0 + 4, 0, 'f', 1)
            + esc(chart.labels.at(i))
            + QStringLiteral("</text><rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>"
                             "<text x=\"%6\" y=\"%7\" class=\"value\">%8</text>")
                  .arg(QString::number(labelWidth), QString::number(y + 4, 'f', 1), QString::number(w, 'f', 1),
                       QString::number(rowHeight - 8), esc(series.color), QString::number(labelWidth + w + 6, 'f', 1),
                       QString::number(y + rowHeight / 2.0 + 4, 'f', 1), number(value));
    }
    return svg + QStringLiteral("</svg>");
}
