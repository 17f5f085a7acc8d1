#pragma once

// Helpers shared by the device tests: captured log messages and fake tools written into a
// temporary folder with a tool runner of their own.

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

// A scratch folder whose "dfu-util" is a fake tool that its runner starts.
struct FakeToolFolder
{
    QTemporaryDir dir;
    DfuUtil tool;

    // Writes the tool (again, when a test changes it) and makes the folder the tool folder.
    bool write(const QByteArray &body, bool executable = true)
    {
        if (!dir.isValid() || !writeFakeTool(dir.filePath(QStringLiteral("dfu-util")), body, executable))
            return false;
        tool.setToolDirectory(dir.path());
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
