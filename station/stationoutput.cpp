/*
 * Turns station records into readable lines and carries them to up to four places: a JSON Lines
 * report file, a CSV report file, a JSON stream and a stream for people. The path runs through
 * write(): the report files come first, then the live streams, so a verdict goes to the disk
 * before the streams show it. On the way it collects a summary row for a verdict, up to a limit,
 * and hands the rows to humanLines() when run_end arrives. The text helpers keep no state and work
 * from the record alone. openReport() has to come before the first write() for the files to be
 * complete.
 */
#include "stationoutput.h"

#include "base/tooltext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

// For text that is shown. Choices such as the verdict's name are made on record.text() instead, so
// a change in how text is made printable cannot alter which branch is taken.
QString field(const StationRecord &record, const char *key)
{
    return printableText(record.text(QString::fromLatin1(key)));
}

// The serial, or "(no serial)" for a bootloader that could not be opened.
QString serialText(const StationRecord &record)
{
    const QString serial = field(record, "serial");
    return serial.isEmpty() ? QStringLiteral("(no serial)") : serial;
}

// "3574364C3034 1-1: ".
QString devicePrefix(const StationRecord &record)
{
    const QString serial = serialText(record);
    QString path = field(record, "path");
    // A missing port becomes a dash, so the prefix keeps its shape: with neither serial nor port
    // it reads "(no serial) -: ".
    if (path.isEmpty())
        path = QStringLiteral("-");
    return serial + QLatin1Char(' ') + path + QStringLiteral(": ");
}

// One decimal, so 12.34 reads "12.3 s". A missing field counts as 0 and reads "0.0 s".
QString secondsText(const StationRecord &record, const char *key = "seconds")
{
    return QString::number(record.value(QString::fromLatin1(key)).toDouble(), 'f', 1) + QStringLiteral(" s");
}

// The product with its revision, or the product alone when the revision is not known. It never
// comes out empty, so a caller that wants nothing for an unknown device has to test the product
// field first, as listingText() does.
QString identity(const StationRecord &record)
{
    QString product = field(record, "product");
    if (product.isEmpty())
        product = QStringLiteral("unknown product");
    const QString revision = field(record, "revision");
    return revision.isEmpty() ? product : product + QStringLiteral(", firmware ") + revision;
}

// Goes from the most specific wording to the least: known events have their own sentences, others
// show their detail, and without a detail the bare event name is left.
QString eventText(const StationRecord &record)
{
    const QString event = record.text(QStringLiteral("event"));
    const QString detail = field(record, "detail");
    if (event == QLatin1String("progress")) {
        // The last percent sign has no digit after it, so arg() leaves it alone: phase "write" at
        // 40 gives "write 40%".
        return QStringLiteral("%1 %2%")
            .arg(field(record, "phase"))
            .arg(record.value(QStringLiteral("percent")).toInt());
    }
    if (event == QLatin1String("identified")) {
        // A plan other than upgrade or verify, a missing one included, is told as nothing to be
        // written.
        const QString plan = record.text(QStringLiteral("plan"));
        if (plan == QLatin1String("upgrade"))
            return identity(record) + QStringLiteral(": upgrading to ") + field(record, "to");
        if (plan == QLatin1String("verify"))
            return identity(record) + QStringLiteral(": the carried revision, verifying");
        return identity(record) + QStringLiteral(": nothing will be written");
    }
    if (event == QLatin1String("back")) {
        return QStringLiteral("back on the bus") + (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + ')');
    }
    if (!detail.isEmpty())
        return detail;
    return event;
}

