#include "app/startup.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "log/messagehandler.h"
#include "stderrcapture.h"

#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// Installs the program's handler for one test and puts the test framework's back after it.
class HandlerInstalled
{
public:
    explicit HandlerInstalled(LogWindow *window) { m_previous = routeMessagesTo(window); }
    ~HandlerInstalled()
    {
        routeMessagesTo(nullptr); // forgets the window
        qInstallMessageHandler(m_previous);
    }

private:
    QtMessageHandler m_previous = nullptr;
};

// The program's own messages carry no source location.
QMessageLogger programLogger()
{
    return QMessageLogger(nullptr, 0, nullptr);
}

// The view's lines without the time each starts with; a line without one is kept whole,
// so that a comparison shows it.
QStringList viewLines(LogWindow &window)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    QStringList lines = window.dialog()->text().split('\n');
    for (QString &line : lines) {
        if (stamp.match(line).hasMatch())
            line.remove(0, 13);
    }
    return lines;
}

QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList out;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            out << line;
    return out;
}

} // namespace

class TestLogWindow : public QObject
{
    Q_OBJECT

private slots:
    void ownsHiddenDialog();
    void outputMessageReachesDialog();
    void guiThreadMessageShownBeforeCallReturns_data();
    void guiThreadMessageShownBeforeCallReturns();
    void handlerDropsWithoutLogWindow();
    void bridgeValueNoiseIsDropped();
    void secondThreadMessagesArriveInOrder();
    void placement_data();
    void placement();
    void sizeFollowsDpi_data();
    void sizeFollowsDpi();
    void toggleShowsNextToMainWindow();
    void fatalMessageAborts_data();
    void fatalMessageAborts();
};

void TestLogWindow::ownsHiddenDialog()
{
    auto window = std::make_unique<LogWindow>();
    QCOMPARE(window->metaObject()->className(), "LogWindow");
    QPointer<LogWindowDialog> dialog = window->dialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->parent());
    QVERIFY(!dialog->isVisible());
    window.reset();
    QVERIFY(dialog.isNull());
}

void TestLogWindow::outputMessageReachesDialog()
{
    LogWindow window;
    const QMessageLogContext context;
    StderrCapture capture;
    window.outputMessage(QtWarningMsg, context, "via slot");
    QCOMPARE(capture.take(), QByteArray("Warning: via slot\n"));
    QCOMPARE(viewLines(window), QStringList{"Warning: via slot"});
}

void TestLogWindow::guiThreadMessageShownBeforeCallReturns_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QByteArray>("err");

    // No source location: no empty "((null):0, (null))" on the terminal's lines.
    QTest::newRow("debug") << int(QtDebugMsg) << "Debug: step 7" << QByteArray("Debug: step 7\n");
    QTest::newRow("info") << int(QtInfoMsg) << "step 7" << QByteArray("Info: step 7\n");
    QTest::newRow("warning") << int(QtWarningMsg) << "Warning: step 7" << QByteArray("Warning: step 7\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << "CRITICAL: step 7" << QByteArray("Critical: step 7\n");
}

void TestLogWindow::guiThreadMessageShownBeforeCallReturns()
{
    QFETCH(int, type);
    QFETCH(QString, view);
    QFETCH(QByteArray, err);

    LogWindow window;
    HandlerInstalled handler(&window);
    StderrCapture capture;
    switch (QtMsgType(type)) {
    case QtDebugMsg:
        programLogger().debug("step %d", 7);
        break;
    case QtInfoMsg:
        programLogger().info("step %d", 7);
        break;
    case QtWarningMsg:
        programLogger().warning("step %d", 7);
        break;
    default:
        programLogger().critical("step %d", 7);
        break;
    }
    // No event processing in between: the line is there as soon as the call returns.
    QCOMPARE(viewLines(window), QStringList{view});
    QCOMPARE(capture.take(), err);
}

void TestLogWindow::handlerDropsWithoutLogWindow()
{
    LogWindow unregistered;
    auto gone = std::make_unique<LogWindow>();
    {
        HandlerInstalled handler(nullptr);
        StderrCapture capture;
        programLogger().warning("nobody listens");

        routeMessagesTo(gone.get());
        gone.reset();
        programLogger().warning("window is gone");
        QCOMPARE(capture.take(), QByteArray());
    }
    QVERIFY(unregistered.dialog()->text().isEmpty());
}

