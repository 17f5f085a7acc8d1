#include "filedigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

bool readWholeFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1 (%2)").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // One byte more than allowed tells a file that is too large. Qt sets aside what a read may
    // return before reading: a file's own size bounds it.
    const qint64 expected = file.isSequential() ? maxBytes : qMin(file.size(), maxBytes);
    *bytes = file.read(expected + 1);
    if (bytes->size() > maxBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(QDir::toNativeSeparators(path)).arg(maxBytes);
        bytes->clear();
        return false;
    }
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1 (%2)").arg(QDir::toNativeSeparators(path), file.errorString());
        bytes->clear();
        return false;
    }
    return true;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString fileSha256(const QString &path, qint64 maxBytes)
{
    QByteArray bytes;
    QString error;
    if (!readWholeFile(path, maxBytes, &bytes, &error))
        return QString();
    return sha256Hex(bytes);
}
