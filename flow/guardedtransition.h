#pragma once

#include <QSignalTransition>

#include <functional>

// A signal transition that fires only when its guard holds once the signal has arrived.
// The guard captures what it judges (the flow and its worker).
class GuardedTransition : public QSignalTransition
{
public:
    using Guard = std::function<bool()>;

    GuardedTransition(const QObject *sender, const char *signal, QAbstractState *target, Guard guard);
    ~GuardedTransition() override;

protected:
    bool eventTest(QEvent *event) override;

private:
    Guard guard;
};
