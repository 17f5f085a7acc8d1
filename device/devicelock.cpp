#include "devicelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

#ifndef Q_OS_WIN
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the lock folder without following a link in its place, making it when it is missing
// with exactly this mode (not the umask's). Returns its descriptor, or -1 with the error;
// *missing is set when it could not be made at all (its parent is missing or closed to us).
int openFolder(const QString &folder, mode_t mode, QString *error, bool *missing)
{
    const QByteArray path = QFile::encodeName(folder);
    *missing = false;
    bool made = false;
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            break;
        if (errno != ENOENT) {
            const int openError = errno;
            *error = openError == ELOOP || openError == ENOTDIR
                ? QStringLiteral("the lock folder %1 is not a folder (a link or a file is in its place)").arg(folder)
                : QStringLiteral("the lock folder %1 cannot be opened: %2").arg(folder, systemError(openError));
            return -1;
        }
        // Made closed: nothing can be put into it before its mode is set.
        if (::mkdir(path.constData(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            *missing = true;
            *error = QStringLiteral("the lock folder %1 cannot be made: %2").arg(folder, systemError(errno));
            return -1;
        }
    }
    if (fd < 0) {
        *error = QStringLiteral("the lock folder %1 cannot be opened").arg(folder);
        return -1;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        *error = QStringLiteral("the lock folder %1 cannot be read: %2").arg(folder, systemError(errno));
        ::close(fd);
        return -1;
    }
    // Another user could replace the lock files in a folder of theirs.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        *error = QStringLiteral("the lock folder %1 belongs to another user (uid %2)").arg(folder).arg(info.st_uid);
        ::close(fd);
        return -1;
    }
    if (made && info.st_uid == ::geteuid()) {
        if (::fchmod(fd, mode) == 0)
            info.st_mode = (info.st_mode & ~07777) | mode;
    }
    // Open to others, only the sticky bit keeps them from removing a held lock's file.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
        *error = QStringLiteral("the lock folder %1 is writable by others but not sticky").arg(folder);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the lock file in the folder without following a link, making it when it is missing.
// An existing file is opened without O_CREAT: in a sticky folder the kernel refuses that
// to anyone but its owner (fs.protected_regular), and every user must be able to take it.
int openLockFile(int folderFd, const QByteArray &name)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::openat(folderFd, name.constData(), flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = ::openat(folderFd, name.constData(), flags | O_CREAT | O_EXCL, 0666);
        if (made >= 0) {
            // Every user can take it, whatever the umask of its maker.
            ::fchmod(made, 0666);
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}
#endif

} // namespace

DeviceLock::DeviceLock(const QString &serial, const QString &folder, Kind kind)
    : m_serial(serial)
    , m_folder(folder)
    , m_kind(kind)
{ }

DeviceLock::~DeviceLock()
{
    unlock();
}

QString DeviceLock::sharedFolder()
{
    const QString chosen = qEnvironmentVariable("VANTORO_FW_UPGRADE_LOCK_DIR");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    return QDir::tempPath() + QLatin1Char('/') + subfolder;
#else
    // The system's own lock folder (root's, open to all with the sticky bit): nobody but root
    // can take it away, close it or put something in its place, whoever locked first.
    return QStringLiteral("/run/lock");
#endif
}

QString DeviceLock::sessionFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return QString();
    const QFileInfo info(runtime);
    if (!info.isDir() || info.isSymLink())
        return QString();
#ifndef Q_OS_WIN
    if (info.ownerId() != ::geteuid())
        return QString();
#endif
    return runtime + QLatin1Char('/') + subfolder;
}

QString DeviceLock::lockFilePath(const QString &folder, const QString &serial, Kind kind)
{
    // Named for the program: the machine's folder is shared with every other program.
    QString name = kind == Kind::simulated ? QStringLiteral("vantoro-fw-upgrade-simulated-device-")
                                           : QStringLiteral("vantoro-fw-upgrade-device-");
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

int DeviceLock::descriptor() const
{
#ifdef Q_OS_WIN
    return -1;
#else
    return m_fd;
#endif
}

bool DeviceLock::tryLock()
{
    if (isLocked())
        return true;
    m_busy = false;
    m_error.clear();
    bool missing = false;
    if (!m_folder.isEmpty())
        return lockIn(m_folder, true, &missing);
    if (lockIn(sharedFolder(), true, &missing))
        return true;
    if (!missing)
        return false;
    // Only where the machine's folder cannot be made at all: the session's own.
    const QString session = sessionFolder();
    if (session.isEmpty())
        return false;
    const QString sharedError = m_error;
    bool sessionMissing = false;
    if (lockIn(session, false, &sessionMissing))
        return true;
    if (!m_busy)
        m_error = sharedError + QStringLiteral("; ") + m_error;
    return false;
}

bool DeviceLock::lockIn(const QString &folder, bool shared, bool *folderMissing)
{
    m_busy = false;
    m_error.clear();
    m_path = lockFilePath(folder, m_serial, m_kind);
#ifdef Q_OS_WIN
    Q_UNUSED(shared);
    *folderMissing = false;
    if (!QDir().mkpath(folder)) {
        *folderMissing = true;
        m_error = QStringLiteral("the lock folder %1 cannot be made").arg(folder);
        return false;
    }
    HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_busy = ::GetLastError() == ERROR_SHARING_VIOLATION;
        m_error = m_busy ? QStringLiteral("held by another program")
                         : QStringLiteral("the lock file %1 cannot be opened").arg(m_path);
        return false;
    }
    m_handle = handle;
    return true;
#else
    // Shared by every user of the machine (a device is one, whoever runs the program): open
    // to all with the sticky bit, as /tmp. The session's own folder stays private.
    const int folderFd = openFolder(folder, shared ? 01777 : 0700, &m_error, folderMissing);
    if (folderFd < 0)
        return false;
    const int fd = openLockFile(folderFd, QFile::encodeName(QFileInfo(m_path).fileName()));
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        m_error = QStringLiteral("the lock file %1 cannot be opened: %2").arg(m_path, systemError(openError));
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("the lock file %1 is not a plain file").arg(m_path);
        return false;
    }
    // One of ours left closed to others (made under a strict umask): opened up again.
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0666)
        ::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        m_busy = error == EWOULDBLOCK;
        m_error = m_busy ? QStringLiteral("held by another program")
                         : QStringLiteral("the lock file %1 cannot be locked: %2").arg(m_path, systemError(error));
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
    // Closed, never unlocked with LOCK_UN: that would release the lock that a running write's
    // tool holds through its inherited copy. The lock goes with the last copy. The file stays:
    // removing it could let a third program lock a new file while a second one still waits on
    // the old one.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
#endif
}
