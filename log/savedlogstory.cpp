/*
 * Turns the log's text into the report that is saved. savedLogStory has parse split the text into
 * messages, sorts them by day and time, drops developer lines, shortens paths and writes the rest
 * out again. Where a message opens an attempt, summary reads the messages up to the next opening
 * and its lines go ahead of the details; for the reason of a failure it asks classifyWriteFailure.
 * Lines are recognised by their fixed wording, so a message reworded where it is written must be
 * changed here too.
 */
#include "savedlogstory.h"

#include <QRegularExpression>
#include <QTime>

#include <algorithm>

namespace {

// One message of the log: the day it was written on (counted from the first), its time,
// its lines (the first without its time stamp).
struct Message
{
    // Index into the list of dates that parse fills; it stays 0 when the text has no "Date:" line.
    int day = 0;
    QTime time;
    QStringList lines;
};

// What a line of tool output starts with. Its two leading spaces matter to classifyWriteFailure,
// which takes lines indented this way as still belonging to the command above.
const QString toolLine = QStringLiteral("  | ");

// Every message gets at least one line, which the callers rely on when they take lines.first().
// "Date: A", a stamped "x", a bare "y", "Date: B" and a stamped "z" give two messages: day 0 with
// x and y, day 1 with z.
QList<Message> parse(const QString &logText, QStringList *days)
{
    static const QRegularExpression stamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) (.*)$"));
    static const QRegularExpression date(QStringLiteral("^Date: (\\S+)$"));
    QList<Message> messages;
    int day = 0;
    for (const QString &line : logText.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch newDay = date.match(line);
        if (newDay.hasMatch()) {
            days->append(newDay.captured(1));
            // The first date gets index 0, the day that messages before any date already have.
            day = days->size() - 1;
            continue;
        }
        const QRegularExpressionMatch match = stamped.match(line);
        if (match.hasMatch()) {
            Message message;
            message.day = day;
            message.time = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss.zzz"));
            message.lines << match.captured(2);
            messages << message;
        } else if (!messages.isEmpty()) {
            messages.last().lines << line;
        } else if (!line.isEmpty()) {
            Message message; // before any stamp: kept at the start
            message.day = day;
            // Midnight is the earliest time of a day, so the sort leaves this message ahead of the
            // stamped ones of its day.
            message.time = QTime(0, 0);
            message.lines << line;
            messages << message;
        }
    }
    return messages;
}

// Lines for whoever builds the program, not for support.
bool developerOnly(const QString &text)
{
    // Tested against a message's first line, and a match drops the whole message with its
    // continuation lines. "Debug: " is the prefix that the log window puts before debug messages.
    static const QRegularExpression internal(
        QStringLiteral("^(Install is greyed: nothing to click|Compiled for platform|Debug: Extracted|"
                       "Debug: Changing file permissions|Debug: Reading desired FW_Info)"));
    return internal.match(text).hasMatch();
}

// Paths inside the program's working folder (a fresh temporary folder each run) say
// nothing to support: the file name does.
QString withoutWorkFolder(QString text)
{
    // The part before the folder takes in neither spaces nor quotes, so an opening quote survives:
    // "/tmp/upgrade_Ab3dE9/fw.bin" in quotes becomes "fw.bin" in quotes.
    static const QRegularExpression workFolder(QStringLiteral("[^\\s\"']*/upgrade_[A-Za-z0-9]{6}/"));
    return text.remove(workFolder);
}

// What kind of tool output line this is, for folding runs of the same kind.
enum class ToolLineKind { banner, progress, other };

ToolLineKind toolLineKind(const QString &text)
{
    if (!text.startsWith(toolLine))
        return ToolLineKind::other;
    const QString shown = text.mid(toolLine.size());
    static const QRegularExpression banner(
        QStringLiteral("^(dfu-util \\d|Copyright |This program is Free Software|Please report bugs)"));
    // Between the brackets only equals signs and spaces are accepted, as in "Download [===   ]
    // 50%"; other lines that begin with these words are not folded.
    static const QRegularExpression progress(QStringLiteral("^(Erase|Download|Upload)\\s*\\[[= ]*\\]"));
    if (banner.match(shown).hasMatch())
        return ToolLineKind::banner;
    if (progress.match(shown).hasMatch())
        return ToolLineKind::progress;
    return ToolLineKind::other;
}

