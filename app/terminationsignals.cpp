#include "terminationsignals.h"

#include <QCoreApplication>
#include <QDebug>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Self-pipe: the signal handler may only write a byte; the event loop reads it.
int signalPipe[2] = {-1, -1};

std::function<void()> terminationAction = [] { QCoreApplication::quit(); };

// Set by start-up once it has something to clean up (the working folder); its remaining
// steps are bounded, and the event loop then handles the signal. Before, no write can be
// running: a signal ends the program at once, as it would by default.
volatile std::sig_atomic_t deferred = 0;

extern "C" void onTerminationSignal(int signo)
{
    if (!deferred) {
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        return;
    }
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

bool makePipe()
{
    if (::pipe(signalPipe) != 0)
        return false;
    for (const int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}
} // namespace

void quitOnTerminationSignals(QCoreApplication &app)
{
    if (signalPipe[0] >= 0)
        return;
    if (!makePipe()) {
        qWarning() << "Cannot watch termination signals:" << qt_error_string(errno);
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [](QSocketDescriptor, QSocketNotifier::Type) {
        unsigned char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1)
            return;
        qInfo() << "Signal" << static_cast<int>(byte) << "received, ending the program";
        terminationAction();
    });

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Every signal is handled the same way: a write in progress is never cut by one.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A closed terminal or a dropped ssh connection: handled as SIGTERM.
    ::sigaction(SIGHUP, &action, nullptr);
    // A reader of the program's output that goes away (a pipe's consumer that ended, a closed
    // terminal) makes a write fail; it never ends the program.
    ::signal(SIGPIPE, SIG_IGN);
}

void deferTerminationSignals()
{
    deferred = 1;
}
#else
namespace {
std::function<void()> terminationAction;
}

void quitOnTerminationSignals(QCoreApplication &app)
{
    Q_UNUSED(app);
}

void deferTerminationSignals() { }
#endif

void setTerminationAction(std::function<void()> action)
{
    terminationAction = std::move(action);
}
