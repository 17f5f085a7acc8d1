#include "devicelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString subfolder = QStringLiteral("vantoro-fw-upgrade");

bool plainSerialCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

} // namespace

DeviceLock::DeviceLock(const QString &serial, const QString &folder)
    : m_serial(serial)
    , m_path(lockFilePath(folder.isEmpty() ? defaultFolder() : folder, serial))
{ }

DeviceLock::~DeviceLock()
{
    unlock();
}

QString DeviceLock::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + subfolder;
#ifdef Q_OS_UNIX
    if (QFileInfo(QStringLiteral("/run/lock")).isDir() && QFileInfo(QStringLiteral("/run/lock")).isWritable())
        return QStringLiteral("/run/lock/") + subfolder;
#endif
    return QDir::tempPath() + QLatin1Char('/') + subfolder;
}

QString DeviceLock::lockFilePath(const QString &folder, const QString &serial)
{
    QString name = QStringLiteral("device-");
    for (const QChar c : serial) {
        if (plainSerialCharacter(c))
            name += c;
        else
            name += QStringLiteral("_%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

bool DeviceLock::isLocked() const
{
#ifdef Q_OS_WIN
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

bool DeviceLock::tryLock()
{
    if (isLocked())
        return true;
    m_busy = false;
    m_error.clear();
    const QString folder = QFileInfo(m_path).path();
    // Shared by every user of the machine (a device is one, whoever runs the program), so
    // the folder is open to all, with the sticky bit where the system's lock folder is used.
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot make the lock folder %1").arg(folder);
        return false;
    }
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool perUser = !runtime.isEmpty() && folder.startsWith(runtime + QLatin1Char('/'));
    if (!perUser)
        ::chmod(QFile::encodeName(folder).constData(), 01777); // only its maker can; the others find it so
#endif
#ifdef Q_OS_WIN
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_busy = ::GetLastError() == ERROR_SHARING_VIOLATION;
        m_error = m_busy ? QStringLiteral("held by another program") : QStringLiteral("cannot open %1").arg(m_path);
        return false;
    }
    m_handle = handle;
    return true;
#else
    // Never follows a link planted at the lock's name; a lock file is never read or written,
    // and read access is all flock needs, also on a file another user made.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        m_busy = error == EWOULDBLOCK;
        m_error = m_busy
            ? QStringLiteral("held by another program")
            : QStringLiteral("cannot lock %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    m_fd = fd;
    return true;
#endif
}

void DeviceLock::unlock()
{
#ifdef Q_OS_WIN
    if (m_handle) {
        ::CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
#else
    // The file stays: removing it could let a third program lock a new file while a second
    // one still waits on the old one.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
#endif
}
