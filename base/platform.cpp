/*
 * Tells which platform the program was built for, as a value, a name or debug output. The
 * preprocessor makes the choice, and the stream operator takes its text from osName().
 */
#include "platform.h"

OS currentOS()
{
#if defined(Q_OS_WIN)
    return OS::windows;
#elif defined(Q_OS_MACOS)
    return OS::macOS;
#elif defined(Q_OS_LINUX)
    return OS::Linux;
#else
    return OS::unknown;
#endif
}

bool isWindows(OS os)
{
    return os == OS::windows;
}

QString osName(OS os)
{
    switch (os) {
    case OS::Linux:
        return QStringLiteral("Linux");
    case OS::macOS:
        return QStringLiteral("macOS");
    case OS::windows:
        return QStringLiteral("windows");
    case OS::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enum; having no default case lets compilers warn of a
    // forgotten one.
    return QString();
}

QDebug operator<<(QDebug debug, OS os)
{
    // noquote() would stick to the stream; write the raw text and add the separator.
    const bool spacing = debug.autoInsertSpaces();
    // A char pointer is streamed without quotes, unlike a QString.
    debug.nospace() << osName(os).toUtf8().constData();
    if (spacing)
        debug.space();
    return debug;
}
