/*
 * Checks the history summary at three levels: charts drawn from hand-made values, the page as a
 * string, and the built program's text output beside what a browser makes of its page. One
 * temporary database, filled once before the tests, feeds the page tests, while the chart tests
 * need no history. Text and browser table are both reduced to the same form, one string a row with
 * the figures joined by "|", so that comparing them is a plain list comparison. The last test
 * checks the program's text before it looks for a browser, so those checks count even where the
 * browser part is skipped.
 */
#include "historysample.h"

#include "history/historypage.h"
#include "history/historystore.h"
#include "history/historysummary.h"
#include "history/svgchart.h"

#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

// The summary's page and its charts; the page opened in headless Chromium (Debian's
// chromium), its numbers read from the browser's document and compared with those the
// program prints with --summary for the same history.

namespace {

QString pageOf(const HistoryStore &store)
{
    HistorySummary summary;
    QString error;
    // The error text stands in for the page, so the caller's check for the doctype fails and
    // prints the reason.
    if (!summarizeHistory(store, HistoryFilter(), &summary, &error))
        return error;
    return historySummaryPage(summary, QStringLiteral("History h.sqlite, every row"),
                              QStringLiteral("2026-12-17 16:00 UTC"));
}

// The status is the program's exit code, or -1 when it has none to give: not started, killed after
// the wait, or crashed.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run runProgram(const QStringList &arguments)
{
    QProcess process;
    // FW_PROGRAM_PATH has to be defined by the build as a quoted string, since QStringLiteral
    // takes only a literal.
    process.start(QStringLiteral(FW_PROGRAM_PATH), arguments);
    Run run;
    // False on a timeout and also when the process never started; both leave the status at -1. The
    // second wait lets the killed process end before QProcess is destroyed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("did not end");
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The figures of a summary's lines for days and "All": every number and percentage, in order.
QStringList figuresOfText(const QString &text)
{
    QStringList rows;
    // Takes only lines that begin with a date or "All" in the first column, which leaves out the
    // indented lines of reasons.
    static const QRegularExpression row(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}|All)\\s+(.*)$"));
    // The order of the alternatives matters: "1/2" and "50.0%" must be tried before a bare number,
    // or they would fall apart into 1, 2 and 50, 0. A dash counts as a figure only when it stands
    // alone, so the one in "write-failed" does not.
    static const QRegularExpression token(QStringLiteral("\\d+/\\d+|\\d+(?:\\.\\d+)?%|\\d+|(?<=\\s)-(?=\\s|$)"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = row.match(line);
        if (!m.hasMatch())
            continue;
        // Eight figures; the reason after them may hold digits too.
        QStringList values{m.captured(1)};
        // The space put in front gives a dash in the very first column the whitespace its
        // lookbehind asks for.
        auto it = token.globalMatch(QLatin1Char(' ') + m.captured(2));
        while (it.hasNext() && values.size() < 9)
            values << it.next().captured(0);
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

// The same from the page's day table as the browser has it: the cells of each row but the reason.
QStringList figuresOfDom(const QString &dom)
{
    QStringList rows;
    // The end tag is searched for from the table's own start, so a table earlier in the page
    // cannot cut it short.
    const int start = dom.indexOf(QStringLiteral("<table class=\"days\">"));
    const QString table = dom.mid(start, dom.indexOf(QStringLiteral("</table>"), start) - start);
    static const QRegularExpression row(QStringLiteral("<tr[^>]*>(.*?)</tr>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cell(QStringLiteral("<td[^>]*>(.*?)</td>"));
    auto rowIt = row.globalMatch(table);
    while (rowIt.hasNext()) {
        const QString cells = rowIt.next().captured(1);
        QStringList values;
        auto cellIt = cell.globalMatch(cells);
        while (cellIt.hasNext())
            values << cellIt.next().captured(1);
        // A full row has ten cells: the day, eight figures and the reason. Dropping the last
        // leaves nine values, as many as figuresOfText() keeps.
        if (values.size() < 10)
            continue;        // the heading
        values.removeLast(); // the reason
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

QString chromium()
{
    // Empty when it is not on the PATH, which the browser test takes as its cue to skip.
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Runs headless Chromium; empty when it ran, else why not.
QString runChromium(const QStringList &arguments, QByteArray *out)
{
    QProcess browser;
    // Chromium refuses to start as root with its sandbox on, hence --no-sandbox. Scrollbars are
    // hidden so that they take no room in the screenshot.
    browser.start(chromium(),
                  QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars")}
                      + arguments);
    if (!browser.waitForStarted(30000))
        return QStringLiteral("chromium cannot be started: ") + browser.errorString();
    if (!browser.waitForFinished(120000)) {
        browser.kill();
        browser.waitForFinished();
        return QStringLiteral("chromium did not end in 120 s");
    }
    if (out)
        *out = browser.readAllStandardOutput();
    // Only the last 400 bytes of the error output are kept, enough for a message in the test log.
    if (browser.exitStatus() != QProcess::NormalExit || browser.exitCode() != 0)
        return QStringLiteral("chromium failed: ") + QString::fromLocal8Bit(browser.readAllStandardError().right(400));
    return QString();
}

} // namespace

class TestHistoryPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void niceMaximum_data();
    void niceMaximum();
    void barsAreToScale();
    void linesBreakWhereThereIsNoValue();
    void pageIsSelfContainedAndEscaped();
    void pageInABrowserHasTheNumbersOfTheSummary();

private:
    // Holds the database and the written page, and is deleted with this object; whatever must
    // outlive the run has to go elsewhere.
    QTemporaryDir m_folder;
    QString m_history;
};

// Qt Test calls this once before the other tests and runs none of them if it fails. What they
// share is the file, not the store object: one test opens it again and the program reads it from
// its own process.
void TestHistoryPage::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_history = m_folder.filePath(QStringLiteral("h.sqlite"));
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(m_history, &error), qPrintable(error));
    QVector<HistoryRow> rows = sampleLine();
    // A reason that would be markup, and a third day with a unit that never passed.
    HistoryRow odd =
        sampleRow(QStringLiteral("H"), QStringLiteral("2026-12-18T08:00:00.000Z"), QStringLiteral("failed"));
    // The "%1" shows up chained QString::arg() calls: if the reason were put in first, a later
    // arg() would replace the marker inside it.
    odd.reason = QStringLiteral("<b>bold</b> & %1");
    odd.attempt = 0;
    rows << odd;
    for (const HistoryRow &row : qAsConst(rows))
        QVERIFY2(store.append(row, &error), qPrintable(error));
}

// The expected steps are 1, 2 and 5 times a power of ten: 430 goes up to 500 and 1001 to 2000,
// while an exact step such as 1000 stays. Zero and fractions below one give 1, so a chart without
// values still has a scale.
void TestHistoryPage::niceMaximum_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("maximum");
    QTest::newRow("nothing") << 0.0 << 1.0;
    QTest::newRow("below one") << 0.4 << 1.0;
    QTest::newRow("one") << 1.0 << 1.0;
    QTest::newRow("a little over") << 1.2 << 2.0;
    QTest::newRow("three") << 3.0 << 5.0;
    QTest::newRow("seven") << 7.0 << 10.0;
    QTest::newRow("hundreds") << 430.0 << 500.0;
    QTest::newRow("exact power") << 1000.0 << 1000.0;
    QTest::newRow("just over a power") << 1001.0 << 2000.0;
}

void TestHistoryPage::niceMaximum()
{
    QFETCH(double, value);
    QFETCH(double, maximum);
    QCOMPARE(svgNiceMaximum(value), maximum);
}

// Two days, stacked: the bars' heights are in proportion to their values, on a scale to 10.
void TestHistoryPage::barsAreToScale()
{
    SvgChart chart;
    chart.title = QStringLiteral("Verdicts <per day>");
    chart.labels = QStringList{QStringLiteral("12-16"), QStringLiteral("12-17")};
    // The first day stacks to 6 + 1 = 7 and the second to 2 + 1 = 3; the -1 stands for no value
    // and must not lower the sum. The larger, 7, sets the scale.
    chart.series = {{QStringLiteral("Passed"), QStringLiteral("#2e7d32"), {6, 2}},
                    {QStringLiteral("Failed"), QStringLiteral("#c62828"), {1, 0}},
                    {QStringLiteral("Refused"), QStringLiteral("#9e9e9e"), {-1, 1}}};
    const QString svg = svgStackedBars(chart);
    QVERIFY(svg.startsWith(QStringLiteral("<svg ")) && svg.endsWith(QStringLiteral("</svg>")));
    QVERIFY(svg.contains(QStringLiteral("aria-label=\"Verdicts &lt;per day&gt;\"")));
    // Ties each bar's height to its tooltip, which names day, series and value. The pattern
    // depends on the exact order of the attributes, so a change to how the bars are written has to
    // be made here too.
    static const QRegularExpression bar(QStringLiteral("<rect x=\"[\\d.]+\" y=\"[\\d.]+\" width=\"[\\d.]+\" "
                                                       "height=\"([\\d.]+)\" fill=\"[^\"]+\"><title>([^<]*)</title>"));
    QMap<QString, double> heights;
    auto it = bar.globalMatch(svg);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        heights.insert(m.captured(2), m.captured(1).toDouble());
    }
    // Values of 0 and no value draw nothing.
    QCOMPARE(heights.keys(),
             (QStringList{"12-16 Failed: 1", "12-16 Passed: 6", "12-17 Passed: 2", "12-17 Refused: 1"}));
    // The bar for 1 is the measure for the others. It has to be above zero, since heights of 0
    // throughout would pass both proportion checks. The tolerances leave room for rounded
    // coordinates.
    const double unit = heights.value("12-16 Failed: 1");
    QVERIFY(unit > 0);
    QVERIFY(qAbs(heights.value("12-16 Passed: 6") - 6 * unit) < 0.2);
    QVERIFY(qAbs(heights.value("12-17 Passed: 2") - 2 * unit) < 0.2);
    // The plot is 184 px high for a scale of 10 (7 at most, rounded up).
    QVERIFY2(qAbs(unit - 18.4) < 0.1, qPrintable(QString::number(unit)));
    QVERIFY(svg.contains(QStringLiteral(">10</text>")));
}

void TestHistoryPage::linesBreakWhereThereIsNoValue()
{
    SvgChart chart;
    chart.title = QStringLiteral("Yield");
    chart.maxValue = 100;
    chart.unit = QStringLiteral("%");
    chart.labels = QStringList{"a", "b", "c", "d", "e"};
    // The -1 at "c" is a gap, while the 0 at "d" is a real value and gets its point, unlike in the
    // bars. That makes two lines and four circles.
    chart.series = {{QStringLiteral("First-pass"), QStringLiteral("#000"), {50, 100, -1, 0, 25}}};
    const QString svg = svgLines(chart);
    QCOMPARE(svg.count(QStringLiteral("<polyline")), 2); // a-b and d-e
    QCOMPARE(svg.count(QStringLiteral("<circle")), 4);
    QVERIFY(svg.contains(QStringLiteral("<title>b First-pass: 100.0%</title>")));
    QVERIFY(svg.contains(QStringLiteral(">100%</text>")));
}

void TestHistoryPage::pageIsSelfContainedAndEscaped()
{
    HistoryStore store;
    QString error;
    QVERIFY(store.open(m_history, &error));
    const QString page = pageOf(store);
    QVERIFY2(page.startsWith(QStringLiteral("<!DOCTYPE html>")), qPrintable(page.left(200)));
    // "http:" also rules out an xmlns attribute on the charts; SVG inside an HTML page does not
    // need one.
    for (const QString &outside :
         {QStringLiteral("<script"), QStringLiteral("http:"), QStringLiteral("https:"), QStringLiteral("src="),
          QStringLiteral("href="), QStringLiteral("url("), QStringLiteral("@import"), QStringLiteral("<link"),
          QStringLiteral("<img"), QStringLiteral("<iframe"), QStringLiteral("<object")})
        QVERIFY2(!page.contains(outside, Qt::CaseInsensitive), qPrintable(outside));
    QVERIFY(page.contains(QStringLiteral("default-src 'none'")));
    QVERIFY(page.contains(QStringLiteral("@page { size: A4;")));
    // The odd reason as text, and as it is.
    QVERIFY(!page.contains(QStringLiteral("<b>bold")));
    // The reason reaches the page by two ways, as a table cell with its count and as a chart
    // label, and each has to escape it.
    QVERIFY(page.contains(QStringLiteral("<td>&lt;b&gt;bold&lt;/b&gt; &amp; %1 (1)</td>")));
    QVERIFY(page.contains(QStringLiteral(">&lt;b&gt;bold&lt;/b&gt; &amp; %1</text>")));
    QCOMPARE(page.count(QStringLiteral("<svg ")), 3);
}

void TestHistoryPage::pageInABrowserHasTheNumbersOfTheSummary()
{
    const Run summary = runProgram(
        {QStringLiteral("--history"), QStringLiteral("--summary"), QStringLiteral("--history-db"), m_history});
    QVERIFY2(summary.status == 0, qPrintable(summary.err));
    const QString pagePath = m_folder.filePath(QStringLiteral("page.html"));
    const Run html = runProgram(
        {QStringLiteral("--history"), QStringLiteral("--html"), pagePath, QStringLiteral("--history-db"), m_history});
    QVERIFY2(html.status == 0, qPrintable(html.err));
    // The page goes to the named file, so standard output stays empty and the path is reported on
    // standard error.
    QVERIFY(html.out.isEmpty());
    QVERIFY2(html.err.contains(pagePath), qPrintable(html.err));
    const QStringList fromText = figuresOfText(summary.out);
    QCOMPARE(fromText.size(), 4); // three days and "All"
    QCOMPARE(fromText.first(), QStringLiteral("2026-12-16|2|2|0|1|1/2|50.0%|1/2|50.0%"));
    // A reason is printed as it is, whatever it holds.
    QVERIFY2(summary.out.contains(QStringLiteral("<b>bold</b> & %1 (1)\n")), qPrintable(summary.out));
    // Each "+" repeats the space before it, to allow for column padding. The figures are a count
    // of 1 and a share of 20.0%, one in five.
    QVERIFY2(summary.out.contains(QRegularExpression(QStringLiteral("\n  <b>bold</b> & %1 +1 +20\\.0%\n"))),
             qPrintable(summary.out));

    if (chromium().isEmpty())
        QSKIP("Debian's chromium is not installed (tools/setup.sh installs it)");
    QByteArray dom;
    const QString why = runChromium({QStringLiteral("--dump-dom"), QUrl::fromLocalFile(pagePath).toString()}, &dom);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QStringList fromBrowser = figuresOfDom(QString::fromUtf8(dom));
    QCOMPARE(fromBrowser, fromText);

    // A screenshot, kept beside the test for a person to look at.
    const QString shot = QDir(QStringLiteral(FW_TEST_OUTPUT_DIR)).filePath(QStringLiteral("history-page.png"));
    // Without this, a picture left by an earlier run could pass the checks below.
    QFile::remove(shot);
    // The browser has just run, so a failure here fails the test instead of skipping it.
    const QString shotWhy =
        runChromium({QStringLiteral("--screenshot=") + shot, QStringLiteral("--window-size=1000,1700"),
                     QUrl::fromLocalFile(pagePath).toString()},
                    nullptr);
    QVERIFY2(shotWhy.isEmpty(), qPrintable(shotWhy));
    QImage image(shot);
    QCOMPARE(image.size(), QSize(1000, 1700));
    // Drawn: the charts' colours are on it.
    QSet<QRgb> colours;
    // Every fourth pixel each way is enough to hit filled areas. The mask drops the alpha byte, so
    // the values compare directly with the plain RGB numbers below.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    QVERIFY(colours.contains(0x2e7d32) && colours.contains(0xc62828));
    qInfo().noquote() << "The page's screenshot:" << shot;
}

QTEST_MAIN(TestHistoryPage)
#include "tst_historypage.moc"
