/*
 * Runs the window program's start-up and shutdown steps inside the test process and checks what
 * they report. One test takes the whole path in its required order: runStartup fills a
 * WindowProgram, the event loop runs until the window closes, and afterExec then clears up and
 * hands back the exit code. The others call single steps with a failing file, null pointers or an
 * empty program. MessageCapture records the logged messages, while start-up failures go to a C
 * stream that readBack turns into text.
 */
#include "app/startup.h"
#include "app/windowprogram.h"
#include "base/workfiles.h"
#include "log/logwindow.h"
#include "log/logwindowdialog.h"
#include "support/messagecapture.h"

#include <QDir>
#include <QtTest>

#include <cstdio>

namespace {
QString readBack(std::FILE *file)
{
    // The stream still stands at the end of what was written, so without going back to its start
    // the read below would find nothing.
    std::rewind(file);
    QByteArray bytes;
    char buffer[256];
    size_t n = 0;
    // A return of 0 ends the loop; a shorter last chunk is appended with its real length, since n
    // and not the buffer's size is used.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, static_cast<int>(n));
    return QString::fromLocal8Bit(bytes);
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void guardedStartup_data()
    {
        QTest::addColumn<bool>("readMissingFile");
        QTest::addColumn<bool>("expected");
        QTest::newRow("settings readable") << false << true;
        QTest::newRow("settings cannot be opened") << true << false;
    }

    void guardedStartup()
    {
        QFETCH(bool, readMissingFile);
        QFETCH(bool, expected);

        const QString missing = workFilePath(QDir::tempPath(), QStringLiteral("fw-test-missing_settings.json"));
        // An unnamed temporary file stands in for stderr; the system removes it once it is closed.
        std::FILE *err = std::tmpfile();
        QVERIFY(err);
        bool ranToEnd = false;
        const bool result = runGuarded(
            [&]() {
                // readTextFile throws on a missing file, so the next line is skipped and ranToEnd
                // stays false.
                if (readMissingFile)
                    readTextFile(missing);
                ranToEnd = true;
            },
            err);
        const QString written = readBack(err);
        // Closed before the comparisons, because a failing QCOMPARE returns from the test at once
        // and would leave the stream open.
        std::fclose(err);

        QCOMPARE(result, expected);
        QCOMPARE(ranToEnd, !readMissingFile);
        QCOMPARE(written,
                 readMissingFile ? QStringLiteral("Start-up failed: Couldn't open file: %1\n").arg(missing)
                                 : QString());
    }

    void resetMessageHandlerRestoresDefaultOutput()
    {
        MessageCapture capture;
        resetMessageHandler();
        // "Msg-handler reset" went to Qt's default output, past the capture.
        QVERIFY(capture.entries().isEmpty());
        // Installing a handler is how Qt tells which one was there before; it must no longer be
        // the capture's.
        const QtMessageHandler previous = qInstallMessageHandler(&MessageCapture::handler);
        QVERIFY(previous != &MessageCapture::handler);
    }

    void stopWorkerWithoutWorker()
    {
        MessageCapture capture;
        // With neither object there is nothing to stop, yet the step is still logged and must not
        // touch the null pointers.
        stopWorker(nullptr, nullptr);
        QCOMPARE(capture.messages(), QStringList{QStringLiteral("Stopping the device worker")});
    }

    // Start-up in this process, then the user closes the window: the event loop ends and
    // the after-exec step runs. Takes two seconds by design.
    void closingTheWindowEndsTheEventLoop()
    {
        if (QCoreApplication::arguments().size() > 1)
            QSKIP("start-up parses this process's command line; run without arguments");
        MessageCapture capture;
        WindowProgram program;
        QVERIFY(runStartup(*qApp, program));

        QWidget *window = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() == QLatin1String("Vantoro Firmware Upgrade Tool"))
                window = w;
        }
        QVERIFY(window);
        QVERIFY(window->isVisible());
        // Without -l too, every message goes to the log window from the start.
        QVERIFY(program.logWindow);
        QVERIFY(!program.logWindow->dialog()->isVisible());
        QVERIFY(program.logWindow->dialog()->text().contains(
            QStringLiteral("Will use real device (i.e. no option 'use_simulator'.)")));

        // The zero timer fires only once exec() runs its loop, so the window closes from inside
        // the loop and thereby ends it.
        QTimer::singleShot(0, window, &QWidget::close);
        const int code = QApplication::exec();
        QCOMPARE(code, 0);
        QCOMPARE(afterExec(program, code), 0);
        QVERIFY(!program.worker());
        QVERIFY(!program.flow());
        QVERIFY(program.logWindow->dialog()->text().contains(QStringLiteral("The window's event loop ended with 0")));
        // Puts Qt's own handler back before program goes out of scope, as start-up had sent the
        // messages to its log window.
        qInstallMessageHandler(nullptr);
    }

    // Takes two seconds by design.
    void afterExecReturnsExitCode()
    {
        // Any value but 0 would do: it shows that the exit code is passed through and not replaced
        // by success.
        const int code = 7;
        MessageCapture capture;
        WindowProgram program;
        QCOMPARE(afterExec(program, code), code);
        QCOMPARE(capture.messages(),
                 (QStringList{QStringLiteral("The window's event loop ended with %1").arg(code),
                              QStringLiteral("Waiting 2 s before deleting objects")}));
        for (const MessageCapture::Message &m : capture.entries())
            QCOMPARE(m.type, QtInfoMsg);
        QVERIFY(!program.worker());
        QVERIFY(!program.flow());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
