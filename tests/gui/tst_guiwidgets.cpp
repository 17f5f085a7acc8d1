/*
 * Checks two widgets: a progress bar that fills by itself over a given time, and an outlined
 * circle placed by its centre. The progress tests call startAutoProgress() and then read the bar's
 * own fields; some move startTime into the past and call increase() by hand, so long runs need no
 * waiting, and one lets a short run finish on the event loop. The circle tests hand a GuiCircle to
 * Circle and compare the widget's geometry, the inset ellipse and the painted pixels.
 */
#include "gui/circle.h"
#include "gui/progressbar.h"

#include <QAccessible>
#include <QTimer>
#include <QtTest>
#include <cmath>

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// table for its partner. A test that is not declared here as a private slot is not run.
class TestGuiWidgets : public QObject
{
    Q_OBJECT

private slots:
    void progressConstruction();
    void progressDurations_data();
    void progressDurations();
    void progressEqualMinMax();
    void progressValueFollowsElapsedTime();
    void progressFinishesAfterDuration();
    void progressRestartAndHide();
    void progressForAssistiveTechnology();
    void circleGeometry_data();
    void circleGeometry();
    void circlePaintsOutline();
    void circleWithInvalidColour();
};

void TestGuiWidgets::progressConstruction()
{
    QWidget parent;
    ProgressBar bar(&parent);
    QCOMPARE(bar.metaObject()->className(), "ProgressBar");
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), 100);
    QCOMPARE(bar.minInterval, 50);
    QCOMPARE(bar.durationMs, 10000);
    // A null startTime marks a bar that was never started.
    QVERIFY(bar.startTime.isNull());
    QCOMPARE(bar.timer->parent(), &bar);
    QVERIFY(!bar.timer->isActive());
    QCOMPARE(bar.styleSheet().size(), 181);
    QCOMPARE(bar.styleSheet(),
             QStringLiteral("\nQProgressBar {\n    border: 2px solid grey;\n    border-radius: 5px;\n"
                            "    text-align: center;\n}\n\nQProgressBar::chunk {\n"
                            "    background-color: rgba(160,240,140,100%);\n    width: 5px;\n}\n"));
}

// The expected interval is durationMs divided by the 100 steps of the range, cut to an integer and
// raised to minInterval if smaller: 7770 / 100 gives 77, while 500 / 100 gives 5 and becomes 50. A
// negative duration, NaN or none at all leaves the earlier duration, or the 10000 ms default.
void TestGuiWidgets::progressDurations_data()
{
    QTest::addColumn<double>("earlier"); // duration of an earlier start; NaN: none
    QTest::addColumn<bool>("giveDuration");
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<int>("interval");

    const double none = std::nan("");
    QTest::newRow("0.5 s") << none << true << 0.5 << 500 << 50;
    QTest::newRow("100 s") << none << true << 100.0 << 100000 << 1000;
    QTest::newRow("7.77 s") << none << true << 7.77 << 7770 << 77;
    QTest::newRow("0 s") << none << true << 0.0 << 1 << 50;
    // 0.4 ms would come out as zero; like a plain 0 it becomes 1 ms, so the duration stays above
    // zero.
    QTest::newRow("0.0004 s") << none << true << 0.0004 << 1 << 50;
    QTest::newRow("format only, never set") << none << false << 0.0 << 10000 << 100;
    QTest::newRow("format only keeps 30 s") << 30.0 << false << 0.0 << 30000 << 300;
    QTest::newRow("negative keeps 30 s") << 30.0 << true << -2.0 << 30000 << 300;
    QTest::newRow("NaN keeps 30 s") << 30.0 << true << none << 30000 << 300;
    // 1e12 s is 1e15 ms, more than an int holds. Converting such a double to int is undefined, so
    // the cap has to come before the conversion.
    QTest::newRow("huge is capped") << none << true << 1e12 << std::numeric_limits<int>::max()
                                    << std::numeric_limits<int>::max() / 100;
}

void TestGuiWidgets::progressDurations()
{
    QFETCH(double, earlier);
    QFETCH(bool, giveDuration);
    QFETCH(double, duration);
    QFETCH(int, durationMs);
    QFETCH(int, interval);

    QWidget parent;
    ProgressBar bar(&parent);
    // NaN is unequal even to itself, so a comparison with == could not tell that there is no
    // earlier start.
    if (!std::isnan(earlier))
        bar.startAutoProgress(QStringLiteral("earlier"), earlier);
    // Any value but the minimum will do; it shows that the start really puts the bar back to 0.
    bar.setValue(40);

    if (giveDuration)
        bar.startAutoProgress(QStringLiteral("Uploading & verifying"), duration);
    else
        bar.startAutoProgress(QStringLiteral("Uploading & verifying"));

    QCOMPARE(bar.durationMs, durationMs);
    QCOMPARE(bar.span, 100);
    QCOMPARE(bar.timer->interval(), interval);
    QVERIFY(bar.timer->isActive());
    QCOMPARE(bar.format(), QStringLiteral("Uploading & verifying"));
    QCOMPARE(bar.value(), 0);
    QVERIFY(!bar.startTime.isNull());
    // The parent is never shown, so isVisible() would be false here; isVisibleTo() tells whether
    // the bar itself is hidden.
    QVERIFY(bar.isVisibleTo(&parent));
}

