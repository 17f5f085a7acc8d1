/*
 * Narrows Qt's signal matching with a guard, evaluated afresh for each matching signal.
 */
#include "guardedtransition.h"

GuardedTransition::GuardedTransition(const QObject *sender, const char *signal, QAbstractState *target, Guard guard)
    : QSignalTransition(sender, signal)
    , guard(std::move(guard))
{
    setTargetState(target);
}

GuardedTransition::~GuardedTransition() = default;

bool GuardedTransition::eventTest(QEvent *event)
{
    if (!QSignalTransition::eventTest(event))
        return false;
    // An empty guard blocks the transition instead of throwing.
    return guard && guard();
}
