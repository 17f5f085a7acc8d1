#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Charts as inline SVG for a page that needs nothing else: bars and lines over labelled
// categories (days), and horizontal bars for a ranking. Pure functions of their data; every
// text is escaped. Sized in CSS pixels and scaled with the page (viewBox).

struct SvgSeries
{
    QString name;           // in the legend
    QString color;          // a CSS colour, "#1b6ca8"
    QVector<double> values; // one per label; a negative value is "no value" (not drawn)
};

struct SvgChart
{
    QString title;      // the chart's accessible name
    QStringList labels; // the categories, in order
    QVector<SvgSeries> series;
    double maxValue = 0; // the top of the scale; 0: a round number above the largest value
    QString unit;        // after each scale number ("%")
    int width = 680;
    int height = 240;
};

// Bars of every series stacked per label.
QString svgStackedBars(const SvgChart &chart);
// One line per series, a dot at each value.
QString svgLines(const SvgChart &chart);
// The first series as horizontal bars, one per label, the value at the bar's end.
QString svgHorizontalBars(const SvgChart &chart);

// The top of a scale: 1, 2 or 5 times a power of ten, at least value (at least 1).
double svgNiceMaximum(double value);