// An empty range counts as one step, which keeps the division for the interval away from zero:
// 2000 / 1 gives 2000 ms. With 0 to 1000 the same duration would give 2 ms a step, so the minimum
// of 50 applies.
void TestGuiWidgets::progressEqualMinMax()
{
    QWidget parent;
    ProgressBar bar(&parent);
    bar.setRange(5, 5);
    bar.startAutoProgress(QStringLiteral("x"), 2);
    QCOMPARE(bar.span, 1);
    QCOMPARE(bar.timer->interval(), 2000);

    bar.setRange(0, 1000);
    bar.startAutoProgress(); // keeps the format and the duration
    QCOMPARE(bar.span, 1000);
    QCOMPARE(bar.timer->interval(), 50);
    QCOMPARE(bar.format(), QStringLiteral("x"));
}

// The value comes from the time since startTime, not from the number of increase() calls: a single
// call after 50 s of 100 s lands at 50.
void TestGuiWidgets::progressValueFollowsElapsedTime()
{
    QWidget parent;
    ProgressBar bar(&parent);
    QSignalSpy finished(&bar, &ProgressBar::finished);
    bar.startAutoProgress(QStringLiteral("Upgrading firmware"), 100);
    bar.timer->stop(); // drive the steps by hand

    // Pretend the progress started 50 s ago (also across midnight, which must not matter).
    bar.startTime = QTime::currentTime().addMSecs(-50000);
    bar.increase();
    // The upper limit leaves room for about 5 s of delay on a slow machine.
    QVERIFY2(bar.value() >= 50 && bar.value() <= 55, qPrintable(QString::number(bar.value())));
    QCOMPARE(finished.count(), 0);

    // The timer runs again so that increase() can be seen to stop it once the duration is over.
    bar.timer->start();
    bar.startTime = QTime::currentTime().addMSecs(-100001);
    bar.increase();
    QCOMPARE(bar.value(), 100);
    QVERIFY(!bar.timer->isActive());
    QCOMPARE(finished.count(), 1);
}

void TestGuiWidgets::progressFinishesAfterDuration()
{
    QWidget parent;
    ProgressBar bar(&parent);
    QSignalSpy finished(&bar, &ProgressBar::finished);
    QList<int> values;
    // valueChanged is sent only for a real change. A new QProgressBar holds -1, so the reset to 0
    // is recorded as the first value.
    connect(&bar, &QProgressBar::valueChanged, &bar, [&values](int v) { values << v; });

    bar.startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
    // wait() runs the event loop, without which the timer could not fire, until finished arrives
    // or 10 s have passed.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(bar.elapsedMs() > 500);
    QCOMPARE(bar.value(), 100);
    QVERIFY(!bar.timer->isActive());
    // Values only rise, from the minimum to the maximum.
    QCOMPARE(values.first(), 0);
    QCOMPARE(values.last(), 100);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY(values.at(i) > values.at(i - 1));
}

// A start during a run replaces the start time and the duration, so the bar falls from 30 or more
// back to 0. It also shows a bar that was hidden.
void TestGuiWidgets::progressRestartAndHide()
{
    QWidget parent;
    ProgressBar bar(&parent);
    bar.startAutoProgress(QStringLiteral("Upgrading firmware"), 100);
    bar.startTime = QTime::currentTime().addMSecs(-30000);
    bar.increase();
    QVERIFY(bar.value() >= 30);

    bar.hide();
    QVERIFY(bar.timer->isActive()); // hiding does not stop the progress

    bar.startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
    QCOMPARE(bar.value(), 0);
    QCOMPARE(bar.durationMs, 500);
    QVERIFY(bar.isVisibleTo(&parent));
}

