/*
 * Carries out --history and --ship-history, from parsing the arguments to the exit status. Once
 * the store is open, one of three paths is taken: a ship target sends rows to PostgreSQL, a
 * summary format produces a text or an HTML page, and the other formats print the rows. Messages
 * go to standard error throughout, so standard output holds just the data asked for and can be
 * piped.
 */
#include "historycommand.h"

#include "app/commandline.h"
#include "base/tooltext.h"
#include "history/historypage.h"
#include "history/historyprinter.h"
#include "history/historyshipper.h"
#include "history/historystore.h"
#include "history/historysummary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

// The bound of the connection and of each statement when shipping once.
constexpr int shipTimeoutSeconds = 10;

// What a summary covers: the history and the filters given.
QString summaryHeading(const QString &path, const HistoryQueryCommandLine &options)
{
    QStringList filters;
    // Filters that were not given are left out of the heading. With a start date and a lot it ends
    // in ", since 2026-12-17T00:00:00.000Z, lot A7".
    const auto add = [&filters](const char *name, const QString &value) {
        if (!value.isEmpty())
            filters << QStringLiteral("%1 %2").arg(QLatin1String(name), printableText(value));
    };
    add("since", options.since);
    add("until", options.until);
    add("serial", options.serial);
    add("lot", options.lot);
    add("station", options.stationId);
    // Both texts go in with a single arg() call, so a "%2" that happens to be in the path is not
    // replaced.
    return QStringLiteral("History %1%2")
        .arg(QDir::toNativeSeparators(path),
             filters.isEmpty() ? QStringLiteral(", every row")
                               : QStringLiteral(", ") + filters.join(QStringLiteral(", ")));
}

} // namespace

int runHistoryCommand(QCoreApplication &app)
{
    Q_UNUSED(app);
    QTextStream err(stderr);
    err.setCodec("UTF-8");
    HistoryQueryCommandLine options;
    QString error;
    // A usage error has its own status and shows the usage; failures further down return
    // EXIT_FAILURE with the message alone.
    if (!parseHistoryCommandLine(QCoreApplication::arguments(), &options, &error)) {
        err << "vantoro-fw-upgrade: " << error << '\n' << historyUsage() << '\n';
        return usageErrorStatus;
    }
    HistoryStore store;
    if (!store.open(options.history.databasePath, &error)) {
        err << "vantoro-fw-upgrade: " << error << '\n';
        return EXIT_FAILURE;
    }

    if (!options.shipTo.isEmpty()) {
        HistoryShipper shipper(options.shipTo, shipTimeoutSeconds);
        const HistoryShipResult result = shipper.ship(store);
        // A failure can come after some rows went through, so the message gives both the shipped
        // and the waiting count.
        if (!result.ok) {
            err << "vantoro-fw-upgrade: shipping to PostgreSQL failed (" << result.error << "); " << result.shipped
                << " row(s) shipped, " << result.waiting << " wait\n";
            return EXIT_FAILURE;
        }
        err << "History: " << result.shipped << " row(s) shipped to PostgreSQL; none wait\n";
        if (result.leftOut > 0)
            err << "History: " << result.leftOut
                << " row(s) of simulated runs left out: they stay in this history and are never shipped\n";
        return EXIT_SUCCESS;
    }

    HistoryFilter filter;
    filter.since = options.since;
    filter.until = options.until;
    filter.serial = options.serial;
    filter.lot = options.lot;
    filter.stationId = options.stationId;
    // The two summary formats differ just in their output, so they share the query and the heading
    // and return before any rows are listed.
    if (options.format == HistoryQueryCommandLine::Format::summary
        || options.format == HistoryQueryCommandLine::Format::html) {
        HistorySummary summary;
        if (!summarizeHistory(store, filter, &summary, &error)) {
            err << "vantoro-fw-upgrade: " << error << '\n';
            return EXIT_FAILURE;
        }
        const QString heading = summaryHeading(store.path(), options);
        if (options.format == HistoryQueryCommandLine::Format::html) {
            // Written whole or not at all: a page cut short would look complete.
            QSaveFile page(options.htmlPath);
            const QString made = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
            // The order matters: QSaveFile writes to a temporary file, and commit() puts it in
            // place of the target. If a step fails, the later ones are skipped and a page already
            // at that path stays as it was.
            if (!page.open(QIODevice::WriteOnly) || page.write(historySummaryPage(summary, heading, made).toUtf8()) < 0
                || !page.commit()) {
                err << "vantoro-fw-upgrade: cannot write the page " << QDir::toNativeSeparators(options.htmlPath)
                    << ": " << page.errorString() << '\n';
                return EXIT_FAILURE;
            }
            err << "History: the summary page is " << QDir::toNativeSeparators(options.htmlPath) << '\n';
            return EXIT_SUCCESS;
        }
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly)) {
            err << "vantoro-fw-upgrade: cannot write to standard output\n";
            return EXIT_FAILURE;
        }
        // Declared after out and so destroyed before it: the stream's destructor flushes the text
        // while the file object still exists.
        QTextStream stream(&out);
        stream.setCodec("UTF-8");
        stream << historySummaryText(summary, heading);
        return EXIT_SUCCESS;
    }
    const QVector<HistoryRow> rows = store.rows(filter, &error);
    // The returned list cannot show a failure, since no rows is a valid answer too; the error text
    // tells the two apart.
    if (!error.isEmpty()) {
        err << "vantoro-fw-upgrade: " << error << '\n';
        return EXIT_FAILURE;
    }
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly)) {
        err << "vantoro-fw-upgrade: cannot write to standard output\n";
        return EXIT_FAILURE;
    }
    QTextStream stream(&out);
    stream.setCodec("UTF-8");
    switch (options.format) {
    case HistoryQueryCommandLine::Format::json:
        for (const HistoryRow &row : rows)
            stream << QString::fromUtf8(historyJsonLine(row)) << '\n';
        break;
    case HistoryQueryCommandLine::Format::csv:
        // CSV lines end in CR LF, unlike the other formats, and the header is written even when
        // there are no rows.
        stream << historyCsvHeader() << "\r\n";
        for (const HistoryRow &row : rows)
            stream << historyCsvRow(row) << "\r\n";
        break;
    case HistoryQueryCommandLine::Format::summary:
    case HistoryQueryCommandLine::Format::html:
        break; // above
    case HistoryQueryCommandLine::Format::human:
        for (const HistoryRow &row : rows)
            stream << historyHumanLine(row) << '\n';
        // Said on standard error, so that an empty result leaves standard output empty.
        if (rows.isEmpty())
            err << "History " << store.path() << ": no rows\n";
        break;
    }
    stream.flush();
    return EXIT_SUCCESS;
}