// The accessibility bridge's warning at each value of the progress bar stays out of the log;
// its other warnings, and the same words from elsewhere, reach it.
void TestLogWindow::bridgeValueNoiseIsDropped()
{
    LogWindow window;
    const QMessageLogContext bridge(nullptr, 0, nullptr, "qt.accessibility.atspi");
    const QMessageLogContext other(nullptr, 0, nullptr, "default");
    const QString noise =
        QStringLiteral("ValueChanged event and no ValueInterface or ComboBox:  QAccessibleInterface(...)");
    StderrCapture capture;
    forwardMessage(&window, QtWarningMsg, bridge, noise);
    forwardMessage(&window, QtWarningMsg, bridge, QStringLiteral("Could not find accessible on path"));
    forwardMessage(&window, QtWarningMsg, other, noise);
    QTRY_COMPARE(viewLines(window),
                 (QStringList{QStringLiteral("Warning: Could not find accessible on path"), "Warning: " + noise}));
    capture.take();
}

void TestLogWindow::secondThreadMessagesArriveInOrder()
{
    constexpr int count = 300;
    LogWindow window;
    QThread *guiThread = QThread::currentThread();
    std::atomic<int> changesElsewhere{0};
    connect(
        window.dialog()->log(), &QTextDocument::contentsChange, this,
        [&] {
            if (QThread::currentThread() != guiThread)
                ++changesElsewhere;
        },
        Qt::DirectConnection);

    HandlerInstalled handler(&window);
    StderrCapture capture;
    std::unique_ptr<QThread> worker(QThread::create([] {
        for (int i = 0; i < count; ++i)
            programLogger().debug("worker %d", i);
        // The location must be copied: this buffer is overwritten once the call returns.
        char file[] = "worker.cpp";
        char function[] = "void run()";
        QMessageLogger(file, 77, function).info("located");
        std::memset(file, 'X', sizeof file - 1);
        std::memset(function, 'X', sizeof function - 1);
    }));
    worker->start();
    QVERIFY(worker->wait(30000));

    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << QStringLiteral("Debug: worker %1").arg(i);
    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(viewLines(window), "Debug: worker "), expected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(viewLines(window).contains(QStringLiteral("located")), 20000);
    QCOMPARE(changesElsewhere.load(), 0);

    const QByteArray err = capture.take();
    QStringList errWorker = linesStartingWith(QString::fromLocal8Bit(err).split('\n'), "Debug: worker ");
    QCOMPARE(errWorker.size(), count);
    QCOMPARE(errWorker.first(), QStringLiteral("Debug: worker 0"));
    QCOMPARE(errWorker.last(), QStringLiteral("Debug: worker %1").arg(count - 1));
    // Every line of the view carries its time, taken when the worker wrote it.
    const QStringList stamped = window.dialog()->text().split('\n');
    QCOMPARE(stamped.filter(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "))).size(),
             stamped.size());
    QVERIFY2(err.contains("Info: located (worker.cpp:77, void run())\n"), err.constData());
}

void TestLogWindow::placement_data()
{
    QTest::addColumn<QRect>("mainWindow");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    const QRect screen1280(0, 0, 1280, 1024);
    // The main window as it is placed on that screen: centred, 50 design pixels down. No room
    // beside it: below it.
    QTest::newRow("1280x1024 at 96 dpi: below")
        << QRect(308, 50, 665, 517) << LogWindow::sizeForDpi(96) << screen1280 << QRect(308, 567, 600, 400);
    // No room anywhere: over its top, its button and status line in sight.
    QTest::newRow("1280x1024 at 144 dpi: over the top")
        << QRect(142, 75, 997, 775) << LogWindow::sizeForDpi(144) << screen1280 << QRect(142, 0, 900, 600);
    QTest::newRow("room at the right") << QRect(100, 80, 665, 517) << QSize(600, 400) << QRect(0, 0, 2560, 1440)
                                       << QRect(765, 80, 600, 400);
    QTest::newRow("taskbar on the left, window at the far right: at its left")
        << QRect(700, 900, 580, 100) << QSize(600, 400) << QRect(48, 0, 1232, 1000) << QRect(100, 600, 600, 400);
    // Not whole anywhere: shrunk into the largest free strip.
    QTest::newRow("larger than the screen: the largest strip, below")
        << QRect(0, 0, 300, 200) << QSize(2000, 1500) << QRect(0, 0, 1280, 1024) << QRect(0, 200, 1280, 824);
    QTest::newRow("wide screen, window at the left: the strip at its right")
        << QRect(0, 0, 1000, 1000) << QSize(600, 400) << QRect(0, 0, 1400, 1050) << QRect(1000, 0, 400, 400);
    QTest::newRow("no screen known: next to the window")
        << QRect(100, 80, 320, 240) << QSize(600, 400) << QRect() << QRect(420, 80, 600, 400);
}

// The dialog is always reachable: its buttons lie inside the screen's available area; it
// covers nothing of the main window where the screen has room for that.
void TestLogWindow::placement()
{
    QFETCH(QRect, mainWindow);
    QFETCH(QSize, dialog);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);

    const QRect placed = LogWindow::placement(mainWindow, dialog, available);
    QCOMPARE(placed, expected);
    if (available.isValid())
        QVERIFY(available.contains(placed));
}

