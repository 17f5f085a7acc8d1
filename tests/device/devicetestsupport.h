#pragma once

// Helpers shared by the device tests: captured log messages, fake tools written into a
// temporary folder, and a guard that restores the tool runner's program-wide settings.

#include "device/dfuutil.h"
#include "support/messagecapture.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

// Keeps the command table and the tool folder as they were before the test.
class ToolSettingsGuard
{
public:
    ToolSettingsGuard() : m_commands(dfuCommands), m_directory(toolDirectory)
    {
        dfuCommands = defaultDfuCommands();
    }
    ~ToolSettingsGuard()
    {
        dfuCommands = m_commands;
        toolDirectory = m_directory;
    }
    ToolSettingsGuard(const ToolSettingsGuard &) = delete;
    ToolSettingsGuard &operator=(const ToolSettingsGuard &) = delete;

private:
    QMap<DfuCommand, DfuCommandLine> m_commands;
    QString m_directory;
};

// Writes a shell script and makes it executable (unless told otherwise).
inline bool writeFakeTool(const QString &path, const QByteArray &body, bool executable = true)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

// A scratch folder whose "dfu-util" is a fake tool that the runner starts; the runner's
// settings come back when it goes.
struct FakeToolFolder
{
    ToolSettingsGuard guard;
    QTemporaryDir dir;

    // Writes the tool (again, when a test changes it) and makes the folder the tool folder.
    bool write(const QByteArray &body, bool executable = true)
    {
        if (!dir.isValid() || !writeFakeTool(dir.filePath(QStringLiteral("dfu-util")), body, executable))
            return false;
        toolDirectory = dir.path();
        return true;
    }
};

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Single-quoted for the shell.
inline QByteArray shellQuoted(const QString &text)
{
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}