QString verdictText(const StationRecord &record)
{
    const QString verdict = record.text(QStringLiteral("verdict"));
    const QString from = field(record, "from");
    const QString to = field(record, "to");
    if (verdict == QLatin1String("upgraded"))
        return QStringLiteral("UPGRADED %1 -> %2 (%3)").arg(from, to, secondsText(record));
    if (verdict == QLatin1String("up-to-date"))
        return QStringLiteral("UP TO DATE %1, verified (%2)").arg(to, secondsText(record));
    // Whatever is not upgraded, up-to-date or refused reads as FAILED, an unknown or missing
    // verdict included, so a new verdict name needs its own branch above.
    const QString word = verdict == QLatin1String("refused") ? QStringLiteral("REFUSED") : QStringLiteral("FAILED");
    // arg() with several texts puts them in at one pass, so a "%1" inside a detail stays as it is.
    return QStringLiteral("%1 (%2): %3").arg(word, field(record, "reason"), field(record, "detail"));
}

QString listingText(const StationRecord &record)
{
    const QString plan = record.text(QStringLiteral("plan"));
    if (plan == QLatin1String("upgrade"))
        return identity(record) + QStringLiteral(": would upgrade to ") + field(record, "to");
    if (plan == QLatin1String("verify"))
        return identity(record) + QStringLiteral(": up to date, would be read back and compared");
    const QString product = field(record, "product");
    // Without a product the prefix is dropped, since identity() would put "unknown product" there.
    const QString prefix = product.isEmpty() ? QString() : identity(record) + QStringLiteral(": ");
    return prefix + QStringLiteral("nothing would be done: ") + field(record, "detail");
}