void TestLogWindow::sizeFollowsDpi_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QSize>("size");
    QTest::newRow("96") << 96.0 << QSize(600, 400);
    QTest::newRow("120") << 120.0 << QSize(750, 500);
    QTest::newRow("144") << 144.0 << QSize(900, 600);
    QTest::newRow("unknown") << 0.0 << QSize(600, 400);
}

void TestLogWindow::sizeFollowsDpi()
{
    QFETCH(double, dpi);
    QFETCH(QSize, size);
    QCOMPARE(LogWindow::sizeForDpi(dpi), size);
}

void TestLogWindow::toggleShowsNextToMainWindow()
{
    QMainWindow mainWindow;
    mainWindow.setGeometry(100, 80, 320, 240);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    const QRect available = mainWindow.screen()->availableGeometry();
    const QSize firstSize = LogWindow::sizeForDpi(mainWindow.logicalDpiX());
    // Placed by frames, the dialog's taken to be as the main window's.
    const auto framed = [&mainWindow](const QSize &size) {
        return size + mainWindow.frameGeometry().size() - mainWindow.geometry().size();
    };
    const auto contents = [&mainWindow](const QRect &frame) {
        const QRect outer = mainWindow.frameGeometry();
        const QRect inner = mainWindow.geometry();
        return frame.adjusted(inner.left() - outer.left(), inner.top() - outer.top(), inner.right() - outer.right(),
                              inner.bottom() - outer.bottom());
    };

    LogWindow window;
    LogWindowDialog *dialog = window.dialog();
    window.toggle_visibility(&mainWindow);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->geometry(),
             contents(LogWindow::placement(mainWindow.frameGeometry(), framed(firstSize), available)));
    QVERIFY(available.contains(dialog->geometry()));

    window.toggle_visibility(&mainWindow);
    QVERIFY(!dialog->isVisible());

    // Placed again on every showing: the main window moved and the user resized the dialog,
    // whose size is kept; where there is room, it covers nothing of the main window.
    mainWindow.setGeometry(40, 150, 200, 100);
    dialog->resize(500, 300);
    window.toggle_visibility(&mainWindow);
    QVERIFY(dialog->isVisible());
    const QRect placed = LogWindow::placement(mainWindow.frameGeometry(), framed(QSize(500, 300)), available);
    QCOMPARE(dialog->geometry(), contents(placed));
    if (placed.size() == framed(QSize(500, 300)))
        QVERIFY(!placed.intersects(mainWindow.frameGeometry()));

    window.toggle_visibility(&mainWindow);
    QVERIFY(!dialog->isVisible());
}

void TestLogWindow::fatalMessageAborts_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("expectedErr");

    QTest::newRow("gui thread") << "fatal"
                                << QByteArray("Debug: before the end\n"
                                              "Fatal: the end\n");
    QTest::newRow("second thread") << "fatal-thread"
                                   << QByteArray("Fatal: worker gave up (worker.cpp:12, void run())\n");
}

void TestLogWindow::fatalMessageAborts()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, expectedErr);

    QProcess child;
    // An aborted program leaves its working directory behind: keep it in a folder of ours.
    QTemporaryDir childTemp;
    QVERIFY(childTemp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), childTemp.path());
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(LOGCHILD_PATH), {mode});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QByteArray err = child.readAllStandardError();
    // Only our lines: the platform may add its own warnings, which go through the log too.
    QVERIFY2(err.endsWith(expectedErr), err.constData());
}

QTEST_MAIN(TestLogWindow)
#include "tst_logwindow.moc"
