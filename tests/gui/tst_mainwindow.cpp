/*
 * Checks the window built by MainWindow::create(): scale and font arithmetic, placement, labels,
 * circles, button, progress bar and keys. Tests that build a window first set the screen dpi
 * through a static override, then pass a GuiConfig, often with the shipped settings, and compare
 * the result with numbers worked out beforehand. Log text is caught by a message handler that
 * fills one shared list. For settings that abort the program, the binary starts itself again with
 * an environment variable set, and main() then runs that case instead of the tests.
 */
#include "gui/circle.h"
#include "gui/installbutton.h"
#include "gui/mainwindow.h"
#include "gui/progressbar.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>

#include <QScreen>
#include <QtTest>
#include <memory>
#include <sys/resource.h>

namespace {

// A Qt message handler is a plain function without a context pointer, so what it catches goes into
// this shared list. Tests clear it before the part they want to look at.
QStringList capturedMessages;

// Keeps info and warning messages and drops the other types. While it is installed, what it
// receives is not printed.
void captureMessages(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtInfoMsg || type == QtWarningMsg)
        capturedMessages << msg;
}

// Settings text that the child process run of this binary hands to MainWindow::create.
const char fatalCaseVariable[] = "FW_TEST_MAINWINDOW_FATAL_SETTINGS";

// Body of the child process that missingStatusTextIsFatal() starts. It builds a window from the
// settings in the environment variable and expects create() to abort, so a normal return tells the
// parent that it did not.
int runFatalCase(int argc, char **argv)
{
    // This child aborts on purpose: no core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QApplication app(argc, argv);
    GuiConfig config;
    config.settings = GuiSettings::fromJson(qEnvironmentVariable(fatalCaseVariable));
    MainWindow *window = MainWindow::create(&config, nullptr, false);
    delete window;
    return 0; // reaching this is the failure the parent looks for
}

// The revision is fixed here so that the expected text of label 4 is known. The code 140 that most
// callers pass is the one productName belongs to.
GuiConfig shippedConfig(quint8 product)
{
    GuiConfig c;
    c.settings = GuiSettings::fromFile(QStringLiteral(":resources/settings_GUI.json"));
    c.productType = product;
    c.fwRevision = QStringLiteral("2.14.0");
    return c;
}

// The name that label 2 must show for product code 140.
const QString productName = QStringLiteral("Vantoro R20 & R20X series");

} // namespace

// The helpers sit under plain private, so Qt Test does not take them for tests; it runs the
// private slots.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Both dpi values have to be set before create(), which sizes the window and its fonts from
    // them. A physical dpi of 110 makes the font factor 110 / 110 = 1, or 1.3 on Windows, whatever
    // screen the test runs on. The callers declare config before the window, so it outlives the
    // window that was given its address.
    std::unique_ptr<MainWindow> makeWindow(GuiConfig &config, double logicalDpi, bool simulator)
    {
        MainWindow::overrideScreenDpi(logicalDpi, 110);
        return std::unique_ptr<MainWindow>(MainWindow::create(&config, nullptr, simulator));
    }

    // The window's labels by their settings text (after the product and revision are put in).
    static QMap<QString, QLabel *> labelsByText(MainWindow *w)
    {
        // The text is the key, so two labels with the same text would leave a single entry. Labels
        // nested in other child widgets are not found.
        QMap<QString, QLabel *> map;
        const QList<QLabel *> labels = w->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        for (QLabel *l : labels)
            map.insert(l->text(), l);
        return map;
    }

    // Labels 2 and 4 have a %1 in their settings text that takes the product name and the
    // revision; the others are shown as written. The result fits product 140 only, because
    // productName is filled in whatever c.productType says.
    static QString shownText(const GuiConfig &c, const QString &id)
    {
        const QString t = c.settings.labelText(id);
        if (id == QLatin1String("2"))
            return t.arg(productName);
        if (id == QLatin1String("4"))
            return t.arg(c.fwRevision);
        return t;
    }

