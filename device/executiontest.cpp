/*
 * Runs the tool's version command and compares its whole output with a banner fixed at build time.
 * The outcome keeps two separate answers, whether the tool exited with 0 and whether the text
 * matched; the bool overloads need both.
 */
#include "executiontest.h"

#include "base/workfiles.h"
#include "device/dfuutil.h"

#include <QDebug>

const QString dfuUtil09Banner = QStringLiteral("dfu-util 0.9\n"
                                               "\n"
                                               "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                                               "Copyright 2010-2016 Tormod Volden and Stefan Schmidt\n"
                                               "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                                               "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n"
                                               "\n");

const QString dfuUtil011Banner = QStringLiteral("dfu-util 0.11\n"
                                                "\n"
                                                "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
                                                "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\n"
                                                "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
                                                "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n"
                                                "\n");

#ifdef Q_OS_WIN
// Copies a string built above. Globals of one source file are initialised in the order they are
// defined, so this has to stay below both banners.
const QString expectedDfuUtilBanner = dfuUtil09Banner;
#else
const QString expectedDfuUtilBanner = dfuUtil011Banner;
#endif

bool testDfuUtilExecution(const DfuUtil &tool)
{
    return testDfuUtilExecution(tool, currentOS());
}

bool testDfuUtilExecution(const DfuUtil &tool, OS host)
{
    const DfuUtilCheck check = checkDfuUtil(tool, host);
    return check.ran && check.expected;
}

DfuUtilCheck checkDfuUtil(const DfuUtil &tool, OS host)
{
    DfuResult result = tool.run(DfuCommand::version, {});
    // The banners hold bare line feeds, so a "\r\n" line end would make the comparison fail. The
    // host decides only this step; the expected banner stays the build's own.
    if (isWindows(host))
        removeChar(result.output, QChar(13));

    DfuUtilCheck check;
    // An exact match, down to the closing blank line: another release can run well and still be
    // unexpected.
    check.expected = result.output == expectedDfuUtilBanner;
    check.ran = result.exitCode == 0;
    // For "dfu-util 0.11\n\nCopyright..." this gives "dfu-util 0.11"; empty output gives an empty
    // version.
    check.version = result.output.section(QLatin1Char('\n'), 0, 0).trimmed().left(80);
    qInfo() << "Result of execution test: status was" << (check.ran ? "ok" : "bad")
            << "and output:" << (check.expected ? QStringLiteral("as expected") : result.output);
    return check;
}