// A command line as a shell would take it: arguments with special characters in quotes.
QString shellLine(const QJsonArray &arguments)
{
    QStringList words;
    for (const QJsonValue &argument : arguments) {
        const QString word = printableText(argument.toString());
        // An empty word starts as not plain and so gets quotes; bare, it would vanish from the
        // command line.
        bool plain = !word.isEmpty();
        for (const QChar c : word)
            plain = plain && (c.isLetterOrNumber() || QStringLiteral("-_./:=,+@%").contains(c));
        // Within single quotes a shell takes everything literally but the quote itself, so each
        // one closes the quotes, adds an escaped quote and opens them again: it's becomes
        // 'it'\''s'.
        words << (plain ? word
                        : QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''"))
                          + QLatin1Char('\''));
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

QString humanSummaryRow(const StationRecord &verdict)
{
    // Negative widths pad on the right and line the columns up: a serial of 12 characters gets two
    // spaces more, and "up-to-date" fills its 10 exactly. Longer text is not cut but pushes the
    // rest of its row to the right.
    QString row = QStringLiteral("  %1 %2 %3")
                      .arg(serialText(verdict), -14)
                      .arg(field(verdict, "path"), -8)
                      .arg(verdict.text(QStringLiteral("verdict")), -10);
    const QString verdictName = verdict.text(QStringLiteral("verdict"));
    if (verdictName == QLatin1String("upgraded"))
        row += QStringLiteral(" %1 -> %2").arg(field(verdict, "from"), field(verdict, "to"));
    else if (verdictName == QLatin1String("up-to-date"))
        row += QLatin1Char(' ') + field(verdict, "to");
    else
        row += QLatin1Char(' ') + field(verdict, "reason");
    return row;
}

// Branches on the record's kind; summaryRows is read only for the run_end of an upgrade. A kind
// without a branch gives an empty list, so write() prints nothing for it.
QStringList humanLines(const StationRecord &record, const QStringList &summaryRows)
{
    const QString kind = record.kind();
    if (kind == QLatin1String("run_start")) {
        const QJsonObject firmware = record.value(QStringLiteral("firmware")).toObject();
        // arg() fills the lowest numbers still open: the first call takes %1 to %3, the product
        // code %4, the last call %5 and %6. The calls must keep the order of the placeholders.
        QString line = QStringLiteral("Station: %1 %2; firmware %3 (product %4) revision %5; %6")
                           .arg(field(record, "program"), field(record, "program_version"),
                                printableText(firmware.value(QStringLiteral("product")).toString()))
                           .arg(firmware.value(QStringLiteral("product_code")).toInt())
                           .arg(printableText(firmware.value(QStringLiteral("revision")).toString()),
                                field(record, "tool_version"));
        // A mode other than list or dry-run is described as an upgrade, with its number of jobs.
        const QString mode = record.text(QStringLiteral("mode"));
        if (mode == QLatin1String("list"))
            line += QStringLiteral("; listing only, nothing is written");
        else if (mode == QLatin1String("dry-run"))
            line += QStringLiteral("; dry run, nothing is written");
        else
            line += QStringLiteral("; up to %1 devices at once").arg(record.value(QStringLiteral("jobs")).toInt());
        if (record.value(QStringLiteral("watch")).toBool())
            line += QStringLiteral("; serving devices as they are plugged in, until SIGINT or SIGTERM");
        return {line};
    }
    if (kind == QLatin1String("event"))
        return {devicePrefix(record) + eventText(record)};
    if (kind == QLatin1String("device"))
        return {devicePrefix(record) + verdictText(record)};
    if (kind == QLatin1String("listing")) {
        QStringList lines{devicePrefix(record) + listingText(record)};
        const QJsonArray commands = record.value(QStringLiteral("commands")).toArray();
        for (const QJsonValue &command : commands)
            lines << QStringLiteral("    ") + shellLine(command.toArray());
        return lines;
    }
    if (kind == QLatin1String("run_ending")) {
        // A missing count reads as 0 and is told as no write in progress, so the record's maker
        // has to set it whenever a write is running.
        const int writes = record.value(QStringLiteral("writes_in_progress")).toInt();
        if (writes == 0)
            return {QStringLiteral("Ending: no write is in progress.")};
        return {QStringLiteral("Ending once the %1 write(s) in progress are complete and checked; further "
                               "signals are ignored until then.")
                    .arg(writes)};
    }
    if (kind == QLatin1String("run_end")) {
        const QJsonObject counts = record.value(QStringLiteral("counts")).toObject();
        const int devices = record.value(QStringLiteral("devices")).toInt();
        QStringList lines;
        // A mode other than upgrade ends with this one line, without the counts by verdict and
        // without summaryRows.
        if (record.text(QStringLiteral("mode")) != QLatin1String("upgrade")) {
            lines << QStringLiteral("Summary: %1 device(s) listed in %2; nothing was written.")
                         .arg(devices)
                         .arg(secondsText(record));
            return lines;
        }
        // The calls follow %1 to %7 in order; the last one is empty unless a signal ended the run.
        lines << QStringLiteral("Summary: %1 device(s) in %2: %3 upgraded, %4 up to date, %5 refused, %6 failed%7")
                     .arg(devices)
                     .arg(secondsText(record))
                     .arg(counts.value(QStringLiteral("upgraded")).toInt())
                     .arg(counts.value(QStringLiteral("up-to-date")).toInt())
                     .arg(counts.value(QStringLiteral("refused")).toInt())
                     .arg(counts.value(QStringLiteral("failed")).toInt())
                     .arg(record.value(QStringLiteral("interrupted")).toBool() ? QStringLiteral(" (ended by a signal)")
                                                                               : QString());
        lines << summaryRows;
        return lines;
    }
    return {};
}

// The streams are borrowed and not deleted here, so they must outlive this object. Either may be
// null, and write() then skips it.
StationOutput::StationOutput(QTextStream *human, QTextStream *json)
    : m_human(human)
    , m_json(json)
{ }

StationOutput::~StationOutput() = default;

bool StationOutput::openReport(const QString &folder, QString *error)
{
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the report folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // One name per run: the start time and the process, so runs never overwrite each other.
    const QString stem = QStringLiteral("station-%1-%2")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")))
                             .arg(QCoreApplication::applicationPid());
    const QDir dir(folder);
    // Absolute paths stay right even if the working directory changes during the run.
    m_reportJsonPath = dir.absoluteFilePath(stem + QStringLiteral(".jsonl"));
    m_reportCsvPath = dir.absoluteFilePath(stem + QStringLiteral(".csv"));
    // Both files stay local until each is made and synced. A failure leaves the members null, and
    // write() then goes on without a report.
    auto json = std::make_unique<DurableFile>(m_reportJsonPath);
    auto csv = std::make_unique<DurableFile>(m_reportCsvPath);
    for (DurableFile *file : {json.get(), csv.get()}) {
        // Create, then the header for the CSV alone, then sync, stopping at the first step that
        // fails. The column names are thus put on the disk before the run has a record.
        if (!file->create() || (file == csv.get() && !file->append(csvHeader().toUtf8() + "\r\n")) || !file->sync()) {
            *error = file->errorString();
            // Trouble with the second file takes back the first one too, so no half of a report is
            // left in the folder.
            if (json->isOpen())
                QFile::remove(m_reportJsonPath);
            if (csv->isOpen())
                QFile::remove(m_reportCsvPath);
            return false;
        }
    }
    m_reportJson = std::move(json);
    m_reportCsv = std::move(csv);
    return true;
}

// Every record reaches its report file through here. A file that is no longer whole gets nothing
// more, so it ends at the failure instead of going on after a gap. Without a report the pointer is
// null and the call does nothing.
void StationOutput::appendToReport(DurableFile *file, const QByteArray &bytes, bool sync)
{
    if (!file)
        return;
    const bool wasWhole = file->isWhole();
    if (wasWhole && file->append(bytes) && sync)
        file->sync();
    // Comparing the state before and after catches a failure of append() and of sync() alike, and
    // only at the moment it happens. One flag serves both report files.
    if (wasWhole && !file->isWhole() && !m_failureTold && m_onReportFailure) {
        // Set before the callback runs, so a callback that writes a record itself cannot set off a
        // second call.
        m_failureTold = true;
        m_onReportFailure(file->errorString());
    }
}

// A file that was not opened counts as whole, so without a report the answer is true.
bool StationOutput::reportIsWhole() const
{
    return (!m_reportJson || m_reportJson->isWhole()) && (!m_reportCsv || m_reportCsv->isWhole());
}

QString StationOutput::reportError() const
{
    // The JSON file is asked first, so when both have failed its reason is the one given.
    for (const DurableFile *file : {m_reportJson.get(), m_reportCsv.get()}) {
        if (file && !file->isWhole())
            return file->errorString();
    }
    return QString();
}

void StationOutput::write(const StationRecord &record)
{
    const QByteArray json = record.toJson();
    // Verdicts and the run's first and last records are on the disk before they are
    // reported anywhere else; the events between them are appended as they come.
    const QString kind = record.kind();
    // Events skip the sync, so a run of progress steps does not wait for the disk each time; the
    // next synced record takes them down with it.
    appendToReport(m_reportJson.get(), json + '\n', kind != QLatin1String("event"));
    if (kind == QLatin1String("device")) {
        // The CSV gets its row after the JSON file, so a run cut between the two leaves a verdict
        // that only the JSON Lines have.
        appendToReport(m_reportCsv.get(), csvRow(record).toUtf8() + "\r\n", true);
        // A watch may serve thousands of devices: the summary keeps a bounded part of them.
        if (m_summaryRows.size() < maxSummaryRows)
            m_summaryRows.append({usbPortNumbers(record.text(QStringLiteral("path"))), humanSummaryRow(record)});
        else
            ++m_summaryOmitted;
    }
    if (m_json) {
        *m_json << QString::fromUtf8(json) << '\n';
        // Flushed at each record, so that a reader of the stream gets the line now and not when
        // the buffer is full.
        m_json->flush();
    }
    if (m_human) {
        QStringList summary;
        if (record.kind() == QLatin1String("run_end")) {
            // In the order of the ports, as the devices sit on the hub.
            std::stable_sort(m_summaryRows.begin(), m_summaryRows.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            for (const auto &row : qAsConst(m_summaryRows))
                summary << row.second;
            // The rows kept are the first to arrive, whatever their ports: after 1003 verdicts
            // there are 1000 rows and "... and 3 more".
            if (m_summaryOmitted > 0)
                summary << QStringLiteral("  ... and %1 more (see the records)").arg(m_summaryOmitted);
        }
        for (const QString &line : humanLines(record, summary))
            *m_human << line << '\n';
        m_human->flush();
    }
}
