/*
 * Feeds hand-written logs of a firmware upgrade to savedLogStory and classifyWriteFailure and
 * checks the text and failure kind that come back. Most tests take one made-up log from
 * failedWriteLog, varied by the tool's last error lines, pass it through savedLogStory and then
 * search the resulting story by line or by substring. The classification test is driven by a table
 * of short line lists instead. The tests share constants but no changing state, so they don't
 * depend on each other's order; the expected texts do depend on the exact stamps, versions and
 * serial in the made-up log.
 */
#include "log/savedlogstory.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// A failed write as the log window holds it: a line written by the worker's thread reaches
// the log after one of the window's (its stamp goes back), the tool's banner and progress
// are there in full, a developer's lines and the working folder's paths too. `errors` are
// the tool's own last words.
QString failedWriteLog(const QStringList &errors)
{
    // Except for the date line, entries begin with a 12-character stamp. Expected values elsewhere
    // are worked out from these: the click at 21.497 is the zero point for the step times, and the
    // serial comes from the argument after "-S". Change a stamp, version or serial here and the
    // summary test must change too.
    QStringList log{
        QStringLiteral("Date: 2026-12-18"),
        QStringLiteral("07:56:21.177 Compiled for platform (OS): Linux with 'DEBUG' not defined"),
        QStringLiteral("07:56:21.179 Debug: Extracted  \"firmware.bin\""),
        QStringLiteral("07:56:21.239 Install is greyed: nothing to click"),
        QStringLiteral("07:56:21.258 Window: no device handled; waiting for one (B1)"),
        QStringLiteral("07:56:21.447 Install can be clicked"),
        QStringLiteral("07:56:21.455 Status: Connected to R20 or R20X with firmware version 2.13.0 Install upgrades "
                       "it to firmware version 2.14.0."),
        QStringLiteral("07:56:21.497 Install clicked"),
        QStringLiteral("07:56:21.497 Install is greyed: nothing to click"),
        QStringLiteral("07:56:21.497 Window: upgrade started: writing the firmware (B3)"),
        QStringLiteral("07:56:21.532 Status: Upgrading the R20 or R20X from 2.13.0 to 2.14.0: starting, about 30 s "
                       "left... Do not disconnect the cable or close the program."),
        QStringLiteral("07:56:21.620 Device: writing the firmware"),
        QStringLiteral("07:56:21.620 Start  \"/tmp/upgrade_IEygEG/dfu-util\" (\"-d\", \"0483\", \"-a\", \"0\", \"-s\", "
                       "\"0x08000000:leave\", \"-D\", \"/tmp/upgrade_IEygEG/firmware.bin\", \"-S\", \"3574364C3034\")"),
        QStringLiteral("07:56:21.757 Status: Upgrading the R20 or R20X from 2.13.0 to 2.14.0: erasing the old "
                       "firmware, about 25 s left... Do not disconnect the cable or close the program."),
        QStringLiteral("07:56:21.804 Status: Upgrading the R20 or R20X from 2.13.0 to 2.14.0: writing, about 25 s "
                       "left... Do not disconnect the cable or close the program."),
        QStringLiteral("07:56:22.346 Exit with 74 from \"/tmp/upgrade_IEygEG/dfu-util\" (\"-d\", \"0483\", \"-a\", "
                       "\"0\", \"-s\", \"0x08000000:leave\", \"-D\", \"/tmp/upgrade_IEygEG/firmware.bin\", \"-S\", "
                       "\"3574364C3034\")"),
        QStringLiteral("07:56:22.346   dfu-util output:"),
        QStringLiteral("07:56:22.347   | dfu-util 0.11"),
        QStringLiteral("07:56:22.347   | Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc."),
        QStringLiteral("07:56:22.347   | Copyright 2010-2021 Tormod Volden and Stefan Schmidt"),
        QStringLiteral("07:56:22.347   | This program is Free Software and has ABSOLUTELY NO WARRANTY"),
        QStringLiteral("07:56:22.347   | Please report bugs to http://sourceforge.net/p/dfu-util/tickets/"),
        QStringLiteral("07:56:22.347   | Opening DFU capable USB device..."),
    };
    // Steps of 4 from 0 to 100 inclusive give 26 progress lines; bannerAndProgressFolded counts on
    // that number. In the pattern only %1 is a place marker, the percent sign after it stays as
    // text.
    for (int percent = 0; percent <= 100; percent += 4)
        log << QStringLiteral("07:56:22.347   | Download\t[=====      ] %1%    1 bytes").arg(percent);
    // The error output is stamped 1 ms after the normal output, so sorting by time keeps it behind
    // the progress lines.
    log << QStringLiteral("07:56:22.348   dfu-util error output:");
    for (const QString &error : errors)
        log << QStringLiteral("07:56:22.348   | dfu-util: ") + error;
    // The line stamped 22.348 stands after the one stamped 22.380, which is the disorder the story
    // has to put right. Of the two Status lines, the first supplies the verdict and the second the
    // text under "Then shown".
    log << QStringLiteral("07:56:22.380 Status: The upgrade of the R20 or R20X did not complete: its firmware is "
                          "incomplete. The program looks at the device again; Try again follows once it has been read.")
        << QStringLiteral("07:56:22.348 Device: the write has ended")
        << QStringLiteral("07:56:22.403 Install is greyed: nothing to click")
        << QStringLiteral("07:56:22.403 Window: no device handled; waiting for one (B1)")
        << QStringLiteral("07:56:23.900 Status: The upgrade of the R20 or R20X did not complete: its firmware is "
                          "incomplete. Click Try again.");
    // No newline follows the last line, so a caller that appends an entry has to begin it with
    // one.
    return log.join(QLatin1Char('\n'));
}