private slots:
    void cleanup();
    void pureScaleAndFontFactor();
    void pureWindowPlacement();
    void labelsMade_data();
    void labelsMade();
    void buttonAndProgressBar();
    void geometry_data();
    void geometry();
    void labelMeasuring();
    void customLabels();
    void circlesScaled();
    void titleNamesProduct_data();
    void titleNamesProduct();
    void keyA();
    void keyQuit_data();
    void keyQuit();
    void downloadSlots();
    void missingStatusTextIsFatal_data();
    void missingStatusTextIsFatal();
};

// Qt Test calls this after each test function and each data row, also when one has failed, so a
// dpi set by one test does not leak into the next.
void TestMainWindow::cleanup()
{
    MainWindow::overrideScreenDpi(0, 0);
}

// The scale is the logical dpi over 96, except that 144 on macOS still gives 1. The font factor is
// the physical dpi over 110, times 1.3 on Windows. Label sizes are cut and not rounded: 96 / 110 *
// 1.3 is about 1.13, so 12 becomes 13.6 and then 13.
void TestMainWindow::pureScaleAndFontFactor()
{
    QCOMPARE(MainWindow::scaleForDpi(OS::windows, 96), 1.0);
    QCOMPARE(MainWindow::scaleForDpi(OS::Linux, 120), 1.25);
    QCOMPARE(MainWindow::scaleForDpi(OS::windows, 144), 1.5);
    QCOMPARE(MainWindow::scaleForDpi(OS::macOS, 144), 1.0);

    const double windowsFactor = MainWindow::fontFactorFor(OS::windows, 96);
    QCOMPARE(windowsFactor, 96.0 / 110.0 * 1.3);
    QCOMPARE(MainWindow::labelPixelSize(10, windowsFactor), 11);
    QCOMPARE(MainWindow::labelPixelSize(12, windowsFactor), 13);
    QCOMPARE(MainWindow::fontFactorFor(OS::Linux, 132), 1.2);
    QCOMPARE(MainWindow::fontFactorFor(OS::macOS, 55), 0.5);
}

// The window is centred only across the screen; downwards it starts at the screen's top plus 50
// scaled pixels. At scale 1.5 the size 665 x 517 becomes 997.5 x 775.5, which is rounded up for
// centring but cut for the window itself, so x is 960 - 499 = 461.
void TestMainWindow::pureWindowPlacement()
{
    // Qt centres by halving both widths: 960 - 332 = 628.
    const QRect screen(0, 0, 1920, 1080);
    QCOMPARE(MainWindow::centringRect(1.0, screen), QRect(628, 0, 665, 517));
    QCOMPARE(MainWindow::windowPlacement(1.0, screen), QRect(628, 50, 665, 517));
    QCOMPARE(MainWindow::centringRect(1.5, screen).size(), QSize(998, 776));
    QCOMPARE(MainWindow::windowPlacement(1.5, screen), QRect(461, 75, 997, 775));
    // 50 * 1.25 is 62.5 and is rounded up.
    QCOMPARE(MainWindow::topOffset(1.25), QPoint(0, 63));
    // A screen that does not start at the origin.
    QCOMPARE(MainWindow::windowPlacement(1.0, QRect(1920, 100, 1280, 1024)), QRect(2228, 150, 665, 517));
    // Label positions are rounded to the nearest pixel: 473 * 1.5 = 709.5 gives 710, and 3 * 1.5 =
    // 4.5 gives 5.
    QCOMPARE(MainWindow::labelPosition(1.5, 473, 3), QPoint(710, 5));
}

// These are the ids for which the shipped settings must give a label; the simulator adds sim_mode
// to them.
void TestMainWindow::labelsMade_data()
{
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<QStringList>("ids");
    const QStringList base = {"2", "4", "4_hdr", "5", "7a", "7b", "9", "status_noDev"};
    QTest::newRow("normal") << false << base;
    QTest::newRow("simulator") << true << (base + QStringList{"sim_mode"});
}

