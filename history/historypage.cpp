/*
 * Builds the report as one string, appended in the order a browser reads it: head with policy and
 * style, tiles, the two daily charts, failure reasons, the table per day and the closing note.
 * Small helpers turn plain text and figures into tiles, cells and rows, and escape as they do so;
 * the page function passes them unescaped text. The figures come ready from the summary, so little
 * is computed here beyond percentages, shares and the passed count. Classes in the markup and the
 * style sheet depend on each other by name.
 */
#include "historypage.h"

#include "base/tooltext.h"
#include "history/svgchart.h"

namespace {

// Shared between charts: the first-pass line and the passed bars have one colour, the failed bars
// and the reason bars another.
const char passColor[] = "#2e7d32";
const char lastColor[] = "#1b6ca8";
const char failColor[] = "#c62828";
const char refusedColor[] = "#9e9e9e";

// Apply it once per text: a second pass would turn "&amp;" into "&amp;amp;" and show the entity to
// the reader.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// A failure without a reason still needs a visible name, or its row and bar would have a blank
// label. The result is plain text, not HTML; cell and tile escape it later.
QString reasonName(const QString &reason)
{
    return reason.isEmpty() ? QStringLiteral("(no reason)") : printableText(reason);
}

// 0.95 becomes 95. A negative fraction is a marker rather than a figure, so it becomes -1 and is
// not scaled.
double percentValue(double fraction)
{
    return fraction < 0 ? -1 : fraction * 100;
}

// All three arguments are plain text; markup passed in would be shown as text.
QString tile(const QString &name, const QString &value, const QString &detail)
{
    return QStringLiteral("<div class=\"tile\"><div class=\"name\">") + esc(name)
        + QStringLiteral("</div><div class=\"value\">") + esc(value) + QStringLiteral("</div><div class=\"detail\">")
        + esc(detail) + QStringLiteral("</div></div>");
}

// Pass false for words: the "n" class aligns to the right and forbids line breaks, which would
// stretch the table for a long reason.
QString cell(const QString &text, bool number = true)
{
    return (number ? QStringLiteral("<td class=\"n\">") : QStringLiteral("<td>")) + esc(text) + QStringLiteral("</td>");
}

// Gives two cells, for example "19/20" and its percentage, which is why the yield headings of the
// table span two columns.
QString yieldCells(int passed, int of, double fraction)
{
    return cell(QStringLiteral("%1/%2").arg(passed).arg(of)) + cell(historyPercent(fraction));
}

// Writes ten columns: five single ones, two pairs from yieldCells and the reason. The heading row
// in historySummaryPage must keep the same count and order. The two yields have different
// denominators, firstUnits and units.
QString dayRow(const QString &label, const HistoryYield &y, const QString &reason, bool total)
{
    return (total ? QStringLiteral("<tr class=\"total\">") : QStringLiteral("<tr>")) + cell(label, false)
        + cell(QString::number(y.verdicts)) + cell(QString::number(y.units)) + cell(QString::number(y.refused))
        + cell(QString::number(y.failures)) + yieldCells(y.firstPassed, y.firstUnits, y.firstPassYield())
        + yieldCells(y.lastPassed, y.units, y.lastPassYield()) + cell(reason, false) + QStringLiteral("</tr>");
}

// Put into the page unescaped. The fonts are names of installed ones, as the page's policy lets
// none be loaded. Browsers tend to drop background colours in print, hence the exact colour
// adjustment. A closing parenthesis followed by a double quote would end this raw string early.
const char style[] = R"(
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #1a1a1a; background: #fff;
       margin: 24px auto; max-width: 980px; padding: 0 16px; font-size: 14px; line-height: 1.4; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 24px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 4px; }
