#include "flowtracing.h"

#include "sm_b.h"

#include <QDebug>

namespace {

// Each state's entry as a support person reads it in a saved log: what the window now
// shows, in words, with the state's short name at the end for whoever reads the code.
void traceEntry(QState *state, const char *shortName, const char *words)
{
    const QString line = QStringLiteral("Window: %1 (%2)").arg(QLatin1String(words), QLatin1String(shortName));
    QObject::connect(
        state, &QState::entered, state, [line] { qInfo().noquote() << line; }, Qt::DirectConnection);
}

} // namespace

void addFlowTracing(SM_B *machine)
{
    traceEntry(machine->B1, "B1", "no device handled; waiting for one");
    traceEntry(machine->B2, "B2", "the device has another firmware version: the upgrade is offered");
    traceEntry(machine->B3, "B3", "upgrade started: writing the firmware");
    traceEntry(machine->B4, "B4", "reading the device's firmware back to check it");
    traceEntry(machine->B5, "B5", "the firmware is written but not checked: its read-back did not run");
    traceEntry(machine->B6, "B6", "the device's firmware matches the carried one");
    traceEntry(machine->B7, "B7", "the device's firmware differs from the carried one: the upgrade is offered");
    traceEntry(machine->B8, "B8", "the device is another product: nothing is offered");
    traceEntry(machine->B9, "B9", "the device has a blank identity block: nothing is offered");
}