void TestMainWindow::labelsMade()
{
    QFETCH(bool, simulator);
    QFETCH(QStringList, ids);

    GuiConfig config = shippedConfig(140);
    const auto w = makeWindow(config, 96, simulator);
    QVERIFY(w->isVisible());

    const QMap<QString, QLabel *> labels = labelsByText(w.get());
    QStringList expected;
    for (const QString &id : qAsConst(ids))
        expected << shownText(config, id);
    QStringList made = labels.keys();
    // Both lists are sorted because only the texts matter, not the order in which the labels were
    // made.
    made.sort();
    expected.sort();
    QCOMPARE(made, expected);

    for (QLabel *l : labels) {
        QVERIFY(l->isVisible());
        QCOMPARE(l->styleSheet(),
                 QStringLiteral("QLabel { background-color : rgba(0,0,0,0%); color : rgba(175,175,175,100%); }"));
    }
    // statusLabel must point at the label made for status_noDev, not at an extra one.
    QCOMPARE(w->statusLabel, labels.value(config.settings.labelText("status_noDev")));
    QVERIFY(labels.value(shownText(config, "2"))->text().contains(productName));
    QCOMPARE(labels.value(shownText(config, "2"))->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(labels.value(shownText(config, "4"))->alignment(), Qt::AlignRight | Qt::AlignTop);
    // The status label keeps the default alignment, which a new QLabel supplies for the
    // comparison.
    QCOMPARE(w->statusLabel->alignment(), QLabel().alignment());
    if (simulator)
        QCOMPARE(labels.value("Simulator mode")->pos(), QPoint(480, 407));
}

void TestMainWindow::buttonAndProgressBar()
{
    GuiConfig config = shippedConfig(140);
    const auto w = makeWindow(config, 96, false);

    InstallButton *b = w->installButton;
    QVERIFY(b);
    QCOMPARE(b->parent(), w.get());
    QCOMPARE(b->text(), QStringLiteral("Click here to start upgrade."));
    QCOMPARE(b->objectName(), QStringLiteral("GUI_8"));
    QCOMPARE(b->minimumHeight(), 30);
    QVERIFY(!b->isFlat());
    QVERIFY(!b->isEnabled());
    QVERIFY(b->isVisible());
    QVERIFY(!w->downloadMode);

    ProgressBar *p = w->progressBar;
    QVERIFY(p);
    QVERIFY(p->isHidden());
    QCOMPARE(p->geometry(), b->geometry());
    // Made after the button, so it covers the button when shown.
    QVERIFY(w->children().indexOf(p) > w->children().indexOf(b));

    capturedMessages.clear();
    const QtMessageHandler old = qInstallMessageHandler(captureMessages);
    // The button is disabled up to here, and a disabled button ignores clicks, so without this
    // call the message would not come.
    w->enableDownload();
    QTest::mouseClick(b, Qt::LeftButton);
    // The old handler goes back before the check, since a failing QVERIFY returns at once and
    // would leave this one installed for later tests.
    qInstallMessageHandler(old);
    QVERIFY(capturedMessages.contains(QStringLiteral("Install clicked")));

    // These names depend on Q_OBJECT; without it metaObject() would report the base class.
    QCOMPARE(w->metaObject()->className(), "MainWindow");
    QCOMPARE(b->metaObject()->className(), "InstallButton");
}

// Not everything is brought to whole pixels alike. The fixed window size and the button are cut:
// at 1.25 the button's x of 207 gives 258.75 and then 258, and its width of 250 gives 312.5 and
// then 312. The centring size, the top offset and the label positions are rounded: at 1.5 the
// status line's 473 gives 709.5 and then 710. Only the 144 dpi row has a fixed size that differs
// from the centring size.
void TestMainWindow::geometry_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("fixedSize");
    QTest::addColumn<QSize>("centringSize");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QPoint>("titlePos");
    QTest::addColumn<QPoint>("statusPos");
    QTest::addColumn<QPoint>("versionPos");
    QTest::addColumn<int>("versionWidth");

    QTest::newRow("96 dpi") << 96.0 << 1.0 << QSize(665, 517) << QSize(665, 517) << 50 << QRect(207, 417, 250, 40)
                            << QPoint(32, 28) << QPoint(32, 473) << QPoint(400, 28) << 228;
    QTest::newRow("120 dpi") << 120.0 << 1.25 << QSize(831, 646) << QSize(831, 646) << 63 << QRect(258, 521, 312, 50)
                             << QPoint(40, 35) << QPoint(40, 591) << QPoint(500, 35) << 285;
    QTest::newRow("144 dpi") << 144.0 << 1.5 << QSize(997, 775) << QSize(998, 776) << 75 << QRect(310, 625, 375, 60)
                             << QPoint(48, 42) << QPoint(48, 710) << QPoint(600, 42) << 342;
}

