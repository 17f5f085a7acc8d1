#include "commandline.h"

#include "app/programobjects.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

void parseCommandLine(QCoreApplication &app)
{
    // QCommandLineParser::process(app) reads QCoreApplication::arguments() and nothing else.
    Q_UNUSED(app);
    parseCommandLine(QCoreApplication::arguments());
}

void parseCommandLine(const QStringList &arguments)
{
    const QString useSimulator = QStringLiteral("use-simulator");
    const QString noUseSimulator = QStringLiteral("no-use-simulator");
    const QString useLogWindow = QStringLiteral("use-log-window");

    QCommandLineParser parser;
    parser.addOptions({
        {{QStringLiteral("s"), useSimulator}, QStringLiteral("Use simulated device interaction.")},
        {{QStringLiteral("S"), noUseSimulator}, QStringLiteral("Disable use of simulated device interaction.")},
        {{QStringLiteral("l"), useLogWindow}, QStringLiteral("Enable use of log window (open it with Ctrl-l)")},
    });
    parser.process(arguments);

    const bool noSimulatorSet = parser.isSet(noUseSimulator);
    const bool simulatorSet = parser.isSet(useSimulator);
    qDebug().nospace() << "Initial value of 'simulator::use'=" << simulator::use << ", isSet('-s')=" << simulatorSet
                       << ", isSet('-S')=" << noSimulatorSet;

    if (simulatorSet)
        simulator::use = true;
    // The negation is applied last so that it wins when both are given.
    if (noSimulatorSet)
        simulator::use = false;
    if (parser.isSet(useLogWindow))
        logwindow::use = true;
}
