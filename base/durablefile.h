#pragma once

#include <QFile>
#include <QString>

// A file that is kept as it is written: created under its final name (never over an
// existing one), every append goes straight to the system, and sync() puts what was
// appended on the disk. Any failure is kept and told: a file with a failure is not whole.
class DurableFile
{
public:
    explicit DurableFile(const QString &path);

    // Creates the file; false when it exists already or cannot be made.
    bool create();
    bool append(const QByteArray &bytes);
    // Puts the file's data on the disk (fdatasync).
    bool sync();

    QString path() const { return m_file.fileName(); }
    bool isOpen() const { return m_file.isOpen(); }
    // Nothing has failed since it was created.
    bool isWhole() const { return m_file.isOpen() && m_error.isEmpty(); }
    // The first failure, for people.
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &what, const QString &reason = QString());

    QFile m_file;
    QString m_error;
};