.scope { color: #444; margin: 0 0 16px; }
.tiles { display: flex; flex-wrap: wrap; gap: 12px; }
.tile { border: 1px solid #ccc; border-radius: 6px; padding: 8px 14px; min-width: 130px; }
.tile .name { color: #444; font-size: 12px; }
.tile .value { font-size: 26px; font-weight: bold; }
.tile .detail { color: #444; font-size: 12px; }
svg.chart { width: 100%; height: auto; max-width: 100%; }
svg text { font-family: inherit; font-size: 11px; fill: #333; }
svg text.value { font-weight: bold; }
table { border-collapse: collapse; width: 100%; font-size: 13px; }
th, td { border-bottom: 1px solid #ddd; padding: 3px 6px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.total td { font-weight: bold; border-top: 2px solid #999; }
.note { color: #444; font-size: 12px; }
section { break-inside: avoid; page-break-inside: avoid; }
@page { size: A4; margin: 14mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 11px; }
  .tile .value { font-size: 20px; }
  table { font-size: 10px; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

} // namespace

// Works with an empty summary too: without days the table keeps its "All" row, and without reasons
// a sentence takes the place of the chart and table.
QString historySummaryPage(const HistorySummary &summary, const QString &heading, const QString &made)
{
    const HistoryYield &total = summary.total;
    // The inline style needs the 'unsafe-inline' exception; an image, font or script added later
    // would be blocked by this policy. The heading is joined with + and not put in by arg, so a
    // "%1" inside it stays as it is.
    QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                  // Nothing may be fetched or run, whatever the page holds.
                                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                                  "style-src 'unsafe-inline'\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>")
        + esc(QStringLiteral("Firmware upgrades: ") + heading) + QStringLiteral("</title>\n<style>")
        + QLatin1String(style)
        + QStringLiteral("</style>\n</head>\n<body>\n<h1>Firmware upgrades</h1>\n<p class=\"scope\">") + esc(heading)
        + QStringLiteral(". Days are UTC. Made ") + esc(made) + QStringLiteral(".</p>\n");

    // The first reason is shown as the most frequent one, so summary.reasons must come sorted by
    // falling count; nothing is sorted here. The check for an empty list must stay, as first()
    // needs an element.
    page += QStringLiteral("<section class=\"tiles\">")
        + tile(QStringLiteral("First-pass yield"), historyPercent(total.firstPassYield()),
               QStringLiteral("%1 of %2 units").arg(total.firstPassed).arg(total.firstUnits))
        + tile(QStringLiteral("Last-pass yield"), historyPercent(total.lastPassYield()),
               QStringLiteral("%1 of %2 units").arg(total.lastPassed).arg(total.units))
        + tile(QStringLiteral("Units"), QString::number(total.units), QStringLiteral("%1 attempts").arg(total.attempts))
        + tile(QStringLiteral("Failures"), QString::number(total.failures),
               summary.reasons.isEmpty() ? QStringLiteral("none")
                                         : QStringLiteral("most: ") + reasonName(summary.reasons.first().reason))
        + tile(QStringLiteral("Refused"), QString::number(total.refused), QStringLiteral("not attempted"))
        + QStringLiteral("</section>\n");

    SvgChart yields;
    yields.title = QStringLiteral("Yield per day");
    yields.maxValue = 100;
    yields.unit = QStringLiteral("%");
    SvgSeries first{QStringLiteral("First-pass yield"), QLatin1String(passColor), {}};
    SvgSeries last{QStringLiteral("Last-pass yield"), QLatin1String(lastColor), {}};
    SvgChart verdicts;
    verdicts.title = QStringLiteral("Verdicts per day");
    SvgSeries passed{QStringLiteral("Passed"), QLatin1String(passColor), {}};
    SvgSeries failed{QStringLiteral("Failed"), QLatin1String(failColor), {}};
    SvgSeries refused{QStringLiteral("Refused"), QLatin1String(refusedColor), {}};
    // Each day adds one label to both charts and one value to all five series, so an index means
    // the same day everywhere. A day without a yield still adds its -1; skipping it would shift
    // the later days against their labels.
    for (const HistoryDaySummary &day : summary.days) {
        const QString label = day.day.mid(5); // "12-17": the year is in the table
        yields.labels << label;
        verdicts.labels << label;
        first.values << percentValue(day.figures.firstPassYield());
        last.values << percentValue(day.figures.lastPassYield());
        // 20 attempts with 3 failures give 17 passed. This relies on attempts leaving out refused
        // verdicts, which form a bar segment of their own.
        passed.values << day.figures.attempts - day.figures.failures;
        failed.values << day.figures.failures;
        refused.values << day.figures.refused;
    }
    // The lists take copies of the series, so this must come after the loop that fills them.
    yields.series = {first, last};
    verdicts.series = {passed, failed, refused};
    page += QStringLiteral("<section>\n<h2>Yield per day</h2>\n") + svgLines(yields) + QStringLiteral("\n</section>\n");
    page += QStringLiteral("<section>\n<h2>Verdicts per day</h2>\n") + svgStackedBars(verdicts)
        + QStringLiteral("\n</section>\n");

    page += QStringLiteral("<section>\n<h2>Most frequent failure reasons</h2>\n");
    if (summary.reasons.isEmpty()) {
        page += QStringLiteral("<p>No failures.</p>\n");
    } else {
        SvgChart reasons;
        reasons.title = QStringLiteral("Most frequent failure reasons");
        SvgSeries counts{QStringLiteral("Failures"), QLatin1String(failColor), {}};
        for (const HistoryReasonCount &reason : summary.reasons) {
            reasons.labels << reasonName(reason.reason);
            counts.values << reason.failures;
        }
        reasons.series = {counts};
        page += svgHorizontalBars(reasons);
        page += QStringLiteral("\n<table class=\"reasons\">\n<tr><th>Reason</th><th class=\"n\">Failures</th>"
                               "<th class=\"n\">Share of %1 failures</th></tr>\n")
                    .arg(total.failures);
        // The cast keeps the fraction: 3 of 12 failures is 0.25, while integer division would give
        // 0. The divisor is the total named in the heading above.
        for (const HistoryReasonCount &reason : summary.reasons)
            page += QStringLiteral("<tr>") + cell(reasonName(reason.reason), false)
                + cell(QString::number(reason.failures))
                + cell(historyPercent(double(reason.failures) / total.failures)) + QStringLiteral("</tr>\n");
        page += QStringLiteral("</table>\n");
    }
    page += QStringLiteral("</section>\n");

    // Not wrapped in a section, so the rule against page breaks inside sections does not hold a
    // long table together on one page.
    page += QStringLiteral("<h2>Per day</h2>\n<table class=\"days\">\n<tr><th>Day (UTC)</th><th class=\"n\">Verdicts"
                           "</th><th class=\"n\">Units</th><th class=\"n\">Refused</th><th class=\"n\">Failures</th>"
                           "<th class=\"n\" colspan=\"2\">First-pass yield</th><th class=\"n\" colspan=\"2\">Last-pass "
                           "yield</th><th>Most frequent failure</th></tr>\n");
    for (const HistoryDaySummary &day : summary.days) {
        // Both texts go into a single arg call, so a "%2" within a reason is not taken for the
        // place of the count. A day without failures leaves the cell blank.
        const QString reason = day.reasons.isEmpty()
            ? QString()
            : QStringLiteral("%1 (%2)").arg(reasonName(day.reasons.first().reason),
                                            QString::number(day.reasons.first().failures));
        page += dayRow(day.day, day.figures, reason, false) + QLatin1Char('\n');
    }
    // Takes the summary's own totals and does not add up the rows: a unit attempted on two days is
    // in both rows.
    page += dayRow(QStringLiteral("All"), total, QString(), true) + QStringLiteral("\n</table>\n");

    page += QStringLiteral("<p class=\"note\">First-pass yield: of the units whose first attempt falls in the day, "
                           "those that passed it. Last-pass yield: of the units attempted in the day, those that "
                           "passed at one of their attempts. Upgraded and up to date pass; failed fails; a refused "
                           "unit was not attempted and counts in neither.");
    // Shown when either count is above zero, and then with both, so one of them can read 0.
    if (summary.simulated > 0 || summary.corrected > 0)
        page += QStringLiteral(" Not counted: %1 verdict(s) of simulated runs, %2 corrected by a later record.")
                    .arg(summary.simulated)
                    .arg(summary.corrected);
    page += QStringLiteral("</p>\n</body>\n</html>\n");
    return page;
}