void TestMainWindow::geometry()
{
    QFETCH(double, dpi);
    QFETCH(double, scale);
    QFETCH(QSize, fixedSize);
    QFETCH(QSize, centringSize);
    QFETCH(int, offset);
    QFETCH(QRect, button);
    QFETCH(QPoint, titlePos);
    QFETCH(QPoint, statusPos);
    QFETCH(QPoint, versionPos);
    QFETCH(int, versionWidth);

    GuiConfig config = shippedConfig(140);
    const auto w = makeWindow(config, dpi, false);
    QCOMPARE(w->scale, scale);

    QCOMPARE(w->minimumSize(), fixedSize);
    QCOMPARE(w->maximumSize(), fixedSize);
    QCOMPARE(w->size(), fixedSize);

    // The expected corner is worked out from the real screen, so the test does not depend on its
    // resolution.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect centring = MainWindow::centringRect(scale, screen);
    QCOMPARE(centring.size(), centringSize);
    QCOMPARE(w->geometry().topLeft(), centring.topLeft() + QPoint(0, offset));

    QCOMPARE(w->installButton->geometry(), button);
    QCOMPARE(w->progressBar->geometry(), button);
    QCOMPARE(w->statusLabel->pos(), statusPos);
    // The status line ends inside the window, whatever the dpi (measured as one line with its
    // markup, it may run past the right edge: its lines are shorter).
    QVERIFY(w->statusLabel->geometry().bottom() <= w->rect().bottom());

    const QMap<QString, QLabel *> labels = labelsByText(w.get());
    QCOMPARE(labels.value(shownText(config, "2"))->pos(), titlePos);
    QLabel *version = labels.value(shownText(config, "4"));
    QCOMPARE(version->pos(), versionPos);
    // This width is 228 times the scale and is not measured from the text, so the right-aligned
    // version ends at the same edge however long it is.
    QCOMPARE(version->width(), versionWidth);
}

// Sizes are compared with the metrics of the font the label really uses, because text widths
// differ with the fonts installed. The log is caught while the window is built and looked at in
// the end.
void TestMainWindow::labelMeasuring()
{
    GuiConfig config = shippedConfig(140);
    capturedMessages.clear();
    const QtMessageHandler old = qInstallMessageHandler(captureMessages);
    const auto w = makeWindow(config, 96, false);
    qInstallMessageHandler(old);

    const QMap<QString, QLabel *> labels = labelsByText(w.get());
    // One line height per line feed plus one; width of the whole text on one line.
    const QFontMetrics fm(w->statusLabel->font());
    QCOMPARE(w->statusLabel->width(), fm.horizontalAdvance(w->statusLabel->text()));
    // Measured past the window's bottom, the status line ends at the window's edge instead.
    QVERIFY(3 * fm.height() > w->height() - w->statusLabel->y());
    // The check above makes sure that three lines do not fit here; if they did, the label's bottom
    // would not lie on the window's edge.
    QCOMPARE(w->statusLabel->geometry().bottom(), w->rect().bottom());
    QLabel *step = labels.value("1. Turn off the device.");
    QCOMPARE(step->size(), QSize(fm.horizontalAdvance(step->text()), fm.height()));
    // One line feed in the text makes two line heights.
    QCOMPARE(labels.value(shownText(config, "5"))->height(), 2 * fm.height());

    // Layout is no news for whoever reads the log: no label's markup lands in it.
    for (const QString &message : qAsConst(capturedMessages))
        QVERIFY2(!message.contains(QLatin1String("<span")), qPrintable(message));
}

