#include "app/commandline.h"
#include "app/startup.h"
#include "app/stationstartup.h"
#include "app/terminationsignals.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    // The station needs no display: it runs on a core application and creates no widget.
    if (isStationCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        quitOnTerminationSignals(app);
        return runStation(app);
    }
    QApplication app(argc, argv);
    quitOnTerminationSignals(app);
    int exitCode = EXIT_FAILURE;
    if (!runStartup(app, &exitCode))
        return exitCode;
    return afterExec(app.exec());
}
