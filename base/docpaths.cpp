/*
 * Finds the README to show: the copy at a fixed place relative to the program's folder if it is a
 * file there, otherwise the packaged path.
 */
#include "docpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const char packagedReadme[] = "/usr/share/doc/vantoro-fw-upgrade/README.md";
}

QString readmePath(const QString &applicationDir)
{
    if (!applicationDir.isEmpty()) {
        const QString installed =
            QDir::cleanPath(applicationDir + QStringLiteral("/" README_INSTALL_RELATIVE_DIR "/README.md"));
        if (QFileInfo(installed).isFile())
            return QDir::toNativeSeparators(installed);
    }
    return QString::fromLatin1(packagedReadme);
}

QString readmePath()
{
    // Qt needs an application object to know the folder; without one, the empty string selects the
    // packaged path.
    return readmePath(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}