// Eleven entries make nine labels: the one with an empty text and the one with create set to false
// are left out. An id may repeat, and both dup entries get their label. The window is a simulator
// one, but without a sim_mode entry it gets no such label. The override is set here and not
// through makeWindow(), which would fix the physical dpi at 110.
void TestMainWindow::customLabels()
{
    GuiConfig config;
    config.settings = GuiSettings::fromJson(QStringLiteral(R"({ "labels": [
        { "id": "status_noDev", "position": { "x": 10, "y": 20 }, "text": "Status", "white": false },
        { "id": "big", "position": { "x": 30, "y": 40 }, "size": 10, "font": "Serif", "text": "Big" },
        { "id": "bigger", "position": { "x": 30, "y": 60 }, "size": 22, "text": "Bigger" },
        { "id": "zero", "position": { "x": 0, "y": 50 }, "text": "Zero" },
        { "id": "xonly", "position": { "x": 70 }, "text": "X only" },
        { "id": "3", "position": { "x": 5, "y": 5 }, "text": "Three" },
        { "id": "4_hdr", "position": { "x": 400, "y": 5 }, "text": "Header" },
        { "id": "empty", "position": { "x": 5, "y": 5 }, "text": "" },
        { "id": "hidden", "create": false, "position": { "x": 5, "y": 5 }, "text": "Hidden" },
        { "id": "dup", "position": { "x": 1, "y": 2 }, "text": "Dup A" },
        { "id": "dup", "position": { "x": 3, "y": 4 }, "text": "Dup B" }
    ] })"));

    // Physical 132 dpi: factor 1.2 off Windows, 1.56 on it.
    MainWindow::overrideScreenDpi(120, 132);
    const std::unique_ptr<MainWindow> w(MainWindow::create(&config, nullptr, true));
    // currentOS() lets the expected factor follow the platform the test runs on.
    const double factor = MainWindow::fontFactorFor(currentOS(), 132);
    QCOMPARE(MainWindow::fontFactor(), factor);

    const QMap<QString, QLabel *> labels = labelsByText(w.get());
    QCOMPARE(labels.size(), 9);
    QVERIFY(!labels.contains("Hidden"));

    QCOMPARE(w->statusLabel, labels.value("Status"));
    // The scale is 120 / 96 = 1.25, so x 10 becomes 12.5 and then 13, and y 20 becomes 25.
    QCOMPARE(w->statusLabel->pos(), QPoint(13, 25));
    QCOMPARE(w->statusLabel->styleSheet(),
             QStringLiteral("QLabel { background-color : rgba(0,0,0,0%); color : black; }"));

    QLabel *big = labels.value("Big");
    QCOMPARE(big->font().family(), QStringLiteral("Serif"));
    QCOMPARE(big->font().pixelSize(), int(10 * factor));
    // Cut to whole pixels: 22 * 1.2 = 26.4 gives 26.
    QCOMPARE(labels.value("Bigger")->font().pixelSize(), int(22 * factor));
    // An entry without a font takes the application's family.
    QCOMPARE(labels.value("Bigger")->font().family(), QApplication::font().family());

    // A zero or missing coordinate drops the whole position: y 50 is not used when x is 0, nor x
    // 70 when there is no y.
    QCOMPARE(labels.value("Zero")->pos(), QPoint(0, 0));
    QCOMPARE(labels.value("X only")->pos(), QPoint(0, 0));
    QCOMPARE(labels.value("Three")->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(labels.value("Header")->alignment(), Qt::AlignRight | Qt::AlignTop);
    // 228 * 1.25, the same fixed width that label 4 gets.
    QCOMPARE(labels.value("Header")->width(), 285);
    QCOMPARE(labels.value("Dup A")->pos(), QPoint(1, 3));
    QCOMPARE(labels.value("Dup B")->pos(), QPoint(4, 5));
    // No "8b2" entry: the button keeps an empty caption.
    QCOMPARE(w->installButton->text(), QString());
}

