#include "flowtracing.h"

#include "sm_b.h"

#include <QDebug>

namespace {

template <typename Signal>
void traceSignal(SM_B *machine, Signal signal, const char *name)
{
    const QString line = QStringLiteral("SM_B: /sig_%1").arg(QLatin1String(name));
    QObject::connect(
        machine, signal, machine, [line] { qDebug() << line; }, Qt::DirectConnection);
}

void traceEntry(QState *state)
{
    QObject::connect(
        state, &QState::entered, state,
        [state] { qDebug() << QStringLiteral("SM_B: entered %1").arg(state->objectName()); }, Qt::DirectConnection);
}

} // namespace

void addFlowTracing(SM_B *machine)
{
    qInfo() << "SM_B: Add connections to show emitted signals";
    traceSignal(machine, &SM_B::sig_UpgradeImpossible, "UpgradeImpossible");
    traceSignal(machine, &SM_B::sig_UpgradePossible, "UpgradePossible");
    traceSignal(machine, &SM_B::sig_DifferingRevision, "DifferingRevision");
    traceSignal(machine, &SM_B::sig_DoDownload, "DoDownload");
    traceSignal(machine, &SM_B::sig_UploadingVerifying, "UploadingVerifying");
    traceSignal(machine, &SM_B::sig_FwMatches, "FwMatches");
    traceSignal(machine, &SM_B::sig_FwDiffers, "FwDiffers");
    traceSignal(machine, &SM_B::sig_DeviceConnected, "DeviceConnected");
    traceSignal(machine, &SM_B::sig_InvalidProduct, "InvalidProduct");
    // B9's entry is not traced: its signals already say where the flow is.
    for (QState *state : {machine->B1, machine->B2, machine->B3, machine->B4, machine->B6, machine->B7, machine->B8})
        traceEntry(state);
}
