#include "windowplace.h"

#include "device/devicelock.h"

#include <QtMath>

WindowPlace::WindowPlace(const QString &folder)
{
    for (int number = 0; number < places; ++number) {
        // Not a serial (those are hexadecimal): it never names a device's lock.
        auto lock = std::make_unique<DeviceLock>(QStringLiteral("window-place-%1").arg(number), folder);
        if (lock->tryLock()) {
            m_lock = std::move(lock);
            m_number = number;
            return;
        }
        if (!lock->isBusy())
            return; // the folder cannot be used: the usual place
    }
}

WindowPlace::~WindowPlace() = default;

bool WindowPlace::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

QPoint WindowPlace::offset(double scale) const
{
    const int step = qRound(stepDesignPixels * scale) * m_number;
    return QPoint(step, step);
}
