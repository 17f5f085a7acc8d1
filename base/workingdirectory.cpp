#include "workingdirectory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

const QString WorkingDirectory::namePrefix = QStringLiteral("upgrade_");
const QString WorkingDirectory::ownerFileName = QStringLiteral(".owner-pid");

namespace {

QString rootOrDefault(const QString &tempRoot)
{
    return tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
}

#ifdef Q_OS_UNIX
bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
#endif

} // namespace

bool WorkingDirectory::create(const QString &tempRoot)
{
    // Qt names no folder at all (an empty path) for a TMPDIR that does not exist: the
    // folder would land in the file system's root.
    const QString root = rootOrDefault(tempRoot);
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        m_error = QStringLiteral("the temporary folder does not exist");
        return false;
    }
    auto dir = std::make_unique<QTemporaryDir>(root + QLatin1Char('/') + namePrefix + QStringLiteral("XXXXXX"));
    if (!dir->isValid()) {
        m_error = dir->errorString();
        return false;
    }
    QFile owner(dir->filePath(ownerFileName));
    if (!owner.open(QIODevice::WriteOnly) || owner.write(QByteArray::number(QCoreApplication::applicationPid())) < 0
        || !owner.flush()) {
        m_error = owner.errorString();
        return false; // the folder goes with dir
    }
    m_dir = std::move(dir);
    return true;
}

bool WorkingDirectory::isValid() const
{
    return m_dir && m_dir->isValid();
}

QString WorkingDirectory::path() const
{
    return m_dir ? m_dir->path() : QString();
}

QString WorkingDirectory::errorString() const
{
    return m_dir ? m_dir->errorString() : m_error;
}

int WorkingDirectory::removeStale(const QString &tempRoot)
{
    int removed = 0;
#ifdef Q_OS_UNIX
    static const QRegularExpression name(QStringLiteral("^") + namePrefix + QStringLiteral("[^/]{6}$"));
    const QDir root(rootOrDefault(tempRoot));
    const QFileInfoList entries =
        root.entryInfoList({namePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // Only real folders of this user that a run of this program marked as its own.
        if (entry.isSymLink() || entry.ownerId() != ::getuid() || !name.match(entry.fileName()).hasMatch())
            continue;
        QFile owner(entry.filePath() + QLatin1Char('/') + ownerFileName);
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const qint64 pid = owner.read(32).trimmed().toLongLong(&ok);
        owner.close();
        if (!ok || pid == QCoreApplication::applicationPid() || !processGone(pid))
            continue;
        if (QDir(entry.filePath()).removeRecursively()) {
            ++removed;
            qInfo() << "Removed the working folder of an earlier run:" << entry.filePath();
        }
    }
#else
    Q_UNUSED(tempRoot);
#endif
    return removed;
}