// Centre and radius are scaled and rounded, the pen width stays as given. At 1.25 the first
// circle's y of 50 gives 62.5 and then 63. The second circle's radius of 5 gives 6.25 and then 6,
// so its square starts at 13 - 6 = 7 and is 12 wide.
void TestMainWindow::circlesScaled()
{
    GuiConfig config = shippedConfig(140);
    config.settings.circles = GuiSettings::fromJson(QStringLiteral(R"({ "circles": [
        { "name": "a", "center": { "x": 100, "y": 50 }, "radius": 20, "pen_width": 3, "color": "red" },
        { "name": "b", "center": { "x": 10, "y": 10 }, "radius": 5 }
    ] })"))
                                  .circles;
    const auto w = makeWindow(config, 120, false);

    // findChildren() returns the circles in the order they were made, so the indexes follow the
    // order in the settings.
    const QList<Circle *> circles = w->findChildren<Circle *>();
    QCOMPARE(circles.size(), 2);
    const Circle *a = circles.at(0);
    QCOMPARE(a->centreX(), 125);
    QCOMPARE(a->centreY(), 63);
    QCOMPARE(a->radius(), 25);
    QCOMPARE(a->penWidth(), 3);
    QCOMPARE(a->color(), QColor(Qt::red));
    QCOMPARE(a->geometry(), QRect(100, 38, 50, 50));
    QVERIFY(a->isVisible());
    const Circle *b = circles.at(1);
    QCOMPARE(b->geometry(), QRect(7, 7, 12, 12)); // centre (13,13), radius 6
    QVERIFY(!b->color().isValid());
}

// A listed code gives its name and 254 gives the word unknown. A code that is not listed gives an
// empty name, and the title label is still made, with nothing in its bold part.
void TestMainWindow::titleNamesProduct_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("carried product") << 140 << productName;
    QTest::newRow("other listed product") << 4 << "Vantoro Studio-8";
    QTest::newRow("reserved unknown") << 254 << "unknown";
    QTest::newRow("unlisted code") << 7 << "";
}

void TestMainWindow::titleNamesProduct()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    GuiConfig config = shippedConfig(quint8(code));
    const auto w = makeWindow(config, 96, false);
    const QString title = config.settings.labelText("2").arg(name);
    // Looks at the settings text alone, so a title that lost its bold placeholder is told apart
    // from a window that fills it in wrongly.
    QVERIFY(title.contains(QStringLiteral("<span style=\"font-weight:bold\">%1</span>").arg(name)));
    QVERIFY(labelsByText(w.get()).contains(title));
}

// Key A toggles the button only after enableDownload() has offered an upgrade. Three changes are
// counted up to the second press: the offer, the press that greys the button and the press that
// enables it again. Shift and Control make no difference. disableDownload() adds the fourth, and
// the other keys add none.
void TestMainWindow::keyA()
{
    GuiConfig config = shippedConfig(140);
    const auto w = makeWindow(config, 96, false);
    QSignalSpy changed(w.get(), &MainWindow::downloadModeChanged);
    QSignalSpy finished(w.get(), &MainWindow::finished);

    capturedMessages.clear();
    const QtMessageHandler old = qInstallMessageHandler(captureMessages);
    // Nothing offered: A never enables the button for a device that will not be written.
    QTest::keyClick(w.get(), Qt::Key_A);
    QVERIFY(!w->installButton->isEnabled());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(capturedMessages, QStringList({"A pressed: no upgrade is offered, nothing to toggle"}));

    w->enableDownload(); // the flow offers the upgrade
    capturedMessages.clear();
    QTest::keyClick(w.get(), Qt::Key_A);
    // State and messages after the first press are set aside, because the second press changes
    // both and the checks wait until the old handler is back.
    const bool afterFirst = w->installButton->isEnabled();
    const QStringList firstMessages = capturedMessages;
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier);
    qInstallMessageHandler(old);

    QVERIFY(!afterFirst);
    QVERIFY(w->installButton->isEnabled());
    QVERIFY(w->downloadMode);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(firstMessages, QStringList({"Install is greyed: nothing to click"}));
    // mid(1) skips the message of the first press, since the list was not cleared between the two.
    QCOMPARE(capturedMessages.mid(1), QStringList({"Install can be clicked"}));

    // Other keys do nothing.
    w->disableDownload();
    QTest::keyClick(w.get(), Qt::Key_B);
    QTest::keyClick(w.get(), Qt::Key_Return);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(finished.count(), 0);
}

