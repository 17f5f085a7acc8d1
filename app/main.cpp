#include "app/commandline.h"
#include "app/historycommand.h"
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
    if (isHistoryCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runHistoryCommand(app);
    }
    QApplication app(argc, argv);
    quitOnTerminationSignals(app);
    if (!runStartup(app))
        return EXIT_FAILURE;
    return afterExec(app.exec());
}
