#pragma once

#include <QFile>
#include <QString>

// A record parsed from a whole file's bytes (Record::fromBytes); a file that cannot be opened
// yields the default record, silently, as a parser yields one for bytes it cannot use.
template <typename Record>
Record recordFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Record();
    return Record::fromBytes(file.readAll());
}
