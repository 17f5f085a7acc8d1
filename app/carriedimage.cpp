#include "carriedimage.h"

#include "base/filedigest.h"

#include "carriedimagedigest.h" // generated at build time

#include <QDir>

QString carriedImageFingerprint()
{
    return QStringLiteral(CARRIED_IMAGE_SHA256);
}

void checkCarriedImage(const QString &path)
{
    QByteArray bytes;
    QString error;
    // The carried image is a few hundred KiB; far more is not it.
    if (!readWholeFile(path, 64 * 1024 * 1024, &bytes, &error))
        throw QStringLiteral("The carried firmware image cannot be checked: %1.").arg(error);
    const QString digest = sha256Hex(bytes);
    if (digest != carriedImageFingerprint())
        throw QStringLiteral("The extracted firmware image %1 is not the one this program carries (SHA-256 %2, "
                             "expected %3): nothing is written with it.")
            .arg(QDir::toNativeSeparators(path), digest, carriedImageFingerprint());
}
