#include "app/commandline.h"
#include "app/displaycheck.h"
#include "app/historycommand.h"
#include "app/startup.h"
#include "app/stationstartup.h"
#include "app/terminationsignals.h"
#include "app/windowprogram.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// Qt makes <temporary folder>/runtime-<user> when the session names no runtime folder
// (XDG_RUNTIME_DIR unset or empty). The program needs none (its device locks live in the
// machine's lock folder), so none it made is left behind.
class StrayRuntimeFolder
{
public:
    StrayRuntimeFolder()
    {
#ifdef Q_OS_UNIX
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            return;
        const passwd *user = ::getpwuid(::geteuid());
        if (!user)
            return;
        m_path = QDir::tempPath() + QStringLiteral("/runtime-") + QFile::decodeName(user->pw_name);
        if (QFileInfo::exists(m_path))
            m_path.clear();
#endif
    }
    // Removes it when it is there and empty.
    void remove() const
    {
        if (!m_path.isEmpty())
            QDir().rmdir(m_path);
    }

private:
    QString m_path;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The help, the version and a usage error need no display: answered before any
    // application object exists.
    // The history is read or shipped without a window.
    if (isHistoryCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runHistoryCommand(app);
    }
    const EarlyAnswer early = answerBeforeApplication(arguments);
    if (early.answered) {
        std::fputs(early.output.toLocal8Bit().constData(), stdout);
        std::fputs(early.errors.toLocal8Bit().constData(), stderr);
        return std::fflush(stdout) == 0 ? early.status : EXIT_FAILURE;
    }
    // The station needs no display: it runs on a core application and creates no widget.
    if (isStationCommandLine(arguments)) {
        QCoreApplication app(argc, argv);
        quitOnTerminationSignals(app);
        return runStation(app);
    }
    const QString noDisplay = missingDisplay(arguments, QProcessEnvironment::systemEnvironment());
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "vantoro-fw-upgrade: %s\n", noDisplay.toLocal8Bit().constData());
        return EXIT_FAILURE;
    }
    const StrayRuntimeFolder strayRuntimeFolder;
    QApplication app(argc, argv);
    strayRuntimeFolder.remove();
    quitOnTerminationSignals(app);
    int exitCode = EXIT_FAILURE;
    // The window's long-lived objects, ended before the application object.
    WindowProgram program;
    if (!runStartup(app, program, &exitCode))
        return exitCode;
    const int status = afterExec(program, app.exec());
    strayRuntimeFolder.remove();
    return status;
}