// A bar nobody can move offers nothing to act on; what it shows is text for screen readers.
// (That each change is told is heard over AT-SPI: gui_screenReader.)
void TestGuiWidgets::progressForAssistiveTechnology()
{
    QWidget parent;
    ProgressBar bar(&parent);
    bar.setAccessibleName(QStringLiteral("Progress"));
    bar.setRange(0, 100);
    bar.setValue(40);
    bar.setFormat(QStringLiteral("Writing %p%"));

    // The interface belongs to Qt and must not be deleted here. It reads the bar at each call, so
    // later changes show through the same pointer.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&bar);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::ProgressBar);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Progress"));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Writing 40%"));
    // The AT-SPI bridge offers increase and decrease for any value interface.
    QVERIFY(!accessible->valueInterface());
    if (QAccessibleActionInterface *actions = accessible->actionInterface())
        QCOMPARE(actions->actionNames(), QStringList());

    bar.setFormat(QStringLiteral("Done. Disconnect USB cable."));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Done. Disconnect USB cable."));
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("Done. Disconnect USB cable."));
    bar.setTextVisible(false);
    QCOMPARE(accessible->text(QAccessible::Description), QString()); // nothing shown, nothing said
}

// The widget is the square around the circle: 100 - 20 and 50 - 20 give the corner (80, 30), and
// twice the radius gives 40. The ellipse lies half a pen width further in, halved as an integer,
// so pen 3 insets by 1. QRect::bottomRight() is the last pixel inside: pen 4 leaves pixels 2 to 37
// of 0 to 39.
void TestGuiWidgets::circleGeometry_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("penWidth");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QPoint>("ellipseTopLeft");
    QTest::addColumn<QPoint>("ellipseBottomRight");

    QTest::newRow("pen 4") << 100 << 50 << 20 << 4 << QRect(80, 30, 40, 40) << QPoint(2, 2) << QPoint(37, 37);
    QTest::newRow("pen 3") << 100 << 50 << 20 << 3 << QRect(80, 30, 40, 40) << QPoint(1, 1) << QPoint(38, 38);
    QTest::newRow("pen 0") << 10 << 10 << 5 << 0 << QRect(5, 5, 10, 10) << QPoint(0, 0) << QPoint(9, 9);
    // The square may stick out past the parent's corner: 3 - 6 gives -3 and is not clamped.
    QTest::newRow("near the edge") << 3 << 4 << 6 << 2 << QRect(-3, -2, 12, 12) << QPoint(1, 1) << QPoint(10, 10);
}

void TestGuiWidgets::circleGeometry()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, radius);
    QFETCH(int, penWidth);
    QFETCH(QRect, geometry);
    QFETCH(QPoint, ellipseTopLeft);
    QFETCH(QPoint, ellipseBottomRight);

    GuiCircle c;
    c.name = QStringLiteral("ignored");
    c.x = x;
    c.y = y;
    c.radius = radius;
    c.pen_width = penWidth;
    c.color = Qt::blue;
    QWidget parent;
    Circle circle(c, &parent);
    QCOMPARE(circle.metaObject()->className(), "Circle");
    QCOMPARE(circle.geometry(), geometry);
    QCOMPARE(circle.minimumSize(), geometry.size());
    QCOMPARE(circle.maximumSize(), geometry.size());
    QCOMPARE(circle.sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    QCOMPARE(circle.backgroundRole(), QPalette::Base);

    const QRect e = Circle::ellipseRect(radius, penWidth);
    QCOMPARE(e.topLeft(), ellipseTopLeft);
    QCOMPARE(e.bottomRight(), ellipseBottomRight);
}

void TestGuiWidgets::circlePaintsOutline()
{
    GuiCircle c;
    c.x = 20;
    c.y = 20;
    c.radius = 20;
    c.pen_width = 4;
    c.color = QColor(255, 0, 0);
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("background: white"));
    parent.resize(60, 60);
    Circle circle(c, &parent);
    parent.show();

    const QImage img = circle.grab().toImage();
    QCOMPARE(img.size(), QSize(40, 40));
    // On the outline at the top centre: red. In the middle: not.
    const QColor edge = img.pixelColor(20, 3);
    // Pen 4 is centred on the ellipse's top edge at 2 and covers about rows 0 to 3, so (20, 3)
    // lies in it. The limits allow for blended pixels.
    QVERIFY2(edge.red() > 200 && edge.green() < 60 && edge.blue() < 60, qPrintable(edge.name()));
    QVERIFY(img.pixelColor(20, 20) != edge);
}

// The colour is left unset, and a default QColor is invalid; Circle keeps it so and must still
// paint.
void TestGuiWidgets::circleWithInvalidColour()
{
    GuiCircle c;
    c.x = 30;
    c.y = 30;
    c.radius = 10;
    c.pen_width = 2;
    QWidget parent;
    Circle circle(c, &parent);
    parent.show();
    QVERIFY(!circle.color().isValid());
    QCOMPARE(circle.grab().size(), QSize(20, 20)); // paints without complaint
}

QTEST_MAIN(TestGuiWidgets)
#include "tst_guiwidgets.moc"