void TestMainWindow::keyQuit_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Q") << int(Qt::Key_Q);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// Both keys send finished once and leave the download mode alone. As the window stays open, ending
// the program is up to whoever receives the signal.
void TestMainWindow::keyQuit()
{
    QFETCH(int, key);
    GuiConfig config = shippedConfig(140);
    const auto w = makeWindow(config, 96, false);
    QSignalSpy finished(w.get(), &MainWindow::finished);
    QSignalSpy changed(w.get(), &MainWindow::downloadModeChanged);

    QTest::keyClick(w.get(), Qt::Key(key));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(changed.count(), 0);
    QVERIFY(w->isVisible()); // the window does not close itself
}

// Five calls give five signals: the second enableDownload() finds the mode already on and still
// sends downloadModeChanged, so a receiver must expect repeats.
void TestMainWindow::downloadSlots()
{
    GuiConfig config = shippedConfig(140);
    const auto w = makeWindow(config, 96, false);
    QSignalSpy changed(w.get(), &MainWindow::downloadModeChanged);

    w->enableDownload();
    QVERIFY(w->downloadMode);
    QVERIFY(w->installButton->isEnabled());
    w->enableDownload();
    QVERIFY(w->installButton->isEnabled());
    w->toggleDownload();
    QVERIFY(!w->installButton->isEnabled());
    w->toggleDownload();
    QVERIFY(w->installButton->isEnabled());
    w->disableDownload();
    QVERIFY(!w->downloadMode);
    QVERIFY(!w->installButton->isEnabled());
    QCOMPARE(changed.count(), 5);
}

// An empty text counts as a missing one. Settings that are not JSON must end with the same
// message, as they yield no status text either.
void TestMainWindow::missingStatusTextIsFatal_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("no status_noDev") << R"({ "labels": [ { "id": "2", "text": "Title" } ] })";
    QTest::newRow("empty status_noDev") << R"({ "labels": [ { "id": "status_noDev", "text": "" } ] })";
    QTest::newRow("settings not JSON") << "labels: none";
}

// The abort would end the whole test run, so it takes place in a second process of the same
// binary. The crash exit and the message on standard error are checked together, since a crash
// alone could have another cause.
void TestMainWindow::missingStatusTextIsFatal()
{
    QFETCH(QString, settings);

    QProcess child;
    // An aborted program leaves its working directory behind: keep it in a folder of ours.
    QTemporaryDir childTemp;
    QVERIFY(childTemp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), childTemp.path());
    // This variable sends main() in the child to runFatalCase(). Without it the child would run
    // all the tests again and start children of its own.
    env.insert(QString::fromLatin1(fatalCaseVariable), settings);
    // The offscreen platform lets the child create its window without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(30000));
    QVERIFY(child.waitForFinished(60000));

    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(err.contains(QStringLiteral("No message with id 'status_noDev' found, aborting")), qPrintable(err));
}

// Stands in place of QTEST_MAIN because the child case has to be chosen before the tests start.
// The choice also comes before the QApplication below, since runFatalCase() makes its own and a
// process may have only one.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(fatalCaseVariable))
        return runFatalCase(argc, argv);

    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