// Both error lists end in the same "Error during download"; only the libusb code in the first
// line, -4 here and -9 in `refused`, tells the two failures apart.
const QStringList pulledCable{
    QStringLiteral("dfuse_download: libusb_control_transfer returned -4 (LIBUSB_ERROR_NO_DEVICE)"),
    QStringLiteral("Error during download")};
const QStringList refused{QStringLiteral("dfuse_download: libusb_control_transfer returned -9 (LIBUSB_ERROR_PIPE)"),
                          QStringLiteral("Error during download")};

// The first line at or after `from` that the pattern finds something in; -1 for none.
int indexMatching(const QStringList &lines, const QString &pattern, int from = 0)
{
    // The search is unanchored: a pattern that must fit the start or end of a line has to bring
    // its own ^ or $.
    const QRegularExpression expression(pattern);
    for (int i = from; i < lines.size(); ++i)
        if (expression.match(lines.at(i)).hasMatch())
            return i;
    // Also the result when `from` lies past the last line, since the loop then doesn't run.
    return -1;
}

// Gives an invalid QTime for a line that doesn't begin with a full stamp, such as a heading or the
// date line; callers use that to skip it.
QTime timeOf(const QString &line)
{
    return QTime::fromString(line.left(12), QStringLiteral("hh:mm:ss.zzz"));
}

} // namespace

// QTest runs the private slots as tests, except that failureClassified_data is called to supply
// the rows for failureClassified. The pairing rests on the `_data` suffix, so the two must be
// renamed together.
class TestSavedLogStory : public QObject
{
    Q_OBJECT

private slots:
    void failureClassified_data();
    void failureClassified();
    void summaryFirstThenDetails();
    void pulledCableAndRefusalReadDifferently();
    void detailsInTheOrderWritten();
    void bannerAndProgressFolded();
    void successHasNoReason();
};

void TestSavedLogStory::failureClassified_data()
{
    // Column names and types must match the QFETCH calls in failureClassified. The kind travels as
    // an int, which QTest can store and print without knowing the enum.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("kind");
    // The -D marks a write to the device and the -U further down a read from it. Several rows
    // share exit code 74 and expect different kinds, so the code alone can't decide; the tool's
    // words do.
    const QString exit = QStringLiteral("Exit with 74 from \"dfu-util\" (\"-D\", \"firmware.bin\")");
    const QString start = QStringLiteral("Start  \"dfu-util\" (\"-D\", \"firmware.bin\")");
    const QString read = QStringLiteral("Exit with 74 from \"dfu-util\" (\"-U\", \"readback.bin\")");
    QTest::newRow("cable pulled") << QStringList{start, exit, "  dfu-util error output:",
                                                 "  | dfu-util: returned -4 (LIBUSB_ERROR_NO_DEVICE)"}
                                  << int(WriteFailureKind::cablePulled);
    // The word get_status matters here: a bare "Error during download" also closes the refusal
    // log, which must not read as a pulled cable.
    QTest::newRow("cable pulled, get_status")
        << QStringList{start, exit, "  | dfu-util: Error during download get_status"}
        << int(WriteFailureKind::cablePulled);
    QTest::newRow("device refused") << QStringList{start, exit, "  | dfu-util: returned -9 (LIBUSB_ERROR_PIPE)"}
                                    << int(WriteFailureKind::deviceRefused);
    // No exit line in this row or the next: the program ended the tool itself, and the text after
    // the dash separates a silent device from a deliberate stop.
    QTest::newRow("no answer") << QStringList{start,
                                              "Ended \"dfu-util\" (\"-D\", \"firmware.bin\") - no output for 60000 ms"}
                               << int(WriteFailureKind::noAnswer);
    QTest::newRow("cut off") << QStringList{start,
                                            "Ended \"dfu-util\" (\"-D\", \"firmware.bin\") - the program ended it"}
                             << int(WriteFailureKind::cutOff);
    QTest::newRow("tool error") << QStringList{start, exit, "  | dfu-util: Cannot open DFU device 0483:df11"}
                                << int(WriteFailureKind::toolError);
    // A read that failed is no write's failure; the refusal words belong to the read.
    QTest::newRow("failed read only") << QStringList{start, read, "  | dfu-util: returned -9 (LIBUSB_ERROR_PIPE)"}
                                      << int(WriteFailureKind::none);
    // A start with no failed exit and no "Ended" line is not counted as a failure.
    QTest::newRow("nothing failed") << QStringList{start, "Device: the write has ended"} << int(WriteFailureKind::none);
}

