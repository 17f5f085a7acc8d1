/*
 * Judges from the given arguments and environment alone whether a window can have a display, by
 * checking that the variable its platform depends on is not empty.
 */
#include "displaycheck.h"

QString missingDisplay(const QStringList &arguments, const QProcessEnvironment &environment)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt takes the platform from -platform, else from QT_QPA_PLATFORM, else X11 (xcb).
    QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // Entry 0 is the program name, and a -platform with nothing behind it is ignored, so the
    // environment's value then stands.
    const int at = arguments.indexOf(QStringLiteral("-platform"));
    if (at > 0 && at + 1 < arguments.size())
        platform = arguments.at(at + 1);
    // Another platform, such as offscreen, matches neither test and passes without a display.
    const bool x11 = platform.isEmpty() || platform.startsWith(QLatin1String("xcb"));
    const bool wayland = platform.startsWith(QLatin1String("wayland"));
    if (x11 && environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return QStringLiteral("no display to show the window on (DISPLAY is not set): start it in a desktop "
                              "session, or run the service station without a window: vantoro-fw-upgrade --station");
    if (wayland && environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return QStringLiteral("no display to show the window on (WAYLAND_DISPLAY is not set): start it in a desktop "
                              "session, or run the service station without a window: vantoro-fw-upgrade --station");
#else
    Q_UNUSED(arguments);
    Q_UNUSED(environment);
#endif
    return QString();
}
