#include "gui/timeleft.h"

#include <QtTest>

// The estimate from the click to the verdict, replayed from a script of events: "start
// <ms>", "enter <ms> <part>", "update <ms> <part> <percent>", "stall <ms>" (the rate starts
// afresh) and "shown <ms> <seconds>" (what the screen says then).
class TestTimeLeft : public QObject
{
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
    void neverRisesOverAWholeUpgrade();
};

namespace {

TimeLeft::Part partNamed(const QString &name)
{
    if (name == QLatin1String("erasing"))
        return TimeLeft::Part::erasing;
    if (name == QLatin1String("writing"))
        return TimeLeft::Part::writing;
    if (name == QLatin1String("restarting"))
        return TimeLeft::Part::restarting;
    if (name == QLatin1String("checking"))
        return TimeLeft::Part::checking;
    return TimeLeft::Part::starting;
}

// Usual durations of 1 + 4 + 12 + 4 + 8 s: 29 s from the click.
TimeLeft::Durations durations()
{
    TimeLeft::Durations usual;
    usual.startMs = 1000;
    usual.eraseMs = 4000;
    usual.writeMs = 12000;
    usual.restartMs = 4000;
    usual.checkMs = 8000;
    return usual;
}

} // namespace

void TestTimeLeft::sequence_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::newRow("nothing before the click") << QStringList{"shown 0 -1"};
    // 29 s, shown in 5 s steps above 10 s.
    QTest::newRow("from the click, usual durations") << QStringList{"start 0", "shown 0 30", "shown 1000 30"};
    // 100 ms a percent: 8 s of the write, then 4 + 8 s.
    QTest::newRow("the write's own rate")
        << QStringList{"start 0",       "update 1000 writing 0",  "update 3000 writing 20",
                       "shown 3000 20", "update 5000 writing 60", "shown 5000 15"};
    QTest::newRow("a slower rate never raises it") << QStringList{"start 0",
                                                                  "update 1000 writing 0",
                                                                  "update 3000 writing 20",
                                                                  "shown 3000 20",
                                                                  "update 15000 writing 62",
                                                                  "shown 15000 20",
                                                                  "update 16000 writing 63",
                                                                  "shown 16000 20"};
    // After a stall the rate before it says nothing: it starts afresh and may rise.
    QTest::newRow("restarted after a stall")
        << QStringList{"start 0",     "update 1000 writing 0",   "update 5000 writing 60",  "shown 5000 15",
                       "stall 15000", "update 16000 writing 62", "update 17000 writing 70", "shown 17000 20"};
    QTest::newRow("erase from its own rate, then the rest")
        << QStringList{"start 0", "update 500 erasing 0", "update 2500 erasing 50", "shown 2500 30"};
    QTest::newRow("restart and check from their usual durations") << QStringList{
        "start 0",       "enter 10000 restarting", "shown 10000 15", "shown 13000 9", "enter 14000 checking",
        "shown 14000 8", "shown 17000 5"};
    QTest::newRow("the check's own read-back rate") << QStringList{
        "start 0", "enter 10000 checking", "update 10000 checking 0", "update 12000 checking 50", "shown 12000 2"};
    QTest::newRow("late: at least a second, never zero")
        << QStringList{"start 0", "enter 10000 checking", "shown 17000 1", "shown 40000 1"};
}

void TestTimeLeft::sequence()
{
    QFETCH(QStringList, script);
    TimeLeft estimate(durations());
    for (const QString &line : script) {
        const QStringList word = line.split(QLatin1Char(' '));
        const qint64 ms = word.at(1).toLongLong();
        if (word.at(0) == QLatin1String("start")) {
            estimate.start(ms);
        } else if (word.at(0) == QLatin1String("enter")) {
            estimate.enter(ms, partNamed(word.at(2)));
        } else if (word.at(0) == QLatin1String("update")) {
            estimate.update(ms, partNamed(word.at(2)), word.at(3).toInt());
        } else if (word.at(0) == QLatin1String("stall")) {
            estimate.restartRate(ms);
        } else {
            QVERIFY2(word.at(0) == QLatin1String("shown"), qPrintable(line));
            QCOMPARE(estimate.shownSeconds(ms), word.at(2).toInt());
        }
    }
}

// A whole upgrade at an uneven pace, a second at a time: the shown value never goes up.
void TestTimeLeft::neverRisesOverAWholeUpgrade()
{
    TimeLeft estimate(durations());
    estimate.start(0);
    int last = estimate.shownSeconds(0);
    QVERIFY(last > 0);
    qint64 ms = 0;
    const auto step = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            ms += 1000;
            const int shown = estimate.shownSeconds(ms);
            QVERIFY2(shown <= last && shown >= 1,
                     qPrintable(QStringLiteral("%1 after %2 at %3 ms").arg(shown).arg(last).arg(ms)));
            last = shown;
        }
    };
    for (int percent = 0; percent <= 100; percent += 10) {
        estimate.update(ms, TimeLeft::Part::erasing, percent);
        step(1);
    }
    for (int percent = 0; percent <= 100; percent += 2) {
        estimate.update(ms, TimeLeft::Part::writing, percent);
        step(percent < 50 ? 1 : 2); // slows down half way
    }
    estimate.enter(ms, TimeLeft::Part::restarting);
    step(9); // a slow restart
    estimate.enter(ms, TimeLeft::Part::checking);
    step(12);
}

QTEST_GUILESS_MAIN(TestTimeLeft)
#include "tst_timeleft.moc"