void TestSavedLogStory::failureClassified()
{
    QFETCH(QStringList, lines);
    QFETCH(int, kind);
    QCOMPARE(int(classifyWriteFailure(lines)), kind);
    // Each kind that stands for a failure needs words, because the summary prints them after
    // "Reason: ".
    if (kind != int(WriteFailureKind::none))
        QVERIFY(!writeFailureWords(WriteFailureKind(kind)).isEmpty());
}

// The attempt opens with its summary: device, versions, steps with times, verdict, reason;
// in words, without the program's state names, build flags or temporary paths.
void TestSavedLogStory::summaryFirstThenDetails()
{
    const QStringList story = savedLogStory(failedWriteLog(pulledCable)).split(QLatin1Char('\n'));
    const int top = indexMatching(story, QStringLiteral("^==== Upgrade attempt 1 "));
    // The heading must be found and must not be the story's first line; a miss gives -1 and fails
    // here with the whole story printed.
    QVERIFY2(top > 0, qPrintable(story.join('\n')));
    // indexOf on a list compares whole lines, so the heading has to be exactly this text.
    const int details = story.indexOf(QStringLiteral("==== Details"), top);
    QVERIFY(details > top);
    const QStringList summary = story.mid(top, details - top);
    QCOMPARE(summary.at(0), QStringLiteral("==== Upgrade attempt 1 (Install clicked at 07:56:21.497)"));
    QCOMPARE(summary.at(1), QStringLiteral("Device: R20 or R20X, serial 3574364C3034"));
    QCOMPARE(summary.at(2), QStringLiteral("Firmware: 2.13.0 -> 2.14.0"));
    // Counted from the click at 21.497 and rounded to a tenth: starting 21.532 is 0.035 s, erasing
    // 21.757 is 0.260 s, writing 21.804 is 0.307 s. The verdict at 22.380 is 0.883 s, which shows
    // that the first failure status is taken; the later one at 23.900 would give +2.4 s.
    QCOMPARE(summary.at(3), QStringLiteral("Steps: starting +0.0 s, erasing +0.3 s, writing +0.3 s, verdict +0.9 s"));
    QVERIFY(summary.at(4).startsWith(QStringLiteral("Verdict: The upgrade of the R20 or R20X did not complete")));
    QCOMPARE(summary.at(5), QStringLiteral("Reason: ") + writeFailureWords(WriteFailureKind::cablePulled));
    QVERIFY(summary.at(6).startsWith(QStringLiteral("Then shown: ")));
    QVERIFY(summary.at(6).endsWith(QStringLiteral("Click Try again.")));
    // Covers state names such as (B1), build flags, temporary folders and the wording about the
    // greyed button. It is applied to the summary lines only, since the details may keep state
    // names.
    static const QRegularExpression internal(
        QStringLiteral("\\(B\\d\\)|DEBUG|/tmp/|upgrade_[A-Za-z0-9]{6}|SM_A|SM_B|sig_|greyed"));
    for (const QString &line : summary)
        QVERIFY2(!internal.match(line).hasMatch(), qPrintable(line));
    // The details follow: the click itself, the tool's run, its words.
    QVERIFY(story.at(details + 1).endsWith(QStringLiteral("Install clicked")));
    QVERIFY(story.mid(details).join('\n').contains(QStringLiteral("LIBUSB_ERROR_NO_DEVICE")));
    // What only a developer reads is gone; the state names stay in the details.
    QVERIFY(!story.join('\n').contains(QStringLiteral("'DEBUG' not defined")));
    QVERIFY(!story.join('\n').contains(QStringLiteral("Install is greyed")));
    QVERIFY(!story.join('\n').contains(QStringLiteral("/tmp/upgrade_")));
    // The tool's path is cut to its bare file name, while the line itself stays.
    QVERIFY(story.join('\n').contains(QStringLiteral("Start  \"dfu-util\"")));
    QVERIFY(story.join('\n').contains(QStringLiteral("(B3)")));
}

