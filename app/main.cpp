#include "app/startup.h"
#include "app/terminationsignals.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    quitOnTerminationSignals(app);
    if (!runStartup(app))
        return EXIT_FAILURE;
    return afterExec(app.exec());
}
