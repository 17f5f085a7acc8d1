// Child program for the log window paths that end the process. Usage: logchild <mode>
//   fatal         a debug and then a fatal message from the GUI thread
//   fatal-thread  a fatal message from a second thread while the event loop runs
#include "log/logwindow.h"
#include "log/messagehandler.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    // An expected abort should not leave core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    QApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    static LogWindow *target = nullptr;
    LogWindow window;
    target = &window;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
        forwardMessage(target, type, context, msg);
    });

    if (std::strcmp(mode, "fatal") == 0) {
        QMessageLogger(nullptr, 0, nullptr).debug("before the end");
        QMessageLogger(nullptr, 0, nullptr).fatal("the end");
        return 0;
    }
    if (std::strcmp(mode, "fatal-thread") == 0) {
        QThread *thread =
            QThread::create([] { QMessageLogger("worker.cpp", 12, "void run()").fatal("worker gave up"); });
        thread->setParent(&app);
        QTimer::singleShot(0, thread, [thread] { thread->start(); });
        QTimer::singleShot(20000, &app, [] { QApplication::exit(3); });
        return app.exec();
    }
    return 2;
}