// Support tells a pulled cable from a refusal by the summary alone.
void TestSavedLogStory::pulledCableAndRefusalReadDifferently()
{
    const QString pulled = savedLogStory(failedWriteLog(pulledCable));
    const QString refusal = savedLogStory(failedWriteLog(refused));
    // With MultilineOption ^ and $ fit at each line of the story, and the dot stops at a newline,
    // so the capture is one line. Without a reason line the capture is empty and the startsWith
    // checks fail.
    const QRegularExpression reason(QStringLiteral("^Reason: (.*)$"), QRegularExpression::MultilineOption);
    const QString pulledReason = reason.match(pulled).captured(1);
    const QString refusalReason = reason.match(refusal).captured(1);
    QVERIFY(pulledReason.startsWith(QStringLiteral("cable pulled")));
    QVERIFY(refusalReason.startsWith(QStringLiteral("device refused")));
    QVERIFY(pulledReason != refusalReason);
}

void TestSavedLogStory::detailsInTheOrderWritten()
{
    const QStringList story = savedLogStory(failedWriteLog(refused)).split(QLatin1Char('\n'));
    // Starts at midnight so that the first stamp passes. Stamps carry no date, so the comparison
    // holds only for a log that stays within one day.
    QTime last(0, 0);
    int stamped = 0;
    for (const QString &line : story) {
        const QTime time = timeOf(line);
        if (!time.isValid())
            continue;
        ++stamped;
        // Equal stamps are allowed: the click and the two lines after it all carry 21.497.
        QVERIFY2(time >= last, qPrintable(line));
        last = time;
    }
    // Guards against passing on a story with hardly any stamped lines, where the loop would have
    // compared nothing.
    QVERIFY(stamped > 10);
    // The worker's line written before the window's status line comes before it.
    const int details = story.indexOf(QStringLiteral("==== Details"));
    const int ended = indexMatching(story, QStringLiteral("Device: the write has ended$"), details);
    // This wording occurs in the 22.380 status but not in the 23.900 one, so the search can't land
    // on the later line.
    const int status = indexMatching(story, QStringLiteral("Status: .*The program looks at the device again"), details);
    QVERIFY(ended >= 0 && status > ended);
}

void TestSavedLogStory::bannerAndProgressFolded()
{
    const QStringList story = savedLogStory(failedWriteLog(refused)).split(QLatin1Char('\n'));
    const QString text = story.join('\n');
    // Of the 26 progress lines the first (0%) and last (100%) stay, which leaves 24 for the notice
    // checked below.
    QCOMPARE(story.filter(QStringLiteral("| Download\t")).size(), 2);
    QVERIFY(text.contains(QStringLiteral("| Download\t[=====      ] 0%")));
    QVERIFY(text.contains(QStringLiteral("| Download\t[=====      ] 100%")));
    QVERIFY(text.contains(QStringLiteral("... 24 progress lines left out")));
    QVERIFY(text.contains(QStringLiteral("| dfu-util 0.11")));
    QVERIFY(text.contains(QStringLiteral("| Please report bugs")));
    QVERIFY(!text.contains(QStringLiteral("Copyright")));
    QVERIFY(text.contains(QStringLiteral("... 3 banner lines left out")));
    // What is not a banner or progress stays whole.
    QVERIFY(text.contains(QStringLiteral("| Opening DFU capable USB device...")));
}

void TestSavedLogStory::successHasNoReason()
{
    QString log = failedWriteLog(pulledCable);
    // The same tool words, but the check found every byte: no reason to give.
    log += QStringLiteral("\n07:56:30.000 Status: Upgraded the R20 or R20X from 2.13.0 to 2.14.0 and checked.");
    // Turning both failure statuses into notes leaves the appended success as the only outcome.
    // The stamp is part of the searched text, so the earlier progress statuses stay untouched.
    log.replace(QStringLiteral("07:56:22.380 Status: The upgrade"), QStringLiteral("07:56:22.380 Note: the upgrade"));
    log.replace(QStringLiteral("07:56:23.900 Status: The upgrade"), QStringLiteral("07:56:23.900 Note: the upgrade"));
    const QString story = savedLogStory(log);
    QVERIFY2(story.contains(QStringLiteral("Verdict: Upgraded the R20 or R20X from 2.13.0 to 2.14.0 and checked.")),
             qPrintable(story));
    // The log still holds exit code 74 and the -4 error, so a successful verdict has to suppress
    // the reason even where the tool's words would yield one.
    QVERIFY(!story.contains(QStringLiteral("Reason: ")));
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc output is
// included below because the Q_OBJECT class is declared in this source file rather than in a
// header.
QTEST_GUILESS_MAIN(TestSavedLogStory)
#include "tst_savedlogstory.moc"
