#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The program's private working folder, "upgrade_XXXXXX" in the system's temporary folder.
// It is made by start-up once the application object exists (a start that fails earlier
// leaves nothing behind), marked with the process id of its owner so that a later start can
// tell a folder left by a killed run from one in use, and removed with everything in it
// when the object is destroyed at the program's normal end.
class WorkingDirectory
{
public:
    static const QString namePrefix;    // "upgrade_"
    static const QString ownerFileName; // holds the owner's process id

    // Makes the folder inside tempRoot (the system's temporary folder by default).
    bool create(const QString &tempRoot = QString());
    bool isValid() const;
    // Empty until the folder has been made.
    QString path() const;
    QString errorString() const;

    // Removes the folders that earlier runs of this user left in tempRoot: those marked with
    // the id of a process that no longer exists. Returns how many were removed.
    static int removeStale(const QString &tempRoot = QString());

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_error = QStringLiteral("not created yet");
};
