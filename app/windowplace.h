#pragma once

#include <QPoint>
#include <QString>

#include <memory>

class DeviceLock;

// Windows are centred on their screen, so two users' windows on one display would open
// exactly on top of each other. Each running window holds a numbered place, the first free
// one, as a lock in the machine's lock folder that every user shares, and is moved down and
// to the right by that many steps. The lock goes with the process.
class WindowPlace
{
public:
    static constexpr int places = 8;
    static constexpr int stepDesignPixels = 40;

    // Takes the first free place in folder (empty: the machine's lock folder, see
    // DeviceLock); place 0, held by nobody, when none can be taken.
    explicit WindowPlace(const QString &folder = QString());
    ~WindowPlace();
    WindowPlace(const WindowPlace &) = delete;
    WindowPlace &operator=(const WindowPlace &) = delete;

    int number() const { return m_number; }
    bool isHeld() const;
    // How far the window moves from its usual place, at the window's scale.
    QPoint offset(double scale) const;

private:
    std::unique_ptr<DeviceLock> m_lock;
    int m_number = 0;
};