QString stamp(const Message &message)
{
    return message.time.toString(QStringLiteral("hh:mm:ss.zzz"));
}

// Seconds from one message to another, as "+1.2 s".
QString after(const Message &from, const Message &to)
{
    // msecsTo knows no days and turns negative across midnight. From 23:59:59.500 to 00:00:01.000
    // on the next day it gives -86398500; one day of 86400000 added makes 1500, shown as "+1.5 s".
    // The 64-bit factor keeps long logs from overflowing, as an int of milliseconds ends before 25
    // days.
    qint64 ms = from.time.msecsTo(to.time) + qint64(to.day - from.day) * 24 * 3600 * 1000;
    if (ms < 0)
        ms = 0;
    return QStringLiteral("+%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

// The moment an "Upgrading the ..." status line names, in a word.
QString stepName(const QString &status)
{
    // The first phrase found decides. Two statuses share "restarting", and summary lists a step
    // once, so together they make one entry.
    static const QList<QPair<QString, QString>> steps = {
        {QStringLiteral(": starting"), QStringLiteral("starting")},
        {QStringLiteral(": erasing"), QStringLiteral("erasing")},
        {QStringLiteral(": writing"), QStringLiteral("writing")},
        {QStringLiteral(": written; the device restarts"), QStringLiteral("restarting")},
        {QStringLiteral(": written; not back yet"), QStringLiteral("restarting")},
        {QStringLiteral(": checking"), QStringLiteral("checking")},
        {QStringLiteral(" is not answering"), QStringLiteral("not answering")},
    };
    for (const auto &step : steps)
        if (status.contains(step.first))
            return step.second;
    return QString();
}

// Needs a non-empty attempt whose first message is the click: all step times count from it. One
// pass gathers the facts, then the lines are put together, leaving out those with nothing to tell.
QStringList summary(const QList<Message> &attempt, int number)
{
    // The last group is lazy and stops at the first colon and space after the version: "Status:
    // Upgrading the X1 from 1.2 to 1.3: writing" gives X1, 1.2 and 1.3.
    static const QRegularExpression upgrading(QStringLiteral("^Status: Upgrading the (.+) from (.+) to (.+?): "));
    static const QRegularExpression serialArgument(QStringLiteral("\"-S\", \"([^\"]+)\""));
    QString model, from, to, serial, verdict, lastShown;
    QStringList steps;
    QStringList seenSteps;
    QStringList all;
    for (const Message &message : attempt) {
        const QString &text = message.lines.first();
        // Collected before any continue, with continuation lines included, because
        // classifyWriteFailure depends on seeing every line in its order.
        all << message.lines;
        const QRegularExpressionMatch moment = upgrading.match(text);
        if (moment.hasMatch()) {
            if (model.isEmpty()) {
                model = moment.captured(1);
                from = moment.captured(2);
                to = moment.captured(3);
            }
            const QString step = stepName(text);
            // Only the first time of a step is kept; a status that repeats it adds nothing.
            if (!step.isEmpty() && !seenSteps.contains(step)) {
                seenSteps << step;
                steps << step + QLatin1Char(' ') + after(attempt.first(), message);
            }
            // A progress status ends here, so it can become neither the verdict nor the last
            // status shown.
            continue;
        }
        // Only a command with "-D", the write, supplies the serial; if there are several, the last
        // one that names a serial counts.
        if (text.startsWith(QStringLiteral("Start ")) && text.contains(QStringLiteral("\"-D\""))) {
            const QRegularExpressionMatch found = serialArgument.match(text);
            if (found.hasMatch())
                serial = found.captured(1);
        }
        if (text.startsWith(QStringLiteral("Status: "))) {
            const QString words = text.mid(8);
            // The verdict is the first other status after an upgrade has begun. A status before
            // that is not one, as no model is known yet, and later ones only update lastShown.
            if (verdict.isEmpty() && !model.isEmpty()) {
                verdict = words;
                steps << QStringLiteral("verdict ") + after(attempt.first(), message);
            }
            lastShown = words;
        }
    }
    QStringList lines;
    lines << QStringLiteral("==== Upgrade attempt %1 (Install clicked at %2)").arg(number).arg(stamp(attempt.first()));
    QString device = model.isEmpty() ? QStringLiteral("unknown") : model;
    if (!serial.isEmpty())
        device += QStringLiteral(", serial ") + serial;
    lines << QStringLiteral("Device: ") + device;
    if (!from.isEmpty())
        lines << QStringLiteral("Firmware: %1 -> %2").arg(from, to);
    if (!steps.isEmpty())
        lines << QStringLiteral("Steps: ") + steps.join(QStringLiteral(", "));
    lines << QStringLiteral("Verdict: ")
            + (verdict.isEmpty() ? QStringLiteral("none (the log ends before it)") : verdict);
    // A write the tool ended in error after every byte (dfu-util 0.11 with ":leave") is
    // judged by its check: a success has no reason to give.
    const bool succeeded =
        verdict.contains(QStringLiteral(" and checked")) || verdict.startsWith(QStringLiteral("Already up to date"));
    const WriteFailureKind kind = succeeded ? WriteFailureKind::none : classifyWriteFailure(all);
    if (kind != WriteFailureKind::none)
        lines << QStringLiteral("Reason: ") + writeFailureWords(kind);
    // Tells what the user saw after the verdict, if the status changed again.
    if (!lastShown.isEmpty() && lastShown != verdict)
        lines << QStringLiteral("Then shown: ") + lastShown;
    lines << QStringLiteral("==== Details");
    return lines;
}

bool attemptStarts(const Message &message)
{
    return message.lines.first().startsWith(QStringLiteral("Install clicked"));
}

} // namespace

// Follows the lines as a small state machine. An "Exit with" line naming "-D" counts as a failed
// write and opens its output; tool lines are collected until an unindented line or another command
// closes it. An "Ended " line for a write decides at once. An exit line with "-D" followed by a
// tool line with LIBUSB_ERROR_PIPE gives deviceRefused.
WriteFailureKind classifyWriteFailure(const QStringList &attemptLines)
{
    bool writeFailed = false;
    bool inWriteOutput = false;
    QStringList errors;
    for (const QString &line : attemptLines) {
        const bool write = line.contains(QStringLiteral("\"-D\""));
        if (write && line.startsWith(QStringLiteral("Ended "))) {
            if (line.contains(QStringLiteral("the program ended it")))
                return WriteFailureKind::cutOff;
            return WriteFailureKind::noAnswer;
        }
        if (line.startsWith(QStringLiteral("Exit with ")) || line.startsWith(QStringLiteral("Start "))) {
            inWriteOutput = write && line.startsWith(QStringLiteral("Exit with "));
            // Stays true once set, so a later command that is no write does not hide the failure.
            writeFailed = writeFailed || inWriteOutput;
            continue;
        }
        if (inWriteOutput && line.startsWith(toolLine))
            errors << line;
        else if (!line.startsWith(QStringLiteral("  ")))
            inWriteOutput = false;
    }
    if (!writeFailed)
        return WriteFailureKind::none;
    // The order of the tests matters: output that names both a lost device and a stall counts as
    // cablePulled. Output that matches neither, or no output, ends as toolError.
    const QString output = errors.join(QLatin1Char('\n'));
    // A complete write whose tool still ended in error is told by the check, not here.
    if (output.contains(QStringLiteral("LIBUSB_ERROR_NO_DEVICE")) || output.contains(QStringLiteral("No such device"))
        || output.contains(QStringLiteral("No DFU capable USB device available"))
        || output.contains(QStringLiteral("get_status")))
        return WriteFailureKind::cablePulled;
    if (output.contains(QStringLiteral("LIBUSB_ERROR_PIPE")) || output.contains(QStringLiteral("dfuERROR"))
        || output.contains(QStringLiteral("STALL"), Qt::CaseInsensitive))
        return WriteFailureKind::deviceRefused;
    return WriteFailureKind::toolError;
}

QString writeFailureWords(WriteFailureKind kind)
{
    switch (kind) {
    case WriteFailureKind::cablePulled:
        return QStringLiteral("cable pulled: the device left the USB bus during the write");
    case WriteFailureKind::deviceRefused:
        return QStringLiteral("device refused: the device rejected a block of the write (USB stall)");
    case WriteFailureKind::noAnswer:
        return QStringLiteral("no answer: the device stopped answering and the write was ended");
    case WriteFailureKind::cutOff:
        return QStringLiteral("cut off: the user ended the program during the write");
    case WriteFailureKind::toolError:
        return QStringLiteral("tool error: the device tool reported an error (its words are below)");
    case WriteFailureKind::none:
        break;
    }
    return QString();
}

QString savedLogStory(const QString &logText)
{
    QStringList days;
    QList<Message> messages = parse(logText, &days);
    // Lines written in other threads reach the log a moment later: told in the order they
    // were written.
    std::stable_sort(messages.begin(), messages.end(), [](const Message &a, const Message &b) {
        // The day is compared first because times start again at midnight. Messages with equal
        // stamps keep the order they had in the log, as the sort is stable.
        return a.day != b.day ? a.day < b.day : a.time < b.time;
    });

    QList<Message> kept;
    // Taken by value because its lines are edited. Filtering is finished before the attempts are
    // looked for, so the indexes below all refer to kept.
    for (Message message : qAsConst(messages)) {
        if (developerOnly(message.lines.first()))
            continue;
        for (QString &line : message.lines)
            line = withoutWorkFolder(line);
        kept << message;
    }

    QStringList out;
    int shownDay = -1;
    int attempts = 0;
    for (int i = 0; i < kept.size(); ++i) {
        const Message &message = kept.at(i);
        // The size test covers a log without any "Date:" line: days is empty then, and no date is
        // written.
        if (message.day != shownDay && message.day < days.size()) {
            out << QStringLiteral("Date: ") + days.at(message.day);
            shownDay = message.day;
        }
        if (attemptStarts(message)) {
            int end = i + 1;
            while (end < kept.size() && !attemptStarts(kept.at(end)))
                ++end;
            // The summary uses up no message: i stays where it is, and the opening message is
            // written below as the first of the details.
            out << summary(kept.mid(i, end - i), ++attempts);
        }
        // A run of banner or progress lines: its first and last lines only.
        const ToolLineKind kind = toolLineKind(message.lines.first());
        // Only messages of one line are folded, since continuation lines would be lost with the
        // others.
        if (kind != ToolLineKind::other && message.lines.size() == 1) {
            int end = i + 1;
            while (end < kept.size() && kept.at(end).lines.size() == 1
                   && toolLineKind(kept.at(end).lines.first()) == kind)
                ++end;
            const int run = end - i;
            // Ten progress lines become three: the first, "... 8 progress lines left out" and the
            // last. A run of two is written as it is, for folding would not shorten it.
            if (run > 2) {
                out << stamp(message) + QLatin1Char(' ') + message.lines.first();
                out << stamp(message) + QLatin1Char(' ') + toolLine
                        + QStringLiteral("... %1 %2 lines left out")
                              .arg(run - 2)
                              .arg(kind == ToolLineKind::banner ? QStringLiteral("banner")
                                                                : QStringLiteral("progress"));
                out << stamp(kept.at(end - 1)) + QLatin1Char(' ') + kept.at(end - 1).lines.first();
                // The loop's own increment then goes on with the first message after the run.
                i = end - 1;
                continue;
            }
        }
        out << stamp(message) + QLatin1Char(' ') + message.lines.first();
        out << message.lines.mid(1);
    }
    return out.join(QLatin1Char('\n'));
}
