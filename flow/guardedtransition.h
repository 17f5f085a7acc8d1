#pragma once

#include <QSignalTransition>

// A signal transition that fires only when its guard holds once the signal has arrived.
// The guard is a plain function, so it reaches what it judges through program-wide state.
class GuardedTransition : public QSignalTransition
{
public:
    using Guard = bool (*)();

    GuardedTransition(const QObject *sender, const char *signal, QAbstractState *target, Guard guard);
    ~GuardedTransition() override;

protected:
    bool eventTest(QEvent *event) override;

private:
    Guard guard;
};
