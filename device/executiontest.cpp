#include "executiontest.h"

#include "app/workdir.h"
#include "device/dfuutil.h"

#include <QDebug>

const QString expectedDfuUtilBanner = QStringLiteral(
    "dfu-util 0.9\n"
    "\n"
    "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
    "Copyright 2010-2016 Tormod Volden and Stefan Schmidt\n"
    "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
    "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n"
    "\n");

bool testDfuUtilExecution()
{
    return testDfuUtilExecution(currentOS());
}

bool testDfuUtilExecution(OS host)
{
    DfuResult result = runDfuUtil(DfuCommand::version, {});
    if (isWindows(host))
        removeChar(result.output, QChar(13));

    const bool matches = result.output == expectedDfuUtilBanner;
    const bool ran = result.exitCode == 0;
    qInfo() << "Result of execution test: status was" << (ran ? "ok" : "bad") << "and output:"
            << (matches ? QStringLiteral("as expected") : result.output);
    return ran && matches;
}
